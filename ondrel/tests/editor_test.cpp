/*
 * Exercises EditorState without a window or a running engine, by putting a recording link where
 * the engine connection goes. The constant tables describe three parameters, one group of three
 * pages and six controls, and bindings() supplies one binding per control. Rig hands the link to
 * the state but keeps a raw pointer, so a test can queue host values or telemetry on it and read
 * back what was sent. Events enter through the controller, change the model, and reach the link
 * when the engine is flushed. Creating the state already sends a page message, so tests that check
 * later traffic clear the list first.
 */
#include "ondrel/editor.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace ondrel {
namespace {

using Tag = ControlKind::Tag;

// The enumerators are indexes into PARAMS, so both must keep the same order. They differ from the
// ids given to the specs: GAIN is index 0 but has id 1.
enum : std::uint32_t { GAIN, BYPASS, TRIM, PARAM_COUNT };
constexpr std::array<ParamSpec, PARAM_COUNT> PARAMS{
    ParamSpec::continuous("Gain", 0, 100, 50).id(1).unit("%"),
    ParamSpec::toggle("Bypass", false).id(2),
    ParamSpec::continuous("Trim", 0, 4, 1).id(3).decimals(2),
};

// Three value-initialised layers. The tests need just their number, which makes 0 to 2 the valid
// pages and 3 the first one out of range.
constexpr std::array<Layer, 3> PAGES{};
// The group's name is part of what the tests expect: it forms the key "page.tabs" in the saved UI
// state and appears in the message for a bad page.
constexpr std::array<PageGroup, 1> GROUPS{{{"tabs", PAGES, {0, 0, 100, 100}}}};
// A control's position here is its ControlId, and bindings() must follow the same order. The meter
// at the end belongs to page 1 of group 0, yet it gets its meter record while page 0 is shown.
constexpr std::array<Control, 6> CONTROLS{{
    {{0, 0, 40, 40}, "gain", nullptr, ControlKind::of(Tag::Knob), 0, {}},
    {{50, 0, 30, 30}, "bypass", nullptr, ControlKind::of(Tag::Button), 1, {}},
    {{0, 50, 40, 40}, "display", nullptr, ControlKind::of(Tag::Canvas), 2, {}},
    {{50, 50, 40, 10}, "preset", nullptr, ControlKind::of(Tag::Preset), 3, {}},
    {{50, 70, 10, 10}, "first", nullptr, ControlKind::tab(0, "tabs"), 4, {}},
    {{60, 70, 10, 10}, "levels", nullptr, ControlKind::of(Tag::Meter), 5, ControlPage{0, 1}},
}};
constexpr Layout LAYOUT{CONTROLS, GROUPS, {100, 100}};

// An engine link that records what the editor sends and replays queued host values.
class FakeLink final : public EngineLink {
 public:
  // Keeps messages in order of arrival, so comparing the whole vector also catches an extra or a
  // misplaced message.
  void send(const Message& message) override { sent.push_back(message); }
  void poll_host(FunctionRef<void(std::size_t, float)> callback) override {
    for (const auto& [index, value] : host) {
      callback(index, value);
    }
    // A queued value is delivered once; this is why a second pump() in a row reports 0 changes.
    host.clear();
  }
  // A span does not own its values, so they are copied to outlast the call.
  void load(std::span<const float> values) override { loads.emplace_back(values.begin(), values.end()); }
  TelemetryReader& telemetry() override { return ends.reader; }

  std::vector<Message> sent;
  std::vector<std::vector<float>> loads;
  std::vector<std::pair<std::size_t, float>> host;
  // Holds both ends of the telemetry channel: a test writes through ends.tap and the state reads
  // through the reader that telemetry() returns.
  TelemetryEnds ends = telemetry_with_frame(4);
};

// Makes a binding that names parameters but ignores events and returns a default state. That is
// enough to test the index from parameters to controls, describe() and the wiring checks.
std::unique_ptr<Binding> fn(std::vector<std::uint32_t> params) {
  return std::make_unique<FnBinding>(
      std::move(params), [](const ControlEvent&, Edit&) {}, [](const Model&) { return ControlState{}; });
}

// Builds a new list on each call, because unique_ptrs cannot be copied and the death tests alter
// theirs before handing it over.
std::vector<std::unique_ptr<Binding>> bindings() {
  std::vector<std::unique_ptr<Binding>> b;
  b.push_back(std::make_unique<ParamKnob>(GAIN));
  b.push_back(std::make_unique<ParamToggle>(BYPASS));
  b.push_back(std::make_unique<Unbound>());
  b.push_back(fn({}));
  b.push_back(fn({GAIN, TRIM}));
  b.push_back(std::make_unique<Unbound>());
  return b;
}

struct Rig {
  // Not owned: the state owns the link, so this pointer is valid as long as the state lives.
  FakeLink* link;
  EditorState state;

