#pragma once
// Undo history: steps of parameter changes, oldest first, at most 100 kept; a redo list; and
// an optional open group that collects the changes of a multi-parameter operation (a preset
// load) into one step. Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace ondrel {

struct Change {
  std::uint32_t param = 0;
  float before = 0.0f;
  float after = 0.0f;

  bool operator==(const Change&) const = default;
};

// The changes of one undoable action, in the order they happened.
struct UndoStep {
  std::vector<Change> changes;

  bool operator==(const UndoStep&) const = default;
};

class UndoStack {
 public:
  static constexpr std::size_t LIMIT = 100;

  // Appends a step and clears redo; the oldest steps beyond the limit are dropped.
  void push(UndoStep step);
  // Opens a group; an open group simply continues (groups do not nest).
  void begin_group();
  // Closes the open group: a group with changes becomes one step, an empty one vanishes.
  void end_group();
  // Records one finished change: into the open group, or as a step of its own.
  void record(const Change& change);
  // Forgets all steps and redo steps; an open group is left alone.
  void clear();

  bool has_open_group() const noexcept { return group_.has_value(); }
  const std::deque<UndoStep>& steps() const noexcept { return steps_; }
  const std::vector<UndoStep>& redo_steps() const noexcept { return redo_; }

  // Moves the newest step to redo; none when there are no steps.
  std::optional<UndoStep> take_for_undo();
  // Moves the most recently undone step back to the steps, leaving the rest of redo and the
  // limit alone; none when redo is empty.
  std::optional<UndoStep> take_for_redo();

 private:
  std::deque<UndoStep> steps_;
  std::vector<UndoStep> redo_;
  std::optional<UndoStep> group_;
};

}  // namespace ondrel
