#pragma once
// The editor widgets of Meter and Scope controls: each keeps a drawing widget (Meter, Scope)
// and the reading or sample list it shares with it, and copies the editor state's telemetry
// digest into that shared object when the digest moved on. What the audio side sent is
// therefore only read here, once per tick, and drawing never touches the digest.
//
// Main thread only.

#include "ondrel/core/telemetry_widgets.hpp"
#include "ondrel/widget.hpp"

namespace ondrel {

class LiveMeter final : public EditorWidget {
 public:
  LiveMeter(ControlId control, const MeterStyle& style);

  // Changed when the control's meter record published a new reading since the last update.
  bool update(EditorState& state) override;
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

  const MeterReading& reading() const;

 private:
  ControlId control_;
  Shared<MeterReading> reading_;
  Meter meter_;
  std::optional<std::uint64_t> seen_;
};

class LiveScope final : public EditorWidget {
 public:
  explicit LiveScope(const ScopeStyle& style);

  // Changed when the digest's display window moved on since the last update.
  bool update(EditorState& state) override;
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

  const std::vector<float>& samples() const;

 private:
  SampleList samples_;
  Scope scope_;
  std::optional<std::uint64_t> seen_;
};

}  // namespace ondrel
