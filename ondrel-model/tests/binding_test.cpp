/*
 * Tests how bindings turn control events into parameter edits, requests and display state, and
 * which pairs of control and parameter attach refuses. Small helpers build the events, and Rig
 * plays them into a binding on a model of its own; a test then looks at the model's values, undo
 * steps and requests. Knobs are attached before they get events, while the event tests for toggles
 * and dropdowns do without attach. Starting values are set outside a gesture and leave no undo
 * step, so steps() counts what the events did.
 */
#include "ondrel/model/binding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "params_fixture.hpp"

namespace ondrel {
namespace {

using namespace fixture;
using Tag = ControlKind::Tag;

constexpr Modifiers NONE{};
// The flags are positional: the first is shift and the last is the command key.
constexpr Modifiers SHIFT{true, false, false, false};
constexpr Modifiers META{false, false, false, true};

ControlEvent click(std::uint8_t count, Modifiers m = NONE) { return event::Click{m, count}; }
ControlEvent drag_start() { return event::DragStart{NONE, {0, 0}}; }
// Moving up is a negative dy for a drag but a positive dy for the wheel.
ControlEvent drag(float dy, Modifiers m = NONE) { return event::Drag{m, {0, dy}, {0, 0}}; }
ControlEvent drag_end() { return event::DragEnd{std::nullopt, NONE}; }
ControlEvent wheel(float dy, Modifiers m = NONE) { return event::Wheel{m, {0, dy}}; }

struct Rig {
  Model model{PARAMS};

