#pragma once
// The drawing widgets of Meter and Scope controls. They draw what their shared reading or
// sample list holds; the editor's live widgets copy the telemetry digest (telemetry.hpp) into
// those shared objects when it changes, so drawing never touches the digest or the audio side.
//
// Main thread only. Levels and samples come from the audio thread and may be anything: NaN and
// infinite values draw as silence or as the clamped extreme, never abort. The styles are
// constant wiring: a scope range that is NaN or negative is an invariant failure.

#include <vector>

#include "ondrel/base/shared.hpp"
#include "ondrel/core/telemetry.hpp"
#include "ondrel/core/widget.hpp"

namespace ondrel {

// The samples a scope shows, shared with the widget that feeds it.
using SampleList = Shared<std::vector<float>>;

// A segmented stereo level meter with peak hold: two columns of `segments` segments from the
// floor (bottom) to the ceiling; a segment is lit below the bar and where the peak-hold level
// falls; unlit segments show a faint zone colour. A mono reading lights both columns alike.
class Meter final : public Widget {
 public:
  explicit Meter(Shared<MeterReading> reading, const MeterStyle& style = {});
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

  const Shared<MeterReading>& reading() const noexcept { return reading_; }
  const MeterStyle& style() const noexcept { return style_; }

 private:
  Shared<MeterReading> reading_;
  MeterStyle style_;
};

// An oscilloscope trace across the rect, `range` at half its height; with no samples a flat
// line through the centre.
class Scope final : public Widget {
 public:
  explicit Scope(SampleList samples, const ScopeStyle& style = {});
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

  const SampleList& samples() const noexcept { return samples_; }
  const ScopeStyle& style() const noexcept { return style_; }

 private:
  SampleList samples_;
  ScopeStyle style_;
};

}  // namespace ondrel
