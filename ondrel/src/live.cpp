/*
 * Feeds a meter and a scope from the editor's live data. Each widget shares a buffer with the
 * drawing object it wraps: update() writes the newest values into it and draw() just passes the
 * call on. update() compares the data's sequence number with `seen_` and returns true only if it
 * wrote something, so it has to run before draw() for new data to show.
 */
#include "ondrel/live.hpp"

#include "ondrel/base/invariant.hpp"
#include "ondrel/editor.hpp"

namespace ondrel {

namespace {

template <typename T>
typename Shared<T>::Borrow borrow(const Shared<T>& shared) {
  auto b = shared.try_borrow();
  ensure(static_cast<bool>(b), "a live widget's reading is borrowed twice");
  return b;
}

}  // namespace

LiveMeter::LiveMeter(ControlId control, const MeterStyle& style)
    : control_(control), reading_(Shared<MeterReading>::make()), meter_(reading_, style) {}

bool LiveMeter::update(EditorState& state) {
  const LiveMeterRecord* record = state.live().meter_of(control_);
  if (record == nullptr || seen_ == record->sequence) {
    return false;
  }
  seen_ = record->sequence;
  *borrow(reading_) = record->published;
  return true;
}

void LiveMeter::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  meter_.draw(pixmap, rect, transform, state);
}

const MeterReading& LiveMeter::reading() const { return *borrow(reading_); }

LiveScope::LiveScope(const ScopeStyle& style) : samples_(SampleList::make()), scope_(samples_, style) {}

bool LiveScope::update(EditorState& state) {
  const Live& live = state.live();
  if (seen_ == live.scope_sequence()) {
    return false;
  }
  seen_ = live.scope_sequence();
  const std::span<const float> window = live.scope_window();
  // The borrow is a temporary that ends with this statement, so the next borrow() of the samples
  // doesn't trip the check.
  borrow(samples_)->assign(window.begin(), window.end());
  return true;
}

void LiveScope::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  scope_.draw(pixmap, rect, transform, state);
}

const std::vector<float>& LiveScope::samples() const { return *borrow(samples_); }

}  // namespace ondrel