  Rig() : Rig(std::make_unique<FakeLink>()) {}
  // Members are initialised in declaration order, so link takes its pointer before l is moved into
  // state. Declaring state above link would make l.get() run after the move.
  explicit Rig(std::unique_ptr<FakeLink> l) : link(l.get()), state(LAYOUT, PARAMS, bindings(), std::move(l)) {}

  void control(ControlId id, const ControlEvent& e) {
    state.controller().handle_control(state.model(), id, e);
    // Without this flush the edit would stay in the model's log and the link would not have seen
    // it when the test looks.
    state.flush_engine();
  }
  // Sends one complete gesture. Each dy is the movement of a single step, negative being up, and
  // 100 units make half the range: {-10, -10} takes the gain from 50 through 55 to 60.
  void drag_gain(std::initializer_list<float> dys) {
    control(0, event::DragStart{{}, {0, 0}});
    for (float dy : dys) {
      control(0, event::Drag{{}, {0, dy}, {0, 0}});
    }
    control(0, event::DragEnd{0, {}});
  }
};

TEST(EditorState, CreationShowsFirstPagesAndIndexesControlsByParam) {
  Rig rig;
  EXPECT_EQ(rig.link->sent, (std::vector<Message>{Message::page_shown(0, 0)}));
  EXPECT_FALSE(rig.state.flush_requested());
  // GAIN is bound by the knob (0) and, beside TRIM, by the tab (4), so both controls must be
  // listed for it.
  EXPECT_EQ(
      std::vector<ControlId>(rig.state.controls_of_param(GAIN).begin(), rig.state.controls_of_param(GAIN).end()),
      (std::vector<ControlId>{0, 4}));
  EXPECT_EQ(rig.state.controls_of_param(TRIM).size(), 1u);
  EXPECT_EQ(rig.state.live().meters().size(), 1u);
  EXPECT_EQ(rig.state.shown_pages().size(), 1u);
  EXPECT_EQ(rig.state.theme, DEFAULT_THEME);
}

// EXPECT_DEATH runs its block in a child process, so the stop does not end the test run. The
// expected text is a regular expression, hence the escaped parentheses.
TEST(EditorStateDeathTest, WiringErrorsStopWithTheirMessages) {
  EXPECT_DEATH(
      {
        auto b = bindings();
        b.pop_back();
        EditorState(LAYOUT, PARAMS, std::move(b), std::make_unique<FakeLink>());
      },
      "one binding per control is required \\(6 controls, 5 bindings\\)");
  // Control 1 is a button, so a knob binding there must be refused. The message names a control by
  // its kind and its name, joined with a dot.
  EXPECT_DEATH(
      {
        auto b = bindings();
        b[1] = std::make_unique<ParamKnob>(GAIN);
        EditorState(LAYOUT, PARAMS, std::move(b), std::make_unique<FakeLink>());
      },
      "control \"button.bypass\" is a button but is bound with ParamKnob, which drives knobs. Use the button's "
      "own "
      "binding");
  // The valid TRIM comes first in the list, so the check has to look past the first parameter to
  // find index 9.
  EXPECT_DEATH(
      {
        auto b = bindings();
        b[4] = fn({TRIM, 9});
        EditorState(LAYOUT, PARAMS, std::move(b), std::make_unique<FakeLink>());
      },
      "control \"tab.first\" is bound to param 9 but the param table has only 3 entries");
}

TEST(EditorState, EditsReachTheEngineAndUndoReplaysThem) {
  Rig rig;
  rig.link->sent.clear();
  rig.drag_gain({-100});  // 50 % -> 100 %
  EXPECT_EQ(rig.link->sent, (std::vector<Message>{Message::gesture_begin(GAIN), Message::param_value(GAIN, 100),
                                                  Message::gesture_end(GAIN)}));
  EXPECT_EQ(rig.state.model().history().steps().size(), 1u);
  EXPECT_TRUE(rig.state.presets().modified);
  // Taking the request also clears it, as the next line checks.
  EXPECT_TRUE(rig.state.take_flush_requested());
  EXPECT_FALSE(rig.state.flush_requested());

  rig.link->sent.clear();
  // No flush_engine() follows here, so undo() must deliver its messages itself. It sends a full
  // gesture with the old value, just as an edit does.
  ASSERT_TRUE(rig.state.undo());
  EXPECT_EQ(rig.link->sent, (std::vector<Message>{Message::gesture_begin(GAIN), Message::param_value(GAIN, 50),
                                                  Message::gesture_end(GAIN)}));
  ASSERT_TRUE(rig.state.redo());
  EXPECT_EQ(rig.state.model().value(GAIN), 100.0f);

  rig.link->sent.clear();
  (void)rig.state.take_flush_requested();
  ASSERT_TRUE(rig.state.undo());
  // The drag made a single step and the line above has undone it, so this second undo is refused.
  EXPECT_FALSE(rig.state.undo()) << "nothing left to undo";
  rig.link->sent.clear();
  (void)rig.state.take_flush_requested();
  EXPECT_FALSE(rig.state.undo());
  EXPECT_TRUE(rig.link->sent.empty()) << "a refused undo sends nothing";
  EXPECT_FALSE(rig.state.flush_requested());
}

TEST(EditorState, HostChangesAreAppliedButNeverEchoed) {
  Rig rig;
  rig.link->sent.clear();
  // TRIM ranges from 0 to 4, so the host's 9 must arrive in the model as 4.
  rig.link->host = {{GAIN, 20}, {TRIM, 9}};
  EXPECT_EQ(rig.state.pump(), 2u);
  EXPECT_EQ(rig.state.model().value(GAIN), 20.0f);
  EXPECT_EQ(rig.state.model().value(TRIM), 4.0f) << "clamped";
  EXPECT_TRUE(rig.link->sent.empty());
  EXPECT_FALSE(rig.state.flush_requested());
  EXPECT_FALSE(rig.state.presets().modified) << "host automation does not modify the preset";
  EXPECT_EQ(rig.state.pump(), 0u);

  // A load names just BYPASS here, and the others fall back to their defaults: GAIN goes from 20
  // to 50 and TRIM from 4 to 1, which gives {50, 1, 1}.
  rig.state.handle_host(host::Load{{{BYPASS, 1}}});
  EXPECT_TRUE(rig.link->sent.empty());
  ASSERT_EQ(rig.link->loads.size(), 1u);
  EXPECT_EQ(rig.link->loads[0], (std::vector<float>{50, 1, 1}));
  // Unlike the host values pumped above, a load does ask for a flush.
  EXPECT_TRUE(rig.state.flush_requested());
}

TEST(EditorState, EditsDuringAHoldDoNotModifyThePreset) {
  Rig rig;
  rig.state.presets().hold = true;
  rig.control(1, event::Click{{}, 1});
  EXPECT_FALSE(rig.state.presets().modified);
  rig.state.presets().hold = false;
  // The second click switches the bypass back to its default, yet the preset counts as modified:
  // the flag records that an edit happened and does not compare values.
  rig.control(1, event::Click{{}, 1});
  EXPECT_TRUE(rig.state.presets().modified);
}

TEST(EditorState, Describe) {
  Rig rig;
  // The text is the parameter's name, two spaces and the value in the parameter's own format, unit
  // included.
  EXPECT_EQ(rig.state.describe(0), "Gain  50 %");
  EXPECT_EQ(rig.state.describe(1), "Bypass  Off");
  EXPECT_EQ(rig.state.describe(2), std::nullopt) << "no parameter";
  EXPECT_EQ(rig.state.describe(3), std::nullopt) << "a preset control without a comment";
  rig.state.presets().comment = "warm pad";
  EXPECT_EQ(rig.state.describe(3), "warm pad");
  EXPECT_EQ(rig.state.describe(4), "Gain  50 %") << "the first of several parameters";
}

TEST(EditorState, ShowPage) {
  Rig rig;
  rig.link->sent.clear();
  rig.state.show_page(0, 0);
  EXPECT_FALSE(rig.state.pages_changed());
  EXPECT_TRUE(rig.link->sent.empty()) << "already shown";
  rig.state.show_page(0, 2);
  EXPECT_TRUE(rig.state.pages_changed());
  // The change takes effect at once, and its message is sent without a flush.
  EXPECT_EQ(rig.state.shown_pages()[0], 2);
  EXPECT_EQ(rig.link->sent, (std::vector<Message>{Message::page_shown(0, 2)}));
  EXPECT_DEATH(rig.state.show_page(0, 3), "page group tabs has no page 3");
  EXPECT_DEATH(rig.state.show_page(1, 0), "page group out of range");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(EditorState, UiStateRoundTrip) {
  Rig rig;
  // Preset keys are left out while nothing is set, but the shown page is written even when it is
  // 0.
  EXPECT_EQ(rig.state.ui_state(), (Pairs{{"page.tabs", "0"}}));
  // The category has to be known before the restore, since "factory:Keys" would otherwise give no
  // place at all.
  rig.state.presets().factory_presets = {{"Keys", "Glass", ""}};
  rig.state.restore_ui_state(Pairs{{"preset.name", "Glass"},
                                   {"preset.comment", "bright"},
                                   {"preset.place", "factory:Keys"},
                                   {"preset.modified", "1"},
                                   {"page.tabs", "+2"}});
  // The pages come first whatever the order of the input, and "+2" is written back as plain "2".
  EXPECT_EQ(rig.state.ui_state(), (Pairs{{"page.tabs", "2"},
                                         {"preset.name", "Glass"},
                                         {"preset.comment", "bright"},
                                         {"preset.place", "factory:Keys"},
                                         {"preset.modified", "1"}}));
}

TEST(EditorState, RestoreUiState) {
  struct Case {
    const char* label;
    Pairs pairs;
    std::optional<PresetPlace> place;
    std::uint16_t page;
    bool modified;
  };
  // Bad input leaves the default rather than failing. 70000 does not fit in 16 bits, whose maximum
  // is 65535, and 3 is the first index past the group's three pages.
  const Case cases[] = {
      {"user: alone is the root", {{"preset.place", "user:"}}, UserPlace{}, 0, false},
      {"a user folder", {{"preset.place", "user:Bass"}}, UserPlace{"Bass"}, 0, false},
      {"an unknown factory category", {{"preset.place", "factory:Drums"}}, std::nullopt, 0, false},
      {"neither factory nor user", {{"preset.place", "cloud:x"}}, std::nullopt, 0, false},
      {"later pairs win", {{"preset.place", "user:A"}, {"preset.place", "user:B"}}, UserPlace{"B"}, 0, false},
      {"page with a plus sign", {{"page.tabs", "+1"}}, std::nullopt, 1, false},
      {"page too large for u16", {{"page.tabs", "70000"}}, std::nullopt, 0, false},
      {"page beyond the group", {{"page.tabs", "3"}}, std::nullopt, 0, false},
      {"malformed pages",
       {{"page.tabs", "+"}, {"page.tabs", "-1"}, {"page.tabs", "1x"}, {"page.tabs", ""}},
       std::nullopt,
       0,
       false},
      {"unknown group and keys", {{"page.other", "1"}, {"zoom", "2"}}, std::nullopt, 0, false},
      {"modified only for exactly 1", {{"preset.modified", "true"}}, std::nullopt, 0, false},
      {"modified", {{"preset.modified", "1"}}, std::nullopt, 0, true},
  };
  for (const Case& c : cases) {
    Rig rig;
    // Starts from stale values, so a case that lacks a key proves that restoring resets the field
    // instead of leaving it alone.
    rig.state.presets().name = "stale";
    rig.state.presets().place = UserPlace{"stale"};
    rig.state.presets().modified = true;
    rig.state.restore_ui_state(c.pairs);
    EXPECT_EQ(rig.state.presets().place, c.place) << c.label;
    EXPECT_EQ(rig.state.shown_pages()[0], c.page) << c.label;
    EXPECT_EQ(rig.state.presets().modified, c.modified) << c.label;
    EXPECT_EQ(rig.state.presets().name, std::nullopt) << c.label;
  }
}

// Reports engine meter pair 1 as (0.5, 0.25) and pair 2 as NaN.
class MeterEngine final : public Engine {
 public:
  void process(std::span<const std::span<float>>) noexcept override {}
  void reset() noexcept override {}
  void frame(FunctionRef<void(std::span<const float>)> sink) noexcept override { sink({}); }
  void meters(FunctionRef<void(std::size_t, float, float)> sink) noexcept override {
    sink(1, 0.5f, 0.25f);
    sink(2, NAN, 0.5f);
  }
  void set_param(std::size_t, float) noexcept override {}
};

TEST(EditorState, MatchLevel) {
  Rig rig;
  MeterEngine engine;
  rig.link->ends.tap.write_engine(engine);
  // The tap only puts the levels in the channel; update_live() must follow before match_level()
  // can see them.
  rig.state.update_live(0);
  rig.link->sent.clear();

  EXPECT_FALSE(rig.state.match_level(0, TRIM, -12)) << "silent slot";
  EXPECT_FALSE(rig.state.match_level(2, TRIM, -12)) << "NaN level";
  EXPECT_FALSE(rig.state.match_level(4, TRIM, -12)) << "no such slot";
  // PARAM_COUNT is 3, one past the last valid index.
  EXPECT_FALSE(rig.state.match_level(1, PARAM_COUNT, -12)) << "no such parameter";
  EXPECT_TRUE(rig.link->sent.empty());

  ASSERT_TRUE(rig.state.match_level(1, TRIM, -12));
  // The target of -12 dB is a gain of 10^(-12/20), about 0.251. Divided by the measured 0.5 it
  // gives a trim of about 0.502; the pair's other level, 0.25, is not used.
  EXPECT_NEAR(rig.state.model().value(TRIM), std::pow(10.0f, -0.6f) / 0.5f, 1e-6);
  EXPECT_EQ(rig.link->sent.size(), 3u) << "begin, value, end";
  EXPECT_EQ(rig.state.model().history().steps().size(), 1u);
  // 30 dB is a gain of about 31.6, and over 0.5 that asks for about 63, far above the maximum of
  // 4.
  ASSERT_TRUE(rig.state.match_level(1, TRIM, 30));
  EXPECT_EQ(rig.state.model().value(TRIM), 4.0f) << "clamped to the range";
}

TEST(EditorState, TheLogIsCompactedByTheReadersThatExist) {
  Rig rig;
  rig.drag_gain({-10, -10});
  EXPECT_EQ(rig.state.model().log().size(), 0u) << "no view open: the engine cursor alone decides";
  // An open view is a second reader of the log, so entries must now wait until both the engine and
  // the view have read them.
  rig.state.open_view();
  // The drag leaves three entries: begin, value and end. The engine has read them by the time it
  // returns, but the view has not.
  rig.drag_gain({10});
  EXPECT_EQ(rig.state.model().log().size(), 3u) << "kept for the view";
  EXPECT_EQ(rig.state.read_view_events().size(), 3u);
  rig.state.flush_engine();
  EXPECT_EQ(rig.state.model().log().size(), 0u);
  rig.state.close_view();
}

TEST(EditorState, AtMostOneWidgetFactoryPerControl) {
  Rig rig;
  rig.state.set_widget(0, WidgetFactory{});
  rig.state.set_widget(2, WidgetFactory{});
  // Setting control 2 again replaces its entry, so two entries remain. An empty factory will do,
  // as no view is created to call it.
  rig.state.set_widget(2, WidgetFactory{});
  ASSERT_EQ(rig.state.widget_factories().size(), 2u);
  EXPECT_EQ(rig.state.widget_factories().back().first, 2);
  EXPECT_NE(rig.state.widget_factory(2), nullptr);
  EXPECT_EQ(rig.state.widget_factory(1), nullptr);
}

TEST(SharedEditorState, ABorrowedStateIsBusy) {
  const SharedEditorState shared =
      SharedEditorState::make(LAYOUT, PARAMS, bindings(), std::make_unique<FakeLink>());
  int runs = 0;
  const Status outer = with_editor_state(shared, [&](EditorState& state) {
    ++runs;
    state.show_page(0, 1);
    // The outer call still holds the state, so this one returns an error at once and its function
    // does not run; runs therefore ends at 1.
    const Status inner = with_editor_state(shared, [&](EditorState&) { ++runs; });
    ASSERT_FALSE(inner.ok());
    EXPECT_EQ(inner.error(), "editor state is busy");
  });
  EXPECT_TRUE(outer.ok());
  EXPECT_EQ(runs, 1);
  // The borrow ended with the outer call, so the state is free again and still has the page set
  // there.
  EXPECT_TRUE(with_editor_state(shared, [&](EditorState& state) { EXPECT_EQ(state.shown_pages()[0], 1); }).ok());
}

}  // namespace
}  // namespace ondrel
