// Calls from the wrong thread, as a host with clap.thread-check tells them apart: the test host's
// main thread outside an AudioCall is the main thread, any thread inside one is the audio thread,
// and a thread of its own is neither.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ondrel/clap/instance.hpp"
#include "test_product.hpp"

namespace ondrel::clap {
namespace {

using testing::ActivePlugin;

// Makes plugin calls from chosen threads and checks two things: the answer, and the exact list of
// host-misbehaving messages. The table-driven test sends each entry of CASES through run_from on a
// fresh active plugin. Calls that return nothing answer true by convention, so for them only the
// message reveals a refusal. The remaining tests check that a refused call leaves the plugin as it
// was, that a correct sequence logs nothing, and that a host without the thread check has nothing
// refused.
enum class From { Main, Audio, Other };

// The cast is unchecked, so T must be the struct that belongs to `id`.
template <typename T>
const T* extension_of(const clap_plugin* p, const char* id) {
  return static_cast<const T*>(p->get_extension(p, id));
}

// Runs `call` on the thread `from` stands for and returns its answer.
bool run_from(From from, host::Host& host, const std::function<bool()>& call) {
  if (from == From::Audio) {
    // Stays alive until `call` has returned, so the whole call counts as made on the audio thread.
    const host::Host::AudioCall audio(host);
    return call();
  }
  if (from == From::Other) {
    bool answer = false;
    // Joining before the return makes the write to `answer` visible here and keeps the captured
    // references valid while the thread runs.
    std::thread([&] { answer = call(); }).join();
    return answer;
  }
  return call();
}

// One row of the table. `logged` stands for the complete list of reports, so an additional message
// fails the case as well.
struct Case {
  const char* label;
  From from;
  bool (*call)(const clap_plugin*);
  bool expected;       // the call's answer
  const char* logged;  // the host-misbehaving report, or null for none
};

// Processes 16 stereo frames in place, with the same buffers as input and output. It does not call
// start_processing first, and the audio-thread case still expects success.
bool process_once(const clap_plugin* p) {
  host::AudioPort port(2, 16);
  clap_audio_buffer buffers[1] = {port.clap()};
  host::InputEvents in;
  host::OutputEvents out;
  const clap_process call = host::process_call(16, buffers, buffers, in, out);
  return p->process(p, &call) != CLAP_PROCESS_ERROR;
}

// flush has no result, so this answers true even when the call was refused.
bool flush_once(const clap_plugin* p) {
  host::InputEvents in;
  host::OutputEvents out;
  extension_of<clap_plugin_params>(p, CLAP_EXT_PARAMS)->flush(p, in.clap(), out.clap());
  return true;
}

bool save_state(const clap_plugin* p) {
  host::OutputStream stream;
  return extension_of<clap_plugin_state>(p, CLAP_EXT_STATE)->save(p, stream.clap());
}

// True only for the real count of four, so a refused call shows as false.
bool param_count(const clap_plugin* p) {
  return extension_of<clap_plugin_params>(p, CLAP_EXT_PARAMS)->count(p) == 4;
}

// False could also mean that X11 is not offered, so it is the logged message that proves the
// refusal.
bool gui_supported(const clap_plugin* p) {
  return extension_of<clap_plugin_gui>(p, CLAP_EXT_GUI)->is_api_supported(p, CLAP_WINDOW_API_X11, false);
}

bool audio_ports(const clap_plugin* p) {
  return extension_of<clap_plugin_audio_ports>(p, CLAP_EXT_AUDIO_PORTS)->count(p, true) == 1;
}

bool start_processing(const clap_plugin* p) { return p->start_processing(p); }

bool reset(const clap_plugin* p) {
  p->reset(p);
  return true;
}

// Each case runs on a fresh active instance; every refusal names the method and the thread.
const Case CASES[] = {
    {"process on the audio thread", From::Audio, &process_once, true, nullptr},
    {"process on the main thread", From::Main, &process_once, false, "process called outside the audio thread"},
    {"process on a third thread", From::Other, &process_once, false, "process called outside the audio thread"},
    {"start_processing on the main thread", From::Main, &start_processing, false,
     "start_processing called outside the audio thread"},
    {"reset on the main thread", From::Main, &reset, true, "reset called outside the audio thread"},
    {"flush while active on the audio thread", From::Audio, &flush_once, true, nullptr},
    {"flush while active on the main thread", From::Main, &flush_once, true,
     "params.flush called outside the audio thread"},
    {"params.count on the main thread", From::Main, &param_count, true, nullptr},
    {"params.count on the audio thread", From::Audio, &param_count, false,
     "params.count called outside the main thread"},
    {"state.save on a third thread", From::Other, &save_state, false, "state.save called outside the main thread"},
    {"gui.is_api_supported on the audio thread", From::Audio, &gui_supported, false,
     "gui.is_api_supported called outside the main thread"},
    {"audio_ports.count on the audio thread", From::Audio, &audio_ports, false,
     "audio_ports.count called outside the main thread"},
};

TEST(ThreadCheck, WrongThreadCallsAreRefusedAndReportedByName) {
  for (const Case& c : CASES) {
    ActivePlugin a;
    ASSERT_TRUE(a.plugin.is_active()) << c.label;
    // Forgets what creation and activation left behind, so that the messages below belong to this
    // one call.
    a.host.clear_records();
    const clap_plugin* p = a.plugin.clap();
    EXPECT_EQ(run_from(c.from, a.host, [&] { return c.call(p); }), c.expected) << c.label;
    EXPECT_EQ(a.host.messages(CLAP_LOG_HOST_MISBEHAVING), testing::reports(c.logged)) << c.label;
  }
}

TEST(ThreadCheck, MainThreadCallsMadeOnTheAudioThreadChangeNothing) {
  ActivePlugin a;
  const clap_plugin* p = a.plugin.clap();
  {
    const host::Host::AudioCall audio(a.host);
    p->deactivate(p);
  }
  // deactivate returns nothing, so the refusal is checked on the instance itself.
  EXPECT_TRUE(testing::instance_of(a.plugin).is_active());
  EXPECT_EQ(a.host.messages(CLAP_LOG_HOST_MISBEHAVING),
            std::vector<std::string>{"deactivate called outside the main thread"});
}

// Walks through a normal life cycle using the test host's own wrappers, which put the audio-side
// calls on the audio thread; no AudioCall is needed here.
TEST(ThreadCheck, AHostOnTheRightThreadsHearsNothing) {
  ActivePlugin a;
  host::AudioPort port(2, 64);
  host::InputEvents events;
  events.param_value(0, 20, 1.0);
  host::OutputEvents out;
  ASSERT_TRUE(a.plugin.start_processing());
  EXPECT_NE(a.plugin.process_in_place(port, events, out), CLAP_PROCESS_ERROR);
  // While the plugin is active, flush belongs to the audio thread. The same call is repeated after
  // deactivate, when it belongs to the main thread.
  EXPECT_TRUE(a.plugin.flush(events, out));
  a.plugin.reset();
  a.plugin.stop_processing();
  EXPECT_EQ(a.plugin.param_count(), 4u);
  EXPECT_TRUE(a.plugin.save_state().has_value());
  a.plugin.deactivate();
  EXPECT_TRUE(a.plugin.flush(events, out));  // the main-thread form while inactive
  const clap_plugin* p = a.plugin.clap();
  p->on_main_thread(p);
  EXPECT_TRUE(a.host.messages(CLAP_LOG_HOST_MISBEHAVING).empty());
}

TEST(ThreadCheck, WithoutTheExtensionNoThreadIsRefused) {
  host::HostOptions options;
  options.thread_check = false;
  host::Library library = host::Library::from_entry(testing::TestClap::entry, "test").value();
  // Built by hand because ActivePlugin creates its host with default options, and these have to be
  // passed to the constructor.
  host::Host host(options);
  host::Plugin plugin = host::Plugin::create(library, host).value();
  ASSERT_TRUE(plugin.init());
  ASSERT_TRUE(plugin.activate(48000));
  const clap_plugin* p = plugin.clap();
  // The same call from the main thread is refused in the table above. Without the extension the
  // plugin cannot ask which thread it is on, so it goes ahead.
  EXPECT_TRUE(process_once(p));
  EXPECT_TRUE(run_from(From::Other, host, [&] { return param_count(p); }));
  EXPECT_TRUE(host.messages(CLAP_LOG_HOST_MISBEHAVING).empty());
}

}  // namespace
}  // namespace ondrel::clap
