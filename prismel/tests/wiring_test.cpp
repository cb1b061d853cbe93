/*
 * Runs the editor state and the engine end of one real bridge against each other, without a window
 * or an audio thread. Raw mouse events pass through gesture recognition to the control bindings,
 * which change the model; the flush then sends messages that the tests drain at the engine end.
 * Host changes and loads take the opposite way and must not come back as messages. The remaining
 * tests check what each binding displays, which widget draws the display control, and that a
 * binding of the wrong kind stops the editor.
 */
#include "prismel/wiring.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ondrel/core/gesture.hpp"
#include "prismel/display.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/params.hpp"

namespace prismel {
namespace {

using ondrel::Message;

// The editor state over a real bridge; the engine end stands in for the audio thread.
struct Instance {
  Instance() : Instance(ondrel::bridge_with_frame(default_values(), PARAM_COUNT, 1024, 326)) {}
  // Both ends must come from the same bridge, or nothing sent by one would reach the other. Each
  // is moved out of its own member of `ends`, so the two moves don't disturb each other.
  explicit Instance(ondrel::BridgeEnds ends) : engine(std::move(ends.engine)), editor(state(std::move(ends.ui))) {}

  // What the engine side receives, drained as the audio thread would.
  std::vector<Message> drain() {
    // Draining also empties the queue: a second call returns only what was sent since the first.
    std::vector<Message> messages;
    engine.drain([&](const Message& m) { messages.push_back(m); });
    return messages;
  }

  // Feeds raw events through gesture recognition to the bindings, as the editor view does.
  void input(std::initializer_list<ondrel::RawKind> events) {
    // The clock starts over on every call and advances by 10 per event, so the first event is
    // stamped 1010. The recognizer, in contrast, keeps its state between calls.
    double t = 1000;
    for (const ondrel::RawKind& kind : events) {
      ondrel::ControlEvents out;
      recognizer.handle(faceplate::LAYOUT, ondrel::RawEvent{kind, t += 10}, out);
      // One raw event can yield several control events. Each is applied and flushed before the
      // next, so messages reach the engine in the order of the gestures.
      for (const auto& [control, event] : out) {
        editor.controller().handle_control(editor.model(), control, event);
        editor.flush_engine();
      }
    }
  }

