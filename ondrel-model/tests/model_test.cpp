/*
 * Tests how edits reach the model's values, its event log and its undo history. Changes between
 * begin and end form a gesture, which becomes one undo step if the editor opened it and the value
 * ended up different; host input goes through Controller::handle_host and does not become
 * undoable. Log checks read from a cursor that moves forward, so each sees what was added since
 * the last. Towards the end EventLog and UndoStack are driven alone, without a model.
 */
#include "ondrel/model/model.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ondrel/model/controller.hpp"
#include "params_fixture.hpp"

namespace ondrel {
namespace {

using namespace fixture;
using K = LogEvent::Kind;

// Reading moves the cursor to the end of the log, so the next call with the same cursor returns
// only newer events.
std::vector<LogEvent> read_all(const Model& model, std::uint64_t& cursor) {
  const auto events = model.log().read(cursor);
  return {events.begin(), events.end()};
}

// One editor gesture on parameter i through the given values.
void gesture(Model& model, std::uint32_t i, std::initializer_list<float> values) {
  Edit edit(model, EditSource::Editor);
  edit.begin(i);
  for (float v : values) {
    edit.set(i, v);
  }
  edit.end(i);
}

TEST(Model, StartsAtClampedDefaults) {
  const Model model(PARAMS);
  EXPECT_EQ(model.value(MIX), 100.0f);
  EXPECT_EQ(model.value(RATIO), 1.0f);
  // Filling in the defaults is not an edit, so nothing is logged for it.
  EXPECT_EQ(model.log().size(), 0u);
  EXPECT_TRUE(model.history().steps().empty());
}

TEST(Model, GesturesLogAndRecordUndo) {
  Model model(PARAMS);
  std::uint64_t cursor = 0;

  // A drag that ends where it started: Begin and End logged, no undo step.
  gesture(model, MIX, {50, 100});
  EXPECT_EQ(read_all(model, cursor), (std::vector<LogEvent>{{K::Begin, EditSource::Editor, MIX, 0},
                                                            {K::Set, EditSource::Editor, MIX, 50},
                                                            {K::Set, EditSource::Editor, MIX, 100},
                                                            {K::End, EditSource::Editor, MIX, 0}}));
  EXPECT_TRUE(model.history().steps().empty());

  // Unchanged values log nothing; clamping and rounding happen before the comparison.
  Edit edit(model, EditSource::Editor);
  edit.set(MIX, 100);
  // 250 is clamped to 100 and 1.4 is rounded to 1, values the model already holds.
  edit.set(MIX, 250);
  edit.set(RATIO, 1.4f);
  EXPECT_TRUE(read_all(model, cursor).empty());

  // A reset at the default: Begin and End, no undo step.
  edit.reset(SPEED);
  // There is no Set between the two, because SPEED already holds its default.
  EXPECT_EQ(read_all(model, cursor).size(), 2u);
  EXPECT_TRUE(model.history().steps().empty());

  // A value set without a gesture is logged but not undoable.
  edit.set(SPEED, 10);
  EXPECT_TRUE(model.history().steps().empty());

  // A gesture opened by the host never becomes undoable, whoever closes it.
  Edit host(model, EditSource::Host);
  host.begin(SPEED);
  edit.set(SPEED, 20);
  edit.end(SPEED);
  EXPECT_TRUE(model.history().steps().empty());

  // A reset during a drag closes the drag's gesture with one change; the rest of the drag
  // records nothing.
  edit.set(MIX, 50);
  edit.begin(MIX);
  edit.set(MIX, 40);
  edit.reset(MIX);
  edit.set(MIX, 30);
  edit.end(MIX);
  ASSERT_EQ(model.history().steps().size(), 1u);
  // 50 is the value at begin and 100 the default that reset restored. The 40 in between is in the
  // log but not in the change, which keeps only the two ends.
  EXPECT_EQ(model.history().steps().back().changes, (std::vector<Change>{{MIX, 50, 100}}));
  EXPECT_EQ(model.value(MIX), 30.0f);
  EXPECT_FALSE(model.gesture(MIX).is_open());
}

TEST(Model, TenWheelStepsAreTenUndoSteps) {
  Model model(PARAMS);
  for (int i = 1; i <= 10; ++i) {
    gesture(model, SPEED, {80.0f + static_cast<float>(i)});
  }
  EXPECT_EQ(model.history().steps().size(), 10u);
  // SPEED starts at its default of 80, so the first gesture goes from 80 to 81. Gestures in a row
  // on one parameter are not merged.
  EXPECT_EQ(model.history().steps().front().changes, (std::vector<Change>{{SPEED, 80, 81}}));
}

TEST(Model, GroupedLoadIsOneStepAndUndoEmitsHistoryOnly) {
  Model model(PARAMS);
  const std::vector<float> preset{50, 100, 20, 3, 5, 1, 0};  // width and mode unchanged
  Edit(model, EditSource::Editor).group(preset);
  ASSERT_EQ(model.history().steps().size(), 1u);
  // Six of the seven values differ from the defaults. They are recorded in table order, and the
  // last parameter, already at 0, gets no change.
  EXPECT_EQ(model.history().steps().back().changes,
            (std::vector<Change>{
                {MIX, 100, 50}, {WIDTH, 50, 100}, {SPEED, 80, 20}, {TONE, 0, 3}, {RATIO, 1, 5}, {DRY, 0, 1}}));

  // Starting at the end of the log leaves out the events of the load itself.
  std::uint64_t cursor = model.log().end();
  ASSERT_TRUE(model.undo());
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    EXPECT_EQ(model.value(i), PARAMS[i].default_value()) << PARAMS[i].name();
  }
  const auto events = read_all(model, cursor);
  // Each of the six parameters gets a Begin, a Set and an End, so events[1] is the Set of the
  // first one undone.
  EXPECT_EQ(events.size(), 6u * 3u);
  for (const LogEvent& e : events) {
    EXPECT_EQ(e.source, EditSource::History);
  }
  EXPECT_EQ(events[1], (LogEvent{K::Set, EditSource::History, DRY, 0})) << "changes undone in reverse order";
  EXPECT_TRUE(model.history().steps().empty());
  EXPECT_EQ(model.history().redo_steps().size(), 1u);

