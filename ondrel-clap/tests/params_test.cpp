/*
 * Tests the parameter extension as a host uses it: descriptions, text conversion, reading values
 * and flushing. The later tests follow values in both directions between the host, the editor's
 * model and the engine. An editor gesture must come out as begin, value and end events, whether a
 * process call or a flush carries it. Host values must arrive clamped in the model, and in the
 * engine while the plug-in is active.
 */
#include "ondrel/clap/params.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_product.hpp"

namespace ondrel::clap {
namespace {

using host::AudioPort;
using host::InputEvents;
using host::OutputEvents;
using testing::ActivePlugin;
using testing::editor_state_of;

using testing::GAIN_ID;
using testing::MIX_ID;
using testing::SHAPE_ID;

// Initialised but not activated, for calls that must work without a processor. The plug-in is
// built from the two members declared before it, so their order matters.
struct Initialised {
  Initialised()
      : library(host::Library::from_entry(testing::TestClap::entry, "test").value()),
        plugin(host::Plugin::create(library, host).value()) {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(plugin.init());
  }
  host::Library library;
  host::Host host;
  host::Plugin plugin;
};

TEST(Params, InfoReportsFlagsNamesAndRanges) {
  Initialised f;
  ASSERT_EQ(f.plugin.param_count(), 4u);
  // Four parameters have indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_FALSE(f.plugin.param_info(4).has_value());
  struct Case {
    std::uint32_t index;
    clap_id id;
    const char* name;
    std::uint32_t flags;
    double min, max, def;
  } cases[] = {
      {0, GAIN_ID, "Gain", CLAP_PARAM_IS_AUTOMATABLE, -24, 24, 0},
      {1, SHAPE_ID, "Shape", CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_AUTOMATABLE, 0, 2, 1},
      {2, testing::BYPASS_ID, "Bypass", CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_HIDDEN, 0, 1,
       0},
      {3, MIX_ID, "Mix", CLAP_PARAM_IS_AUTOMATABLE, 0, 100, 100},
  };
  for (const Case& c : cases) {
    const auto info = f.plugin.param_info(c.index);
    ASSERT_TRUE(info.has_value()) << c.name;
    EXPECT_EQ(info->id, c.id) << c.name;
    EXPECT_STREQ(info->name, c.name);
    EXPECT_EQ(info->flags, c.flags) << c.name;
    // No cookie is handed out, so a host's events are matched by parameter id.
    EXPECT_EQ(info->cookie, nullptr) << c.name;
    EXPECT_STREQ(info->module, "") << c.name;
    EXPECT_EQ(info->min_value, c.min) << c.name;
    EXPECT_EQ(info->max_value, c.max) << c.name;
    EXPECT_EQ(info->default_value, c.def) << c.name;
  }
}

TEST(Params, LongNamesAreCutTo255BytesWithoutSplittingACharacter) {
  // 254 ASCII bytes and then a two-byte character: byte 255 would split it.
  static const std::string NAME = std::string(254, 'n') + "\xC3\xA9" + std::string(40, 'x');
  // The character takes bytes 255 and 256. Only 255 bytes fit beside the closing NUL, so both of
  // its bytes are dropped and 254 remain.
  const clap_param_info info = param_info(ParamSpec::continuous(NAME, 0, 1, 0).id(1));
  EXPECT_EQ(std::string(info.name), std::string(254, 'n'));
  static const std::string ASCII(300, 'a');
  EXPECT_EQ(std::string(param_info(ParamSpec::continuous(ASCII, 0, 1, 0).id(1)).name), std::string(255, 'a'));
}

TEST(Params, TextConversions) {
  Initialised f;
  // The capacity counts the closing NUL: 1 leaves room for an empty text, and 0 is refused. 1e300
  // is first limited to the largest float, which explains the long number.
  struct ToText {
    clap_id id;
    double value;
    std::uint32_t capacity;
    std::optional<std::string> text;
  } to_text[] = {
      {GAIN_ID, 3.25, 256, "3.2 dB"},  {GAIN_ID, -100.0, 256, "-100.0 dB"},  // continuous values print unclamped
      {SHAPE_ID, 2.0, 256, "Square"},  {MIX_ID, 50.0, 8, "50 %"},
      {GAIN_ID, -12.5, 8, "-12.5 d"},  // 7 bytes and the NUL
      {GAIN_ID, 1.0, 1, ""},           {GAIN_ID, 1e300, 256, "340282346638528859811704183484516925440.0 dB"},
      {4, 1.0, 256, std::nullopt},     {CLAP_INVALID_ID, 1.0, 256, std::nullopt},
      {GAIN_ID, 1.0, 0, std::nullopt},
  };
  for (const ToText& c : to_text) {
    EXPECT_EQ(f.plugin.value_to_text(c.id, c.value, c.capacity), c.text)
        << c.id << " " << c.value << " cap " << c.capacity;
  }
  // Here the result is clamped, so "99" becomes 24, unlike in the other direction. The literal
  // with the byte FF is split in two because a hex escape would otherwise swallow the digits after
  // it.
  struct ToValue {
    clap_id id;
    const char* text;
    std::optional<double> value;
  } to_value[] = {
      {GAIN_ID, "6.5 dB", 6.5},
      {GAIN_ID, "99", 24.0},
      {SHAPE_ID, "  saw ", 1.0},
      {SHAPE_ID, "triangle", std::nullopt},
      {MIX_ID,
       "\xFF"
       "50",
       std::nullopt},                      // not UTF-8
      {MIX_ID, "5\xC3", std::nullopt},     // cut inside a character
      {MIX_ID, "50 \xE2\x80\x89%", 50.0},  // a thin space is fine
      {4, "1", std::nullopt},
  };
  for (const ToValue& c : to_value) {
    EXPECT_EQ(f.plugin.text_to_value(c.id, c.text), c.value) << c.id << " '" << c.text << "'";
  }
}

TEST(Params, GetValueReadsTheEditorModelAfterPumpingHostChanges) {
  ActivePlugin a;
  EXPECT_EQ(a.plugin.param_value(MIX_ID), 100.0);
  EXPECT_EQ(a.plugin.param_value(4), std::nullopt);
  // Host automation during processing reaches the model with the next get_value.
  InputEvents events;
  // 99 is above Gain's maximum, so the model must show 24 further down.
  events.param_value(10, MIX_ID, 42.0).param_value(20, GAIN_ID, 99.0);
  OutputEvents out;
  AudioPort port(2, 64);
  a.plugin.process_in_place(port, events, out);
  EXPECT_EQ(a.plugin.param_value(MIX_ID), 42.0);
  EXPECT_EQ(a.plugin.param_value(GAIN_ID), 24.0);
  // A busy editor state refuses instead of re-entering.
  const auto held = editor_state_of(a.plugin);
  // The state is held until the end of the test, so this read has to come last.
  EXPECT_EQ(a.plugin.param_value(MIX_ID), std::nullopt);
}

// The user moves a knob in the editor: one complete gesture, sent over the bridge.
void drag(EditorState& state, std::uint32_t index, float value) {
  Edit edit(state.model(), EditSource::Editor);
  edit.begin(index);
  edit.set(index, value);
  edit.end(index);
  state.flush_engine();
}

// Keeps type and id only, so a test can compare the order of events in one step and check values
// separately.
std::vector<std::pair<std::uint16_t, clap_id>> kinds(const OutputEvents& out) {
  std::vector<std::pair<std::uint16_t, clap_id>> v;
  for (const auto& e : out.events()) {
    v.emplace_back(e.type, e.param_id);
  }
  return v;
}

using Kinds = std::vector<std::pair<std::uint16_t, clap_id>>;
const Kinds MIX_DRAG = {{CLAP_EVENT_PARAM_GESTURE_BEGIN, MIX_ID},
                        {CLAP_EVENT_PARAM_VALUE, MIX_ID},
                        {CLAP_EVENT_PARAM_GESTURE_END, MIX_ID}};

TEST(Params, EditorEditsReachTheHostFromTheNextProcessCall) {
  ActivePlugin a;
  // The editor state is a temporary here and is released at the end of the statement, so the
  // process call does not run while it is held.
  drag(*editor_state_of(a.plugin), 3, 25.0f);
  AudioPort port(2, 32);
  InputEvents none;
  OutputEvents out;
  a.plugin.process_in_place(port, none, out);
  EXPECT_EQ(kinds(out), MIX_DRAG);
  // Index 1 is the value event, between the gesture's begin and end.
  EXPECT_EQ(out.events()[1].value, 25.0);
}

TEST(Params, WhileInactiveTheMainThreadFlushCarriesEditsBothWays) {
  Initialised f;
  drag(*editor_state_of(f.plugin), 3, 60.0f);
  InputEvents in;
  // No parameter has id 999. It must be skipped without failing the flush or blocking the value
  // before it.
  in.param_value(0, GAIN_ID, -6.0).param_value(0, 999, 1.0);
  OutputEvents out;
  ASSERT_TRUE(f.plugin.flush(in, out));
  // Only the editor's drag is written out. The Gain value that came from the host is not sent back
  // to it.
  EXPECT_EQ(kinds(out), MIX_DRAG);
  EXPECT_EQ(out.events()[1].value, 60.0);
  // The host's value reached the model within the flush (it pumps).
  const auto state = editor_state_of(f.plugin);
  EXPECT_EQ(state->model().value(0), -6.0f);
  EXPECT_EQ(state->model().value(3), 60.0f);
}

TEST(Params, FlushWhileActiveGoesToTheProcessor) {
  ActivePlugin a;
  drag(*editor_state_of(a.plugin), 0, 12.0f);
  InputEvents in;
  in.param_value(0, MIX_ID, 10.0);
  OutputEvents out;
  ASSERT_TRUE(a.plugin.flush(in, out));
  EXPECT_EQ(kinds(out).size(), 3u);
  // Both the editor's edit and the host's value reach the engine without a process call.
  EXPECT_EQ(testing::engine_of(a.plugin).params[0], 12.0f);
  EXPECT_EQ(testing::engine_of(a.plugin).params[3], 10.0f);
}

}  // namespace
}  // namespace ondrel::clap