  // Each event gets an Edit of its own, so a gesture opened by DragStart has to live on outside
  // the Edit until DragEnd.
  void send(Binding& b, std::initializer_list<ControlEvent> events) {
    for (const ControlEvent& e : events) {
      Edit edit(model, EditSource::Editor);
      b.on_event(e, edit);
    }
  }
  void set(std::uint32_t i, float v) { Edit(model, EditSource::Host).set(i, v); }
  std::size_t steps() const { return model.history().steps().size(); }
};

constexpr Control KNOB{{0, 0, 48, 48}, "k", nullptr, ControlKind::of(Tag::Knob), 0, {}};
constexpr Layout EMPTY_LAYOUT{};

// A failed attach is reported but the knob is still returned, since ASSERT cannot be used in a
// function that returns a value.
ParamKnob attached_knob(std::uint32_t param) {
  ParamKnob knob(param);
  EXPECT_TRUE(knob.attach(KNOB, PARAMS, EMPTY_LAYOUT).ok());
  return knob;
}

TEST(ParamKnob, Drags) {
  struct Case {
    const char* label;
    // An initializer_list does not own its events. The arrays behind these live as long as `cases`
    // because it is an aggregate initialized in place; a Case returned from a helper function
    // would dangle.
    std::initializer_list<ControlEvent> events;
    float expected_mix;
  };
  // 200 units cover the whole range, and shift divides movement by ten. Pressing shift mid-drag
  // gives 50 for the first 100 units and 5 for the next, so 55. In the overshoot case the value
  // stops at 100, and 20 units back take off 10, so 90.
  const Case cases[] = {
      {"200 units up reaches 100 %", {drag_start(), drag(-100), drag(-100), drag_end()}, 100},
      {"with shift the same movement reaches 10 %", {drag_start(), drag(-200, SHIFT), drag_end()}, 10},
      {"shift pressed mid-drag does not jump", {drag_start(), drag(-100), drag(-100, SHIFT), drag_end()}, 55},
      {"moving past the end and back starts back at once", {drag_start(), drag(-400), drag(20), drag_end()}, 90},
      {"drags without a DragStart are ignored", {drag(-100), drag_end()}, 0},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.set(MIX, 0);
    ParamKnob knob = attached_knob(MIX);
    rig.send(knob, c.events);
    EXPECT_NEAR(rig.model.value(MIX), c.expected_mix, 1e-4) << c.label;
    EXPECT_FALSE(rig.model.gesture(MIX).is_open()) << c.label;
    // A whole drag is one undo step however many Drag events it has; the ignored drag, which stays
    // at 0, leaves none.
    EXPECT_EQ(rig.steps(), c.expected_mix == 0 ? 0u : 1u) << c.label;
  }
}

TEST(ParamKnob, ClicksAndResets) {
  struct Case {
    const char* label;
    float start;
    ControlEvent event;
    float expected;
    std::size_t steps;
  };
  // The default of WIDTH is 50. Two or more clicks reset it, and so does one click with the
  // command key. Resetting a value that is already 50 changes nothing and so records no step.
  const Case cases[] = {
      {"double-click resets", 120, click(2), 50, 1},
      {"double-click at the default leaves no step", 50, click(2), 50, 0},
      {"command-click resets", 120, click(1, META), 50, 1},
      {"a plain click does nothing", 120, click(1), 120, 0},
      {"a triple click also resets", 120, click(3), 50, 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.set(WIDTH, c.start);
    ParamKnob knob = attached_knob(WIDTH);
    rig.send(knob, {c.event});
    EXPECT_FLOAT_EQ(rig.model.value(WIDTH), c.expected) << c.label;
    EXPECT_EQ(rig.steps(), c.steps) << c.label;
  }
}

TEST(ParamKnob, Wheel) {
  struct Case {
    const char* label;
    std::uint32_t param;
    float start;
    ControlEvent event;
    float expected;
  };
  // SPEED spans 100, so one line adds 1, or 0.1 with shift. For the stepped RATIO only the sign of
  // the delta counts: 7.5 and -0.1 both move by one label.
  const Case cases[] = {
      {"one line up adds 0.01 of the range", SPEED, 50, wheel(1), 51},
      {"with shift 0.001", SPEED, 50, wheel(1, SHIFT), 50.1f},
      {"down subtracts", SPEED, 50, wheel(-2), 48},
      {"a zero delta does nothing", SPEED, 50, wheel(0), 50},
      {"a stepped knob moves one label however large the delta", RATIO, 3, wheel(7.5f), 4},
      {"a stepped knob moves one label down", RATIO, 3, wheel(-0.1f), 2},
      {"at the last label it stays", RATIO, 7, wheel(1), 7},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.set(c.param, c.start);
    ParamKnob knob = attached_knob(c.param);
    rig.send(knob, {c.event});
    EXPECT_NEAR(rig.model.value(c.param), c.expected, 1e-4) << c.label;
    // The zero delta and the wheel at the last label leave the value alone, so they must not leave
    // an empty undo step either.
    EXPECT_EQ(rig.steps(), c.expected == c.start ? 0u : 1u) << c.label << ": each wheel event is one step";
  }
}

TEST(ParamKnob, Display) {
  struct Case {
    std::uint32_t param;
    float value, origin;
    std::uint16_t steps;
  };
  // Nothing is set first, so these are the positions of the defaults. RATIO starts at index 1 of 8
  // labels, which have 7 gaps between them, hence 1/7. Continuous parameters report 0 steps.
  const Case cases[] = {
      {TONE, 0.5f, 0.5f, 0},  // Centred taper: the arc starts at the centre
      {MIX, 1.0f, 0.0f, 0},
      {RATIO, 1.0f / 7.0f, 0.0f, 8},
  };
  for (const Case& c : cases) {
    Rig rig;
    const ParamKnob knob = attached_knob(c.param);
    const ControlState state = knob.display(rig.model);
    EXPECT_FLOAT_EQ(state.value, c.value) << PARAMS[c.param].name();
    EXPECT_EQ(state.origin, c.origin) << PARAMS[c.param].name();
    EXPECT_EQ(state.steps, c.steps) << PARAMS[c.param].name();
    EXPECT_EQ(knob.params().size(), 1u);
    EXPECT_EQ(knob.params()[0], c.param);
  }
}

TEST(ParamToggle, ClicksFlip) {
  Rig rig;
  ParamToggle toggle(DRY);
  rig.send(toggle, {click(1)});
  EXPECT_EQ(rig.model.value(DRY), 1.0f);
  rig.send(toggle, {click(1, SHIFT)});
  EXPECT_EQ(rig.model.value(DRY), 0.0f);
  // A double click arrives as Click(1) then Click(2): back where it was, two undo steps.
  rig.send(toggle, {click(1), click(2)});
  EXPECT_EQ(rig.model.value(DRY), 0.0f);
  // One step for each of the two single clicks and two for the double click; Click(2) flips like
  // Click(1) and is not a reset as on a knob.
  EXPECT_EQ(rig.steps(), 4u);
  rig.send(toggle, {wheel(1), drag_start(), drag(-50), drag_end()});
  EXPECT_EQ(rig.steps(), 4u) << "other events do nothing";
  EXPECT_EQ(toggle.display(rig.model), (ControlState{0.0f, 0.0f, 2}));
}

TEST(RaisesOnClick, EveryClickRaisesTheRequestAndNothingElse) {
  Rig rig;
  const auto button = raises_on_click(request::OpenDropdown{7, MIX});
  // Of these six events only the two clicks raise a request, and shift makes no difference.
  rig.send(*button, {click(1), wheel(1), drag_start(), drag(-50), drag_end(), click(1, SHIFT)});
  EXPECT_EQ(rig.model.take_requests(),
            (std::vector<Request>{request::OpenDropdown{7, MIX}, request::OpenDropdown{7, MIX}}));
  EXPECT_EQ(rig.steps(), 0u);
  EXPECT_TRUE(button->params().empty());
  EXPECT_EQ(button->display(rig.model), ControlState{});
}

TEST(OpensDropdown, ClicksAskForTheMenuAndTheValueShowsOneStepPerLabel) {
  Rig rig;
  // The 3 comes back as the first field of the request, ahead of the parameter.
  const auto dropdown = opens_dropdown(3, RATIO);
  rig.set(RATIO, 4);
  rig.send(*dropdown, {click(1), wheel(1), drag_start(), drag(-50), drag_end()});
  EXPECT_EQ(rig.model.take_requests(), (std::vector<Request>{request::OpenDropdown{3, RATIO}}));
  EXPECT_EQ(rig.model.value(RATIO), 4.0f) << "the menu sets the value, not the control";
  EXPECT_EQ(dropdown->display(rig.model), (ControlState{PARAMS[RATIO].normalize(4), 0, RATIOS.size()}));
  ASSERT_EQ(dropdown->params().size(), 1u);
  EXPECT_EQ(dropdown->params()[0], RATIO);
}

// Compares complete error texts, so a change of wording in attach has to be repeated here. The
// texts begin with a verb and do not name the control.
TEST(Binding, AttachChecks) {
  static constexpr std::array<Layer, 5> FIVE{};
  static constexpr Skin FIVE_FRAMES{"selector5", FIVE, 270, 0};
  const Control button{{}, "mono", nullptr, ControlKind::of(Tag::Button), 1, {}};
  // Paired below with DRY, a proper toggle parameter, so that the frame count is the one thing
  // left to refuse.
  const Control skinned{{}, "grid", &FIVE_FRAMES, ControlKind::of(Tag::Button), 2, {}};
  const Control canvas{{}, "display", nullptr, ControlKind::of(Tag::Canvas), 3, {}};
  const Control tab{{}, "t", nullptr, ControlKind::tab(1, "pages"), 4, {}};

  struct Case {
    const char* label;
    std::unique_ptr<Binding> binding;
    const Control* control;
    const char* error;  // null: accepted
  };
  // Each refused case breaks a single rule, so the expected text does not depend on the order of
  // the checks. The table has 7 entries with indexes 0 to 6, which makes 7 the first missing one.
  Case cases[] = {
      {"knob on a button", std::make_unique<ParamKnob>(MIX), &button,
       "is a button but is bound with ParamKnob, which drives knobs. Use the button's own binding"},
      {"knob on a missing param", std::make_unique<ParamKnob>(40), &KNOB,
       "is bound to param 40 but the param table has only 7 entries"},
      {"knob on a toggle", std::make_unique<ParamKnob>(DRY), &KNOB,
       "uses ParamKnob on param \"Dry Cut\", which is discrete (a toggle). ParamKnob needs a continuous param; "
       "use "
       "a selector, toggle or radio control for discrete ones"},
      {"toggle on a knob", std::make_unique<ParamToggle>(DRY), &KNOB,
       "is a knob but is bound with ParamToggle, which drives toggles and buttons. Use the knob's own binding"},
      {"toggle on a five-frame skin", std::make_unique<ParamToggle>(DRY), &skinned,
       "has skin \"selector5\" of 5 frames, a 5-way switch, but is bound with ParamToggle, which flips between "
       "two. "
       "Bind it with ParamSelector to a stepped param"},
      {"toggle on a stepped param", std::make_unique<ParamToggle>(MODE), &button,
       "uses ParamToggle on param \"Mode\", which is not a toggle. Make it ParamSpec::toggle(..)"},
      {"toggle on a missing param", std::make_unique<ParamToggle>(7), &button,
       "is bound to param 7 but the param table has only 7 entries"},
      {"unbound on a knob", std::make_unique<Unbound>(), &KNOB,
       "is a knob but is bound with Unbound, which binds only display controls (scope, meter, canvas). Use the "
       "knob's own binding"},
      {"toggle on a button", std::make_unique<ParamToggle>(DRY), &button, nullptr},
      {"unbound on a canvas", std::make_unique<Unbound>(), &canvas, nullptr},
      {"function binding on anything",
       std::make_unique<FnBinding>(
           std::vector<std::uint32_t>{MODE}, [](const ControlEvent&, Edit&) {},
           [](const Model&) { return ControlState{}; }),
       &tab, nullptr},
  };
  for (Case& c : cases) {
    const Status status = c.binding->attach(*c.control, PARAMS, EMPTY_LAYOUT);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << c.label << ": " << (status.ok() ? "" : status.error());
    } else {
      // ASSERT leaves the test here, so error() is not asked of a status that is ok.
      ASSERT_FALSE(status.ok()) << c.label;
      EXPECT_EQ(status.error(), c.error) << c.label;
    }
  }
}

TEST(Binding, ControlIsComparesPayloads) {
  const Control tab{{}, "t", nullptr, ControlKind::tab(1, "pages"), 0, {}};
  EXPECT_TRUE(control_is(tab, "ParamTab", ControlKind::tab(1, "pages")).ok());
  // Both kinds are tabs and differ only in the page, so comparing tags alone would accept this.
  // The message names just the kinds, which is why it reads as a tab bound to something that
  // drives tabs.
  const Status other_page = control_is(tab, "ParamTab", ControlKind::tab(2, "pages"));
  ASSERT_FALSE(other_page.ok());
  EXPECT_EQ(other_page.error(),
            "is a tab but is bound with ParamTab, which drives tabs. Use the tab's own binding");
}

TEST(Binding, DefaultsDescribeNothingAndHaveNoCursorPreference) {
  Rig rig;
  // Used without attach, so these answers cannot depend on a control or a layout.
  const Unbound unbound;
  EXPECT_EQ(unbound.describe(rig.model), std::nullopt);
  EXPECT_EQ(unbound.cursor(), CursorShape::NoPreference);
  EXPECT_EQ(unbound.display(rig.model), ControlState{});
  EXPECT_TRUE(unbound.params().empty());
}

}  // namespace
}  // namespace ondrel