  ASSERT_TRUE(model.redo());
  EXPECT_EQ(model.value(TONE), 3.0f);
  EXPECT_EQ(model.history().steps().size(), 1u) << "redo puts the step back without new undo records";
  EXPECT_TRUE(model.history().redo_steps().empty());
}

TEST(Model, HistoryLimitAndRedoClearing) {
  Model model(PARAMS);
  // The values alternate between 10 and 90 so that each gesture changes something and records a
  // step. The first goes from 80 to 10 and is the one dropped, which leaves the step from 10 to 90
  // as the oldest.
  for (int i = 0; i < 101; ++i) {
    gesture(model, SPEED, {static_cast<float>(i % 2 == 0 ? 10 : 90)});
  }
  ASSERT_EQ(model.history().steps().size(), 100u);
  EXPECT_EQ(model.history().steps().front().changes[0].before, 10.0f) << "the 101st step dropped the oldest";

  struct Case {
    const char* label;
    void (*after_undo)(Model&);
    std::size_t steps, redo;
  };
  const Case cases[] = {
      {"a new editor change clears redo", [](Model& m) { gesture(m, MIX, {1}); }, 100, 0},
      {"a host value keeps redo",
       [](Model& m) {
         Controller::handle_host(m, host::Value{MIX, 1});
       },
       99, 1},
      {"a host load clears undo and redo", [](Model& m) { Controller::handle_host(m, host::Load{}); }, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case gets its own copy with 100 steps. The undo makes that 99 and one redo step before
    // after_undo runs.
    Model m = model;
    ASSERT_TRUE(m.undo());
    c.after_undo(m);
    EXPECT_EQ(m.history().steps().size(), c.steps) << c.label;
    EXPECT_EQ(m.history().redo_steps().size(), c.redo) << c.label;
  }
}

TEST(Model, UndoAndRedoAreRefusedDuringAGestureOrWhenEmpty) {
  Model model(PARAMS);
  EXPECT_FALSE(model.undo());
  EXPECT_FALSE(model.redo());
  gesture(model, MIX, {10});
  Edit edit(model, EditSource::Editor);
  edit.begin(SPEED);
  edit.set(SPEED, 30);
  // Compared again after the refused undo, to show that it logged nothing.
  const std::uint64_t end = model.log().end();
  EXPECT_FALSE(model.undo());
  EXPECT_EQ(model.value(MIX), 10.0f);
  EXPECT_EQ(model.log().end(), end);
  edit.end(SPEED);
  EXPECT_TRUE(model.undo());
  EXPECT_TRUE(model.undo());
  // The first undo took back SPEED, the latest step, and the second took back MIX.
  EXPECT_EQ(model.value(MIX), 100.0f);
}

TEST(Model, HostLoad) {
  Model model(PARAMS);
  gesture(model, MIX, {10});
  gesture(model, SPEED, {10});
  // Leaves one step on each stack, so that the load can be seen to clear both.
  ASSERT_TRUE(model.undo());

  // An editor drag spans the load: it records only what happens after the load.
  Edit edit(model, EditSource::Editor);
  edit.begin(WIDTH);
  edit.set(WIDTH, 70);
  std::uint64_t cursor = model.log().end();
  // No parameter has index 99, so that pair is skipped and the others still apply.
  Controller::handle_host(model, host::Load{{{TONE, 2}, {99, 5}, {SPEED, std::nanf("")}, {WIDTH, 60}, {TONE, 3}}});
  EXPECT_EQ(model.value(TONE), 3.0f) << "later pairs win";
  EXPECT_EQ(model.value(SPEED), 80.0f) << "NaN ignored: default";
  EXPECT_EQ(model.value(MIX), 100.0f) << "missing: default";
  EXPECT_EQ(model.value(WIDTH), 60.0f);
  EXPECT_TRUE(model.history().steps().empty());
  EXPECT_TRUE(model.history().redo_steps().empty());
  for (const LogEvent& e : read_all(model, cursor)) {
    EXPECT_EQ(e.source, EditSource::Host);
    // The load writes plain Set events, even for WIDTH, whose drag is still open.
    EXPECT_EQ(e.kind, K::Set);
  }
  edit.set(WIDTH, 80);
  edit.end(WIDTH);
  ASSERT_EQ(model.history().steps().size(), 1u);
  // The step starts at the loaded 60, not at the 50 from before the drag, so undoing it returns to
  // the loaded state.
  EXPECT_EQ(model.history().steps().back().changes, (std::vector<Change>{{WIDTH, 60, 80}}));

  // Single host values: clamped, never undoable; NaN dropped.
  Controller::handle_host(model, host::Value{MIX, 150});
  Controller::handle_host(model, host::Value{SPEED, std::nanf("")});
  EXPECT_EQ(model.value(MIX), 100.0f);
  EXPECT_EQ(model.value(SPEED), 80.0f);
  Controller::handle_host(model, host::Value{MIX, 5});
  EXPECT_EQ(model.value(MIX), 5.0f);
  EXPECT_EQ(model.history().steps().size(), 1u);
}

TEST(EventLog, ReadAndCompact) {
  // Events 3..12: ten events, base 3.
  EventLog log;
  // Each event's param equals its position in the log, so front().param tells where a read began.
  for (std::uint32_t i = 0; i < 13; ++i) {
    log.append(LogEvent{K::Set, EditSource::Editor, i, 0});
  }
  const std::uint64_t first_three[] = {3};
  log.compact(first_three);
  ASSERT_EQ(log.base(), 3u);
  ASSERT_EQ(log.size(), 10u);

  std::uint64_t stale = 1;
  const auto from_base = log.read(stale);
  ASSERT_EQ(from_base.size(), 10u);
  EXPECT_EQ(from_base.front().param, 3u) << "a cursor older than base reads from base";
  EXPECT_EQ(stale, 13u);
  EXPECT_TRUE(log.read(stale).empty());
  // A cursor beyond the end is pulled back to the end; otherwise it would miss the events up to
  // 50.
  std::uint64_t ahead = 50;
  EXPECT_TRUE(log.read(ahead).empty());
  EXPECT_EQ(ahead, 13u);

  const std::uint64_t cursors[] = {9, 5};
  // The slowest cursor decides: events from 5 on stay, because one reader has not seen them yet.
  log.compact(cursors);
  EXPECT_EQ(log.base(), 5u);
  EXPECT_EQ(log.size(), 8u);
  std::uint64_t from5 = 5;
  EXPECT_EQ(log.read(from5).front().param, 5u);

  log.compact({});
  EXPECT_EQ(log.base(), 5u) << "no cursors: nothing dropped";
  // Positions past the end drop everything, but base stops at the end, 13, and does not jump to
  // 100.
  const std::uint64_t past_end[] = {100};
  log.compact(past_end);
  EXPECT_EQ(log.base(), 13u);
  EXPECT_EQ(log.size(), 0u);
}

TEST(UndoStack, GroupsDoNotNestAndEmptyGroupsVanish) {
  UndoStack stack;
  stack.begin_group();
  stack.record({0, 1, 2});
  stack.begin_group();
  stack.record({1, 1, 2});
  // Closes the only group, since the second begin_group joined the open one. The next end_group
  // finds no group and does nothing.
  stack.end_group();
  stack.end_group();
  ASSERT_EQ(stack.steps().size(), 1u);
  EXPECT_EQ(stack.steps()[0].changes.size(), 2u);
  stack.begin_group();
  stack.end_group();
  EXPECT_EQ(stack.steps().size(), 1u);
}

TEST(ModelDeathTest, IndexOutOfRangeAborts) {
  Model model(PARAMS);
  // Valid indexes run from 0 to COUNT - 1, so COUNT is the first bad one.
  EXPECT_DEATH(Edit(model, EditSource::Editor).set(COUNT, 1), "parameter index out of range");
}

}  // namespace
}  // namespace ondrel
