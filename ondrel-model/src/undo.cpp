/*
 * Moves steps between an undo and a redo stack, and gathers the changes recorded while a group is
 * open into one step.
 */
#include "ondrel/model/undo.hpp"

#include <utility>

namespace ondrel {

void UndoStack::push(UndoStep step) {
  redo_.clear();
  steps_.push_back(std::move(step));
  // Drops the oldest steps first, so the latest LIMIT steps stay undoable.
  while (steps_.size() > LIMIT) {
    steps_.pop_front();
  }
}

void UndoStack::begin_group() {
  if (!group_) {
    group_.emplace();
  }
}

void UndoStack::end_group() {
  if (!group_) {
    return;
  }
  UndoStep step = std::move(*group_);
  group_.reset();
  if (!step.changes.empty()) {
    push(std::move(step));
  }
}

void UndoStack::record(const Change& change) {
  if (group_) {
    group_->changes.push_back(change);
  } else {
    push(UndoStep{{change}});
  }
}

void UndoStack::clear() {
  steps_.clear();
  redo_.clear();
}

std::optional<UndoStep> UndoStack::take_for_undo() {
  if (steps_.empty()) {
    return std::nullopt;
  }
  UndoStep step = std::move(steps_.back());
  steps_.pop_back();
  redo_.push_back(step);
  return step;
}

std::optional<UndoStep> UndoStack::take_for_redo() {
  if (redo_.empty()) {
    return std::nullopt;
  }
  UndoStep step = std::move(redo_.back());
  redo_.pop_back();
  // Goes around push, which would clear the redo steps still waiting.
  steps_.push_back(step);
  return step;
}

}  // namespace ondrel