  ondrel::EngineEnd engine;
  ondrel::EditorState editor;
  ondrel::GestureRecognizer recognizer;
};

ondrel::RawKind press(float x, float y) { return ondrel::raw::Press{{}, {x, y}, ondrel::MouseButton::left()}; }
ondrel::RawKind release(float x, float y) { return ondrel::raw::Release{{}, {x, y}, ondrel::MouseButton::left()}; }
ondrel::RawKind move(float x, float y) { return ondrel::raw::Move{{}, {x, y}}; }

TEST(Wiring, AKnobDragTravelsToTheEngineAsOneUndoStep) {
  Instance p;
  // Mix starts at 100 %: drag its knob down by 100 units (half the travel) in two moves.
  p.input({move(112, 138), press(112, 138), move(112, 148), move(112, 238), release(112, 238)});
  // The first move comes before the press and sends nothing. From the press at y = 138, the move
  // to 148 is 10 units and takes off 5 %, giving 95; the move to 238 is 100 units in total and
  // gives 50.
  EXPECT_EQ(p.drain(), (std::vector<Message>{Message::gesture_begin(MIX), Message::param_value(MIX, 95),
                                             Message::param_value(MIX, 50), Message::gesture_end(MIX)}));
  EXPECT_EQ(p.engine.value(MIX), 50.0f);
  EXPECT_EQ(p.editor.model().history().steps().size(), 1u);
  EXPECT_TRUE(p.editor.take_flush_requested());

  ASSERT_TRUE(p.editor.undo());
  // Undo reaches the engine as a complete edit of its own, with begin and end around the restored
  // value.
  EXPECT_EQ(p.drain(), (std::vector<Message>{Message::gesture_begin(MIX), Message::param_value(MIX, 100),
                                             Message::gesture_end(MIX)}));
}

TEST(Wiring, HostChangesAreNeverEchoed) {
  Instance p;
  p.engine.publish_host(WIDTH, 120);
  p.engine.publish_host(GRID, 2);
  EXPECT_EQ(p.editor.pump(), 2u);
  EXPECT_EQ(p.editor.model().value(WIDTH), 120.0f);
  EXPECT_TRUE(p.drain().empty());
  EXPECT_TRUE(p.editor.model().history().steps().empty());

  // Names only two parameters; the engine must still receive a value for every one.
  p.editor.handle_host(ondrel::host::Load{{{MIX, 25}, {SPEED, 10}}});
  EXPECT_TRUE(p.drain().empty()) << "a load reaches the engine as a value set, not as messages";
  std::vector<std::pair<std::size_t, float>> applied;
  ASSERT_TRUE(p.engine.take_load([&](std::size_t i, float v) { applied.emplace_back(i, v); }));
  // Must stop the test on a mismatch, since the lines below index into the vector. They also rely
  // on take_load visiting the parameters in index order, so that applied[MIX] is the entry for
  // MIX.
  ASSERT_EQ(applied.size(), PARAM_COUNT);
  EXPECT_EQ(applied[MIX].second, 25.0f);
  EXPECT_EQ(applied[WIDTH].second, 50.0f) << "not in the load: back to its default";
  EXPECT_TRUE(p.editor.take_flush_requested());
}

TEST(Wiring, ChoiceButtonsActAsRadioGroups) {
  Instance p;
  // Reads the displayed value of each button in a group: 1 is lit, 0 is dark. Two steps mark a
  // control with just those two states.
  const auto lit = [&](std::initializer_list<ondrel::ControlId> controls) {
    std::vector<float> values;
    for (ondrel::ControlId c : controls) {
      const ondrel::ControlState s = p.editor.controller().binding(c).display(p.editor.model());
      EXPECT_EQ(s.steps, 2);
      values.push_back(s.value);
    }
    return values;
  };
  EXPECT_EQ(lit({11, 12, 13}), (std::vector<float>{0, 1, 0})) << "Grid starts at IRR";
  EXPECT_EQ(lit({1, 2}), (std::vector<float>{1, 0})) << "Mode starts at Mono";

  p.input({press(646, 258), release(646, 258)});  // grid_tet
  EXPECT_EQ(p.editor.model().value(GRID), GRID_TET);
  EXPECT_EQ(lit({11, 12, 13}), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(p.editor.model().history().steps().size(), 1u);
  // Throws away the messages of the first press, so that the next drain shows the second press
  // alone.
  p.drain();

  // Pressing the lit button again opens and closes an edit but changes nothing.
  p.input({press(646, 258), release(646, 258)});
  EXPECT_EQ(p.drain(), (std::vector<Message>{Message::gesture_begin(GRID), Message::gesture_end(GRID)}));
  EXPECT_EQ(p.editor.model().history().steps().size(), 1u);

  p.input({press(108, 258), release(108, 258)});  // stereo
  EXPECT_EQ(lit({1, 2}), (std::vector<float>{0, 1}));
}

TEST(Wiring, EveryControlShowsItsParameter) {
  // What a control must report: the parameters it is bound to, its number of steps (0 for
  // continuous knobs), and the origin its display starts from. Buttons of one radio group share a
  // parameter, as 11, 12 and 13 share GRID; only Tone has its origin in the middle, at 0.5.
  struct Case {
    ondrel::ControlId control;
    std::vector<std::uint32_t> params;
    std::uint16_t steps;
    float origin;
  };
  const Case cases[] = {
      {0, {MIX}, 0, 0},          {1, {MODE}, 2, 0},         {2, {MODE}, 2, 0},       {3, {DRY_CUT}, 2, 0},
      {4, {A_AMOUNT}, 0, 0},     {5, {A_MULTIPLIER}, 8, 0}, {6, {A_DIVISOR}, 8, 0},  {7, {B_AMOUNT}, 0, 0},
      {8, {B_MULTIPLIER}, 8, 0}, {9, {B_DIVISOR}, 8, 0},    {10, {}, 0, 0},          {11, {GRID}, 2, 0},
      {12, {GRID}, 2, 0},        {13, {GRID}, 2, 0},        {14, {RESONANCE}, 0, 0}, {15, {FOCUS}, 0, 0},
      {16, {WIDTH}, 0, 0},       {17, {SPEED}, 0, 0},       {18, {TONE}, 0, 0.5f},   {19, {THRESHOLD}, 0, 0},
  };
  Instance p;
  ASSERT_EQ(p.editor.controller().size(), faceplate::CONTROLS.size());
  for (const Case& c : cases) {
    const ondrel::Binding& b = p.editor.controller().binding(c.control);
    EXPECT_EQ(std::vector<std::uint32_t>(b.params().begin(), b.params().end()), c.params) << c.control;
    const ondrel::ControlState s = b.display(p.editor.model());
    EXPECT_EQ(s.steps, c.steps) << c.control;
    EXPECT_EQ(s.origin, c.origin) << c.control;
  }
  EXPECT_EQ(p.editor.describe(16), "Width  50 cents");
  // Control 10 is bound to no parameter, so there is nothing to describe.
  EXPECT_EQ(p.editor.describe(10), std::nullopt);
  EXPECT_TRUE(p.editor.ui_state().empty()) << "no page groups and no preset yet";
}

TEST(Wiring, TheDisplayControlIsDrawnByTheSpectralDisplay) {
  Instance p;
  ASSERT_EQ(p.editor.widget_factories().size(), 1u);
  const ondrel::WidgetFactory* factory = p.editor.widget_factory(faceplate::DISPLAY_CONTROL);
  ASSERT_NE(factory, nullptr);
  const std::unique_ptr<ondrel::EditorWidget> widget = (*factory)(p.editor);
  EXPECT_NE(dynamic_cast<ScopeDisplay*>(widget.get()), nullptr);
  // The first widget is still alive here, so equal addresses could only mean that the factory
  // handed out the same object twice.
  EXPECT_NE((*factory)(p.editor).get(), widget.get()) << "each editor view gets its own display";
}

TEST(WiringDeathTest, AKnobBindingOnAButtonStopsTheEditor) {
  // The statement runs in a child process, so its abort doesn't end the test run. The expected
  // text is matched as a regular expression against the child's error output.
  EXPECT_DEATH(
      {
        auto b = bindings();
        b[1] = std::make_unique<ondrel::ParamKnob>(MIX);
        ondrel::EditorState(faceplate::LAYOUT, PARAMS, std::move(b),
                            std::move(ondrel::bridge_with_frame(default_values(), PARAM_COUNT, 16, 4).ui));
      },
      "control \"button.mono\" is a button but is bound with ParamKnob, which drives knobs. Use the button's own "
      "binding");
}

}  // namespace
}  // namespace prismel
