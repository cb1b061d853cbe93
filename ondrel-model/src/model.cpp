/*
 * Holds the current parameter values and applies edits to them. Changes go through Edit, which
 * clamps, stores and logs a value only when its bits differ. A gesture remembers the value it
 * started from, and closing it turns the whole movement into at most one history entry. Undo and
 * redo replay stored changes through the same Edit path under the History source, which is never
 * recorded again.
 */
#include "ondrel/model/model.hpp"

#include <algorithm>
#include <bit>

#include "ondrel/base/invariant.hpp"

namespace ondrel {

namespace {

// Comparing bits lets a NaN equal itself and tells 0 from -0, which == would not.
bool same_bits(float a, float b) noexcept {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

}  // namespace

Model::Model(std::span<const ParamSpec> specs) : specs_(specs), gestures_(specs.size()) {
  values_.reserve(specs.size());
  for (const ParamSpec& spec : specs) {
    values_.push_back(spec.clamp(spec.default_value()));
  }
}

std::uint32_t Model::checked(std::uint32_t i) const noexcept {
  ensure(i < values_.size(), "parameter index out of range");
  return i;
}

const ParamSpec& Model::spec(std::uint32_t i) const noexcept { return specs_[checked(i)]; }
float Model::value(std::uint32_t i) const noexcept { return values_[checked(i)]; }
const GestureSlot& Model::gesture(std::uint32_t i) const noexcept { return gestures_[checked(i)]; }

bool Model::any_gesture_open() const noexcept {
  return std::any_of(gestures_.begin(), gestures_.end(), [](const GestureSlot& g) { return g.is_open(); });
}

// Called after a host load, so a drag still in progress records its change from the loaded value
// and not from one that the load replaced.
void Model::restart_open_gestures() noexcept {
  for (std::size_t i = 0; i < gestures_.size(); ++i) {
    if (gestures_[i].is_open()) {
      gestures_[i].start = values_[i];
    }
  }
}

void Model::replay(std::uint32_t i, float value) {
  Edit edit(*this, EditSource::History);
  edit.begin(i);
  edit.set(i, value);
  edit.end(i);
}

bool Model::undo() {
  // With a gesture open, begin in replay would do nothing and end would close the user's gesture
  // and record it in the middle of the undo.
  if (any_gesture_open()) {
    return false;
  }
  const std::optional<UndoStep> step = history_.take_for_undo();
  if (!step) {
    return false;
  }
  // Newest first matters when a step holds the same parameter twice: for 0 to 1 and then 1 to 2,
  // going backwards sets 1, then 0.
  for (auto it = step->changes.rbegin(); it != step->changes.rend(); ++it) {
    replay(it->param, it->before);
  }
  return true;
}

bool Model::redo() {
  if (any_gesture_open()) {
    return false;
  }
  const std::optional<UndoStep> step = history_.take_for_redo();
  if (!step) {
    return false;
  }
  for (const Change& change : step->changes) {
    replay(change.param, change.after);
  }
  return true;
}

void Edit::begin(std::uint32_t i) {
  GestureSlot& slot = model_.gestures_[model_.checked(i)];
  // Gestures do not nest: a second begin keeps the first start and owner, and the first end closes
  // the gesture.
  if (slot.is_open()) {
    return;
  }
  slot.start = model_.values_[i];
  slot.owner = source_;
  model_.log_event(LogEvent::Kind::Begin, source_, i);
}

void Edit::set(std::uint32_t i, float value) {
  const float clamped = model_.spec(i).clamp(value);
  float& current = model_.values_[i];
  // An unchanged value leaves no log event, so repeated sets at a range end stay silent.
  if (same_bits(clamped, current)) {
    return;
  }
  current = clamped;
  model_.log_event(LogEvent::Kind::Set, source_, i, clamped);
}

void Edit::set_normalized(std::uint32_t i, float position) { set(i, model_.spec(i).denormalize(position)); }

void Edit::end(std::uint32_t i) {
  GestureSlot& slot = model_.gestures_[model_.checked(i)];
  const std::optional<EditSource> owner = slot.owner;
  const float start = slot.start;
  // The slot is closed before anything else, so a second end finds no owner and does nothing.
  slot.owner.reset();
  if (!owner) {
    return;
  }
  model_.log_event(LogEvent::Kind::End, source_, i);
  const float current = model_.values_[i];
  // Only the user's own gestures are undoable; host and history gestures never are.
  if (*owner == EditSource::Editor && !same_bits(current, start)) {
    // A drag from 0.2 through 0.5 to 0.8 becomes one change, 0.2 to 0.8.
    model_.history_.record(Change{i, start, current});
  }
}

void Edit::reset(std::uint32_t i) {
  begin(i);
  const ParamSpec& spec = model_.spec(i);
  set(i, spec.clamp(spec.default_value()));
  end(i);
}

// Values are matched by index, and a shorter list leaves the remaining parameters alone.
// Parameters that already hold their value get no gesture.
void Edit::group(std::span<const float> values) {
  ensure(values.size() <= model_.size(), "more values than parameters");
  model_.history_.begin_group();
  for (std::uint32_t i = 0; i < values.size(); ++i) {
    if (!same_bits(values[i], model_.values_[i])) {
      begin(i);
      set(i, values[i]);
      end(i);
    }
  }
  model_.history_.end_group();
}

}  // namespace ondrel
