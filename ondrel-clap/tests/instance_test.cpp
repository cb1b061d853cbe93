/*
 * Drives a plug-in instance through the C calls a CLAP host makes and checks what it answers, what
 * it logs and what state it leaves. Most tests start from a plug-in that exists but is not yet
 * initialised, so each one decides how far to take the lifecycle: init, activate, start
 * processing, and back. The activation tests follow the link between editor and engine, which sits
 * with the main thread while the plug-in is inactive and with the processor while it is active.
 * The last tests open the editor state and check how the home folder decides whether user presets
 * exist.
 */
#include "ondrel/clap/instance.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "ondrel/testing/temp_home.hpp"
#include "test_product.hpp"

namespace ondrel::clap {
namespace {

using testing::ActivePlugin;
using testing::engine_of;
using testing::instance_of;
using testing::RecordingEngine;
using testing::TestClap;

// The plug-in is created from the library and the host, so the members must stay declared in this
// order: construction follows it, and destruction runs backwards, taking the plug-in down first.
// init is left to the test, because some tests need to call the plug-in before it.
struct Fresh {
  Fresh()
      : library(host::Library::from_entry(TestClap::entry, "test").value()),
        plugin(host::Plugin::create(library, host).value()) {}
  host::Library library;
  host::Host host;
  host::Plugin plugin;
};

TEST(Instance, AnswersItsExtensionsAndNoOthers) {
  Fresh f;
  ASSERT_TRUE(f.plugin.init());
  const auto* ports = f.plugin.extension_as<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_NE(ports, nullptr);
  for (const bool is_input : {true, false}) {
    EXPECT_EQ(ports->count(f.plugin.clap(), is_input), 1u);
    clap_audio_port_info info{};
    ASSERT_TRUE(ports->get(f.plugin.clap(), 0, is_input, &info));
    EXPECT_EQ(info.id, 0u);
    EXPECT_STREQ(info.name, "main");
    EXPECT_EQ(info.flags, static_cast<uint32_t>(CLAP_AUDIO_PORT_IS_MAIN));
    EXPECT_EQ(info.channel_count, 2u);
    EXPECT_STREQ(info.port_type, "stereo");
    EXPECT_EQ(info.in_place_pair, 0u);
    // There is one port in each direction, so index 1 is the first one out of range.
    EXPECT_FALSE(ports->get(f.plugin.clap(), 1, is_input, &info));
  }

  const auto* notes = f.plugin.extension_as<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
  ASSERT_NE(notes, nullptr);
  clap_note_port_info note{};
  EXPECT_EQ(notes->count(f.plugin.clap(), true), 0u);
  EXPECT_EQ(notes->count(f.plugin.clap(), false), 0u);
  // With zero note ports, even index 0 must be refused.
  EXPECT_FALSE(notes->get(f.plugin.clap(), 0, true, &note));

  const auto* latency = f.plugin.extension_as<clap_plugin_latency>(CLAP_EXT_LATENCY);
  ASSERT_NE(latency, nullptr);
  EXPECT_EQ(latency->get(f.plugin.clap()), 0u);

  EXPECT_NE(f.plugin.extension(CLAP_EXT_PARAMS), nullptr);
  EXPECT_NE(f.plugin.extension(CLAP_EXT_STATE), nullptr);
  EXPECT_NE(f.plugin.extension(CLAP_EXT_GUI), nullptr);
  EXPECT_NE(f.plugin.extension(CLAP_EXT_TIMER_SUPPORT), nullptr);
  // Preset load and remote controls only for a product that offers presets and pages.
  for (const char* id : {"clap.audio-ports2", "clap.audio-port", "clap.gui.x", "clap.timer", "clap.state.x", "",
                         CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT, CLAP_EXT_REMOTE_CONTROLS,
                         CLAP_EXT_REMOTE_CONTROLS_COMPAT}) {
    // Two of these ids are one character longer or shorter than the real audio ports id, so a
    // lookup that compared only a prefix would fail here.
    EXPECT_EQ(f.plugin.extension(id), nullptr) << id;
  }
  // Asking for an unknown extension or an index out of range is normal host behaviour and must not
  // be logged as misuse.
  EXPECT_TRUE(f.host.messages(CLAP_LOG_HOST_MISBEHAVING).empty());
}

TEST(Instance, RefusesAndReportsCallsInTheWrongState) {
  Fresh f;
  const clap_plugin* p = f.plugin.clap();
  // Zero-initialised, so its event list pointers are null. The last step depends on that.
  clap_process call{};
  struct Step {
    const char* label;
    bool (*call)(Fresh&, const clap_plugin*, clap_process*);
    bool expected;
    const char* logged;  // host-misbehaving text, or null for none
  };
  // The steps share one plug-in and run in this order, each relying on the state the earlier ones
  // left. For example, the refused activation at zero hertz must leave the plug-in inactive, or
  // the valid activation after it would be refused too. Moving or inserting a row can change what
  // later rows should expect.
  const Step steps[] = {
      {"activate before init",
       [](Fresh&, const clap_plugin* pl, clap_process*) { return pl->activate(pl, 48000, 1, 64); }, false,
       "activate called before init"},
      {"extension before init",
       [](Fresh&, const clap_plugin* pl, clap_process*) {
         return pl->get_extension(pl, CLAP_EXT_AUDIO_PORTS) != nullptr;
       },
       false, "get_extension called before init"},
      {"init", [](Fresh&, const clap_plugin* pl, clap_process*) { return pl->init(pl); }, true, nullptr},
      {"init again", [](Fresh&, const clap_plugin* pl, clap_process*) { return pl->init(pl); }, false,
       "init called twice"},
      {"reset before activate",
       [](Fresh&, const clap_plugin* pl, clap_process*) {
         // reset returns nothing, so the step returns a fixed true and the logged text is the real
         // check. The deactivate step works the same way.
         pl->reset(pl);
         return true;
       },
       true, "reset called while the plug-in is not active"},
      {"start_processing before activate",
       [](Fresh&, const clap_plugin* pl, clap_process*) { return pl->start_processing(pl); }, false,
       "start_processing called while the plug-in is not active"},
      {"process before activate",
       [](Fresh&, const clap_plugin* pl, clap_process* c) { return pl->process(pl, c) != CLAP_PROCESS_ERROR; },
       false, "process called while the plug-in is not active"},
      {"deactivate while inactive",
       [](Fresh&, const clap_plugin* pl, clap_process*) {
         pl->deactivate(pl);
         return true;
       },
       true, "deactivate called while the plug-in is not active"},
      {"activate at zero hertz",
       [](Fresh&, const clap_plugin* pl, clap_process*) { return pl->activate(pl, 0.0, 1, 64); }, false,
       "activate called with an unusable sample rate"},
      {"activate", [](Fresh&, const clap_plugin* pl, clap_process*) { return pl->activate(pl, 44100, 1, 64); },
       true, nullptr},
      {"activate while active",
       [](Fresh&, const clap_plugin* pl, clap_process*) { return pl->activate(pl, 48000, 1, 64); }, false,
       "activate called while the plug-in is already active"},
      {"null process record",
       [](Fresh& fr, const clap_plugin* pl, clap_process*) {
         // Stays alive until the lambda returns, so it covers the whole process call.
         const host::Host::AudioCall audio(fr.host);
         return pl->process(pl, nullptr) != CLAP_PROCESS_ERROR;
       },
       false, "process called with a null process record"},
      {"process without event lists",
       [](Fresh& fr, const clap_plugin* pl, clap_process* c) {
         const host::Host::AudioCall audio(fr.host);
         return pl->process(pl, c) != CLAP_PROCESS_ERROR;
       },
       false, "process called without an input event list"},
  };
  for (const Step& s : steps) {
    // Drops what earlier steps logged, so the comparison below sees this step's messages alone.
    f.host.clear_records();
    EXPECT_EQ(s.call(f, p, &call), s.expected) << s.label;
    EXPECT_EQ(f.host.messages(CLAP_LOG_HOST_MISBEHAVING), testing::reports(s.logged)) << s.label;
  }
}

TEST(Instance, WithoutAHostLogMisuseGoesToStandardError) {
  host::HostOptions options;
  options.log = false;
  host::Library library = host::Library::from_entry(TestClap::entry, "test").value();
  host::Host host(options);
  host::Plugin plugin = host::Plugin::create(library, host).value();
  ASSERT_TRUE(plugin.init());
  ::testing::internal::CaptureStderr();
  // Misuse on purpose, as the plug-in is initialised but not active. Capturing starts after init,
  // so the expected text is the output of this call alone.
  plugin.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "org.example.ondrel.test: reset called while the plug-in is not active\n");
}

TEST(Instance, ActivationMovesTheLinkAndSeedsAndResetsTheEngine) {
  Fresh f;
  ASSERT_TRUE(f.plugin.init());
  Instance& instance = instance_of(f.plugin);
  ASSERT_TRUE(instance.main_thread()->link.has_value());
  // A complete value set loaded while inactive gives the engine its start values.
  const float loaded[4] = {5.0f, 2.0f, 1.0f, 30.0f};
  // Goes in through the link while the main thread still holds it, before activation takes it
  // away.
  testing::editor_link_of(f.plugin).load(loaded);

  ASSERT_TRUE(f.plugin.activate(96000));
  // Activation moved the link out of the main thread's state, which is why the optional is empty
  // here.
  EXPECT_FALSE(instance.main_thread()->link.has_value());
  RecordingEngine& engine = engine_of(f.plugin);
  EXPECT_EQ(engine.sample_rate, 96000.0f);
  // Activation itself resets the engine once.
  EXPECT_EQ(engine.resets, 1);
  EXPECT_EQ(engine.params, (std::array<float, 4>{5.0f, 2.0f, 1.0f, 30.0f}));

  ASSERT_TRUE(f.plugin.start_processing());
  EXPECT_TRUE(instance.shared()->processing.load());
  host::AudioPort port(2, 16);
  host::InputEvents none;
  host::OutputEvents out;
  f.plugin.process_in_place(port, none, out);  // takes the load
  f.plugin.reset();
  // One reset from activation and one from the explicit call: the process call that took the load
  // added none.
  EXPECT_EQ(engine.resets, 2);
  f.plugin.stop_processing();
  EXPECT_FALSE(instance.shared()->processing.load());

  // An edit queued while inactive is not a start value; the first process call delivers it.
  f.plugin.deactivate();
  ASSERT_TRUE(instance.main_thread()->link.has_value());
  testing::editor_link_of(f.plugin).send(Message::param_value(0, -3.0f));
  ASSERT_TRUE(f.plugin.activate(48000));
  // Still 5 from the earlier load, not the queued -3. The engine is looked up again because the
  // reference above belongs to the activation that has ended.
  EXPECT_EQ(engine_of(f.plugin).params[0], 5.0f);
  f.plugin.process_in_place(port, none, out);
  EXPECT_EQ(engine_of(f.plugin).params[0], -3.0f);
}

TEST(Instance, SecondActivationWithoutTheLinkFailsActivatedTwice) {
  Fresh f;
  ASSERT_TRUE(f.plugin.init());
  Instance& instance = instance_of(f.plugin);
  const testing::TestProduct product;
  // Calls the processor directly, going around the instance's own check for double activation. The
  // first call takes the link, so the second finds none and must return an error.
  auto first = Processor::activate(product, *instance.shared(), *instance.main_thread(), 48000);
  ASSERT_TRUE(first.ok());
  auto second = Processor::activate(product, *instance.shared(), *instance.main_thread(), 48000);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "activated twice");
  // Gives the link back to the main thread. The processor is moved in and must not be used
  // afterwards.
  Processor::deactivate(std::move(*first), *instance.main_thread());
  EXPECT_TRUE(instance.main_thread()->link.has_value());
}

