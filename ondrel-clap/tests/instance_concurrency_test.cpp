// The two threads of a host at once: the audio thread processes with automation while the main
// thread edits in the editor, reads values and loads states. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ondrel/clap/state.hpp"
#include "test_product.hpp"

namespace ondrel::clap {
namespace {

using testing::ActivePlugin;

TEST(InstanceConcurrency, EditsLoadsAndAutomationMeetOnlyInTheBridge) {
  ActivePlugin a;
  ASSERT_TRUE(a.plugin.start_processing());
  const clap_plugin* plugin = a.plugin.clap();
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};

  std::thread audio([&] {
    const host::Host::AudioCall on_audio_thread(a.host);
    host::AudioPort port(2, 128);
    const clap_audio_buffer view = port.clap();
    const clap_audio_buffer inputs[1] = {view};
    clap_audio_buffer outputs[1] = {view};
    host::OutputEvents out(256);
    int n = 0;
    while (!stop.load() || n < 200) {
      host::InputEvents events;
      events.param_value(static_cast<std::uint32_t>(n % 128), 20, static_cast<double>(n % 48 - 24));
      const clap_process call = host::process_call(128, inputs, outputs, events, out);
      EXPECT_EQ(plugin->process(plugin, &call), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
      out.clear();
      blocks.store(++n);
    }
  });

  const auto* state_ext = static_cast<const clap_plugin_state*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
  const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  for (int i = 0; i < 300; ++i) {
    {
      auto state = testing::editor_state_of(a.plugin);
      Edit edit(state->model(), EditSource::Editor);
      edit.begin(3);
      edit.set(3, static_cast<float>(i % 100));
      edit.end(3);
      state->flush_engine();
    }
    double value = 0.0;
    EXPECT_TRUE(params->get_value(plugin, 20, &value));
    if (i % 50 == 0) {
      const std::vector<float> values = {1.0f, 2.0f, 0.0f, static_cast<float>(i % 100)};
      host::InputStream in(encode(testing::TEST_PARAMS, values, {}, 1.0f));
      EXPECT_TRUE(state_ext->load(plugin, in.clap()));
    }
  }
  // Let the audio thread drain what the editor sent last.
  const int seen = blocks.load();
  while (blocks.load() < seen + 3) {
    std::this_thread::yield();
  }
  stop.store(true);
  audio.join();

  // The engine ended on the editor's last Mix value.
  EXPECT_EQ(testing::engine_of(a.plugin).params[3], 99.0f);
  EXPECT_TRUE(a.host.logs().empty());
}

}  // namespace
}  // namespace ondrel::clap
