/*
 * Feeds scripted pointer, keyboard and clock input to a GestureRecognizer and compares the control
 * events that come out, written as short strings. Small builders turn a position and a time in
 * milliseconds into a step, run() plays the steps in order over a fixed layout, and text()
 * flattens the resulting events so that a table row can list them. The recognizer keeps state
 * between steps, so their order and times decide the result. Separate tests cover the upper limit
 * of the click count, hiding the page of a hovered control, and turning key names into Key values.
 */
#include "ondrel/core/gesture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "ondrel/base/overloaded.hpp"

namespace ondrel {
namespace {

using Tag = ControlKind::Tag;

// Two knobs side by side and a scope that never takes events.
constexpr std::array<Control, 3> CONTROLS{{
    {{0, 0, 40, 40}, "a", nullptr, ControlKind::of(Tag::Knob), 0, {}},
    {{50, 0, 40, 40}, "b", nullptr, ControlKind::of(Tag::Knob), 1, {}},
    {{0, 50, 40, 40}, "scope", nullptr, ControlKind::of(Tag::Scope), 2, {}},
}};
// With no page groups, all three controls are shown. The steps use (10,10) for control 0, (60,10)
// for control 1, (10,60) for the scope and (95,95) for empty space; (10,45) falls in the gap
// between the first knob and the scope.
constexpr Layout LAYOUT{CONTROLS, {}, {100, 100}};

constexpr Modifiers SHIFT{true, false, false, false};

// Makes run() call tick() without any raw input, on the same clock as the event times. The tooltip
// rows depend on it, because a resting pointer produces no events.
struct Tick {
  double now_ms;
};
// Carries no data; its type alone makes run() call cancel().
struct Cancel {};
using Step = std::variant<RawEvent, Tick, Cancel>;

// The raw event builders all go through here, so t is in each case the time stored with the event.
Step at(RawKind kind, double t) {
  Step step{std::in_place_type<RawEvent>};
  std::get<RawEvent>(step) = RawEvent{std::move(kind), t};
  return step;
}
// The button defaults to left, so a row about another button has to pass it to both press() and
// release().
Step press(float x, float y, double t, MouseButton b = MouseButton::left()) {
  return at(raw::Press{{}, {x, y}, b}, t);
}
Step release(float x, float y, double t, MouseButton b = MouseButton::left()) {
  return at(raw::Release{{}, {x, y}, b}, t);
}
// Modifiers can be set per move, which lets a row change them in the middle of a drag.
Step move(float x, float y, double t, Modifiers m = {}) { return at(raw::Move{m, {x, y}}, t); }
Step wheel(float x, float y, double t) { return at(raw::Wheel{{}, {x, y}, {0, 1}}, t); }
Step leave(double t) { return at(raw::Leave{}, t); }
Step blur(double t) { return at(raw::Blur{}, t); }
// A key event has no position, so its receiver can only come from the focus left by earlier
// presses.
Step key(double t) { return at(raw::Key{Key::character(U'x'), {}, true}, t); }
// The path only fills the payload; text() prints just "Drop", so the rows check who receives a
// drop and not what it holds.
Step drop(float x, float y, double t) {
  return at(raw::Drop{DropPayload{std::vector<std::string>{"/tmp/a.preset"}}, {x, y}}, t);
}

// Writes the control id, a space and the event name, plus the few values the rows compare. A drag
// by (0,-6) with shift held on control 0 becomes "0 Drag(0,-6,shift)". Fields that are not printed
// here are not checked by the table.
std::string text(const std::pair<ControlId, ControlEvent>& e) {
  std::ostringstream s;
  s << e.first << ' ';
  // There is no catch-all lambda, so an event type added to ControlEvent needs its own branch here
  // before this compiles. The click count goes through int so that it prints as digits even if its
  // type is character-sized.
  std::visit(Overloaded{
                 [&](const event::Drop&) { s << "Drop"; },
                 [&](const event::Press&) { s << "Press"; },
                 [&](const event::Release&) { s << "Release"; },
                 [&](const event::Click& c) { s << "Click(" << int{c.count} << ')'; },
                 [&](const event::DragStart& d) { s << "DragStart(" << d.start.x << ',' << d.start.y << ')'; },
                 [&](const event::Drag& d) {
                   s << "Drag(" << d.delta.x << ',' << d.delta.y << (d.modifiers.shift ? ",shift" : "") << ')';
                 },
                 [&](const event::DragEnd& d) {
                   // The target is empty when the button is released over no control, and also
                   // when blur or cancel ends the drag.
                   s << "DragEnd(" << (d.target ? std::to_string(*d.target) : "none") << ')';
                 },
                 [&](const event::Wheel&) { s << "Wheel"; },
                 [&](const event::HoverEnter&) { s << "HoverEnter"; },
                 [&](const event::HoverMove&) { s << "HoverMove"; },
                 [&](const event::HoverLeave&) { s << "HoverLeave"; },
                 [&](const event::TooltipDue&) { s << "TooltipDue"; },
                 [&](const event::Key&) { s << "Key"; },
             },
             e.second);
  return s.str();
}

// TooltipDue counts as hover too, since it comes from the pointer resting on a control.
bool is_hover(const ControlEvent& e) {
  return std::holds_alternative<event::HoverEnter>(e) || std::holds_alternative<event::HoverMove>(e) ||
         std::holds_alternative<event::HoverLeave>(e) || std::holds_alternative<event::TooltipDue>(e);
}

// All steps append to one list that is not cleared in between, so the result shows the order of
// events across the whole sequence, but not which step caused which event.
std::vector<std::string> run(GestureRecognizer& g, const std::vector<Step>& steps, bool with_hover) {
  ControlEvents out;
  for (const Step& step : steps) {
    std::visit(Overloaded{
                   [&](const RawEvent& e) { g.handle(LAYOUT, e, out); },
                   [&](const Tick& t) { g.tick(out, t.now_ms); },
                   [&](const Cancel&) { g.cancel(out); },
               },
               step);
  }
  std::vector<std::string> texts;
  for (const auto& e : out) {
    // Filtering happens after the steps have run, so the recognizer tracks hover either way and
    // only the compared list gets shorter.
    if (with_hover || !is_hover(e.second)) {
      texts.push_back(text(e));
    }
  }
  return texts;
}

struct Case {
  const char* label;
  std::vector<Step> steps;
  std::vector<std::string> expected;
  // Rows about clicks and drags leave this false, so they need not list the hover events their
  // moves cause.
  bool with_hover = false;
};

// The click gap runs from a release to the next press: 320 - 20 = 300 ms continues the count, 520
// - 20 = 500 ms starts again at 1. The tooltip delay runs from the last movement: after a move at
// 100 nothing is due at 599, it fires at 600, and it stays quiet at 2000 until the move at 2100
// arms it again for 2600.
TEST(GestureRecognizer, EventSequences) {
  // Two different numbers show that a release must match the number of the held button, not just
  // be some other button. The forward and left releases are ignored, and the back release at 30
  // ends the press.
  const MouseButton back = MouseButton::other(3);
  const MouseButton forward = MouseButton::other(4);
  // A drag starts only beyond 3 units: 13 - 10 = 3 is still a click, 3.5 is not. The first Drag
  // covers the whole way from the press, and later ones only the way since the previous Drag.
  // Release comes before Click or DragEnd, and hover stays put during a drag, catching up after
  // DragEnd. Entering a control gives HoverEnter and HoverMove from the same move.
  const std::vector<Case> cases = {
      {"release 2 units away is a click",
       {press(10, 10, 0), release(12, 10, 50)},
       {"0 Press", "0 Release", "0 Click(1)"}},
      {"a move of exactly the threshold is no drag",
       {press(10, 10, 0), move(13, 10, 10), release(13, 10, 20)},
       {"0 Press", "0 Release", "0 Click(1)"}},
      {"3.5 units away is a drag; deltas since the previous drag event",
       {press(10, 10, 0), move(13.5f, 10, 10), move(13.5f, 4, 20, SHIFT), release(13.5f, 4, 30)},
       {"0 Press", "0 DragStart(10,10)", "0 Drag(3.5,0)", "0 Drag(0,-6,shift)", "0 Release", "0 DragEnd(0)"}},
      {"a drag ending over another control names it; over nothing, none",
       {press(10, 10, 0), move(60, 10, 10), release(60, 10, 20), press(10, 10, 30), move(10, 45, 40),
        release(10, 45, 50)},
       {"0 Press", "0 DragStart(10,10)", "0 Drag(50,0)", "0 Release", "0 DragEnd(1)", "0 Press",
        "0 DragStart(10,10)", "0 Drag(0,35)", "0 Release", "0 DragEnd(none)"}},
      {"300 ms between release and press: a double click",
       {press(10, 10, 0), release(10, 10, 20), press(10, 10, 320), release(10, 10, 340)},
       {"0 Press", "0 Release", "0 Click(1)", "0 Press", "0 Release", "0 Click(2)"}},
      {"500 ms between: two single clicks",
       {press(10, 10, 0), release(10, 10, 20), press(10, 10, 520), release(10, 10, 540)},
       {"0 Press", "0 Release", "0 Click(1)", "0 Press", "0 Release", "0 Click(1)"}},
      {"a click on another control in between restarts the count",
       {press(10, 10, 0), release(10, 10, 10), press(60, 10, 20), release(60, 10, 30), press(10, 10, 40),
        release(10, 10, 50)},
       {"0 Press", "0 Release", "0 Click(1)", "1 Press", "1 Release", "1 Click(1)", "0 Press", "0 Release",
        "0 Click(1)"}},
      {"a drag between two clicks resets the count",
       {press(10, 10, 0), release(10, 10, 10), press(10, 10, 20), move(20, 10, 30), release(20, 10, 40),
        press(10, 10, 50), release(10, 10, 60)},
       {"0 Press", "0 Release", "0 Click(1)", "0 Press", "0 DragStart(10,10)", "0 Drag(10,0)", "0 Release",
        "0 DragEnd(0)", "0 Press", "0 Release", "0 Click(1)"}},
      {"a right press never clicks or drags",
       {press(10, 10, 0, MouseButton::right()), move(30, 10, 10), release(30, 10, 20, MouseButton::right())},
       {"0 Press", "0 Release"}},
      {"only the same other button ends a held press; presses while held are ignored",
       {press(10, 10, 0, back), press(60, 10, 5), release(10, 10, 10, forward), release(10, 10, 20),
        release(10, 10, 30, back)},
       {"0 Press", "0 Release"}},
      {"a left press on no control sends nothing and cannot drag",
       {press(95, 95, 0), move(10, 10, 10), release(10, 10, 20)},
       {}},
      {"the pointer leaving during a drag sends no HoverLeave; the drag continues",
       {move(10, 10, 0), press(10, 10, 1), move(20, 10, 2), leave(3), move(30, 10, 4), release(30, 10, 5)},
       {"0 HoverEnter", "0 HoverMove", "0 Press", "0 DragStart(10,10)", "0 Drag(10,0)", "0 Drag(10,0)",
        "0 Release", "0 DragEnd(0)"},
       true},
      {"losing keyboard focus during a drag ends it with DragEnd(none)",
       {press(10, 10, 0), move(20, 10, 10), blur(20), move(30, 10, 30), release(30, 10, 40)},
       {"0 Press", "0 DragStart(10,10)", "0 Drag(10,0)", "0 DragEnd(none)"}},
      {"cancel ends a drag; the later release is ignored",
       {press(10, 10, 0), move(20, 10, 10), Cancel{}, release(20, 10, 20)},
       {"0 Press", "0 DragStart(10,10)", "0 Drag(10,0)", "0 DragEnd(none)"}},
      {"wheel during a drag goes to the control under the pointer",
       {press(10, 10, 0), move(20, 10, 10), wheel(60, 10, 20), wheel(95, 95, 25), wheel(10, 60, 30)},
       {"0 Press", "0 DragStart(10,10)", "0 Drag(10,0)", "1 Wheel"}},
      {"keys go to the control last pressed; a press on nothing drops the focus",
       {key(0), press(60, 10, 1), release(60, 10, 2), key(3), press(95, 95, 4), release(95, 95, 5), key(6)},
       {"1 Press", "1 Release", "1 Click(1)", "1 Key"}},
      {"drops reach the control under them only", {drop(10, 10, 0), drop(95, 95, 1), drop(10, 60, 2)}, {"0 Drop"}},
      {"hover follows the pointer and leaves with it",
       {move(10, 10, 0), move(11, 10, 1), move(60, 10, 2), move(95, 95, 3), move(60, 10, 4), leave(5)},
       {"0 HoverEnter", "0 HoverMove", "0 HoverMove", "0 HoverLeave", "1 HoverEnter", "1 HoverMove",
        "1 HoverLeave", "1 HoverEnter", "1 HoverMove", "1 HoverLeave"},
       true},
      {"the release of a drag moves the hover to the control under the pointer",
       {move(10, 10, 0), press(10, 10, 1), move(60, 10, 2), release(60, 10, 3)},
       {"0 HoverEnter", "0 HoverMove", "0 Press", "0 DragStart(10,10)", "0 Drag(50,0)", "0 Release",
        "0 DragEnd(1)", "0 HoverLeave", "1 HoverEnter"},
       true},
      {"the tooltip is due 500 ms after the last movement, once",
       {move(10, 10, 0), move(11, 10, 100), Tick{599}, Tick{600}, Tick{2000}, move(12, 10, 2100), Tick{2600}},
       {"0 HoverEnter", "0 HoverMove", "0 HoverMove", "0 TooltipDue", "0 HoverMove", "0 TooltipDue"},
       true},
      {"no tooltip while a button is down",
       {move(10, 10, 0), press(10, 10, 1), Tick{900}},
       {"0 HoverEnter", "0 HoverMove", "0 Press"},
       true},
  };
  for (const Case& c : cases) {
    // Each row needs its own recognizer, or click count, focus and hover would carry over from the
    // row before.
    GestureRecognizer g;
    EXPECT_EQ(run(g, c.steps, c.with_hover), c.expected) << c.label;
  }
}

TEST(GestureRecognizer, ClickCountSaturatesAt255) {
  GestureRecognizer g;
  std::vector<Step> steps;
  for (int i = 0; i < 300; ++i) {
    // Each release is 1 ms after its press and 9 ms before the next one, well inside the gap that
    // keeps the count going.
    steps.push_back(press(10, 10, i * 10.0));
    steps.push_back(release(10, 10, i * 10.0 + 1));
  }
  const std::vector<std::string> out = run(g, steps, false);
  // Each click adds three strings, Press, Release and Click, so click n counted from 0 sits at 3 *
  // n + 2. Index 254 is the 255th click, the first to reach 255. The last one is the 300th and
  // must stay at 255; a wrapping 8-bit count would show 44.
  EXPECT_EQ(out[3 * 254 + 2], "0 Click(255)");
  EXPECT_EQ(out.back(), "0 Click(255)");
}

TEST(GestureRecognizer, HiddenControlsLoseHoverAndFocusSilently) {
  // The arrays are static because the constexpr Layout refers to them and needs constant
  // addresses. CONTROLS and LAYOUT hide the file-level ones inside this test.
  static constexpr std::array<Layer, 2> PAGES{};
  static constexpr std::array<PageGroup, 1> GROUPS{{{"tabs", PAGES, {0, 0, 100, 100}}}};
  static constexpr std::array<Control, 1> CONTROLS{
      {{{0, 0, 40, 40}, "p1", nullptr, ControlKind::of(Tag::Knob), 0, ControlPage{0, 1}}}};
  static constexpr Layout LAYOUT{CONTROLS, GROUPS, {100, 100}};
  GestureRecognizer g;
  ControlEvents out;
  // The only control is on page 1, so that page must be shown before the press or the press would
  // hit nothing.
  g.set_shown_pages(LAYOUT, {1});
  g.handle(LAYOUT, RawEvent{raw::Press{{}, {5, 5}, MouseButton::left()}, 0}, out);
  g.handle(LAYOUT, RawEvent{raw::Release{{}, {5, 5}, MouseButton::left()}, 1}, out);
  // These must hold first, otherwise the nullopt checks further down would prove nothing. The
  // press and release alone set the hover, without a move.
  ASSERT_EQ(g.hovered(), 0);
  ASSERT_EQ(g.focused(), 0);
  // Drops the events of the click, so the final check sees only what follows the page change.
  out.clear();
  g.set_shown_pages(LAYOUT, {0});
  EXPECT_EQ(g.hovered(), std::nullopt);
  EXPECT_EQ(g.focused(), std::nullopt);
  // Far past the 500 ms delay, so a tooltip still pending for the hidden control would show up
  // here.
  g.tick(out, 10000);
  EXPECT_TRUE(out.empty()) << "no HoverLeave and no tooltip for a hidden control";
}

// A name of exactly one UTF-8 character gives a character key, whatever its length in bytes.
// Longer names are matched with case, so "Enter" has its own code while "enter" falls back to
// Other, as do empty and malformed names.
TEST(Key, FromName) {
  struct KeyCase {
    std::string_view name;
    // nullopt means that the name gives no key at all, as for "Shift", which differs from an
    // unrecognised key reported as Other.
    std::optional<Key> expected;
  };
  const KeyCase cases[] = {
      {"a", Key::character(U'a')},
      {"\xC3\xA9", Key::character(U'\u00E9')},              // one character, two bytes
      {"\xF0\x9F\x8E\xB9", Key::character(U'\U0001F3B9')},  // four bytes
      {"F1", Key::of(Key::Code::Other)},
      {"", Key::of(Key::Code::Other)},
      {"ab", Key::of(Key::Code::Other)},
      {"\xC3", Key::of(Key::Code::Other)},  // truncated sequence
      {"Shift", std::nullopt},
      {"CapsLock", std::nullopt},
      {"AltGraph", std::nullopt},
      {"Enter", Key::of(Key::Code::Enter)},
      {"ArrowLeft", Key::of(Key::Code::ArrowLeft)},
      {"PageDown", Key::of(Key::Code::PageDown)},
      {"enter", Key::of(Key::Code::Other)},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(Key::from_name(c.name), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ondrel