TEST(Instance, DestroyWhileActiveIsReportedAndCleansUp) {
  Fresh f;
  ASSERT_TRUE(f.plugin.init());
  const clap_plugin* p = f.plugin.clap();
  // Uses the raw C pointer, so the activation is not recorded by the host wrapper.
  ASSERT_TRUE(p->activate(p, 48000, 1, 64));
  f.plugin.destroy();  // the wrapper does not know it is active
  EXPECT_EQ(f.host.messages(CLAP_LOG_HOST_MISBEHAVING),
            std::vector<std::string>{"destroy called while the plug-in is active"});
}

}  // namespace
}  // namespace ondrel::clap

namespace ondrel::clap {
namespace {

TEST(Instance, EditorStateGetsTheProductIdentityAndTheUserPresetStore) {
  // Declared before the plug-in, so the temporary home is in place when the plug-in is created and
  // is still there when it is destroyed.
  ondrel::testing::TempHome home;
  Fresh f;
  ASSERT_TRUE(f.plugin.init());
  auto state = testing::editor_state_of(f.plugin);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->presets().app, (AppVersion{"Test", "1.2.3"}));
  ASSERT_TRUE(state->presets().preset_setup().has_value());
  ASSERT_TRUE(state->presets().write_user_preset("First", std::nullopt));
  // The path starts in the temporary home, followed by the preset folder, the vendor, the product
  // and the preset's name with its extension.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "Library/Audio/Presets/Ondrel Tests/Test/First.preset"));
}

TEST(Instance, WithoutAHomeFolderTheEditorRunsWithoutUserPresets) {
  ondrel::testing::TempHome home;
  ::unsetenv("HOME");
  // Created after HOME is removed, so neither init nor the editor state can pick up a home folder.
  Fresh f;
  ASSERT_TRUE(f.plugin.init());
  auto state = testing::editor_state_of(f.plugin);
  ASSERT_TRUE(state);
  // The missing folder costs the preset setup only; the editor state itself was still created
  // above.
  EXPECT_FALSE(state->presets().preset_setup().has_value());
}

}  // namespace
}  // namespace ondrel::clap
