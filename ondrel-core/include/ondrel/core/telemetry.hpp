#pragma once
// The editor-side digest of the engine's telemetry: meter ballistics, scope triggering, the
// engine's values and display frame. The audio side only publishes raw peaks and sample
// blocks; all smoothing and triggering happen here, once per editor timer tick, so the audio
// thread does no display work. Main thread only; the only data from the audio thread comes
// through the wait-free TelemetryReader.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ondrel/bridge/telemetry.hpp"
#include "ondrel/core/color.hpp"
#include "ondrel/core/layout.hpp"

namespace ondrel {

// The look and ballistics of a level meter.
struct MeterStyle {
  struct Stop {
    float db;
    Rgba8 colour;
  };
  Rgba8 background{20, 18, 19, 255};
  double hold_ms = 1500.0;  // how long a peak stays before it falls
  float floor_db = -48.0f;
  float ceiling_db = 6.0f;
  float gap = 1.0f;  // logical units between segments and columns
  std::array<Stop, 3> zones{
      {{-18.0f, {47, 196, 75, 255}}, {-6.0f, {242, 165, 26, 255}}, {0.0f, {226, 38, 46, 255}}}};
  float unlit = 0.18f;  // how much of the zone colour an unlit segment shows
  float release_db_per_s = 24.0f;
  float fall_db_per_s = 24.0f;
  std::uint16_t segments = 27;
};

struct ScopeStyle {
  struct Baseline {
    Rgba8 colour;
    float width;
  };
  std::optional<Baseline> baseline;
  Rgba8 trace{226, 38, 46, 255};
  float range = 1.0f;           // amplitude shown at half the rect's height
  float trigger_level = 0.01f;  // the dip below zero that arms the trigger
  float trace_width = 1.0f;
};

// What a meter shows: per channel a bar and a peak-hold level in dB (-inf: nothing lit).
struct MeterReading {
  static constexpr float SILENT = -std::numeric_limits<float>::infinity();

  std::uint8_t channels = 0;  // 0-2
  std::array<float, 2> bar_db{SILENT, SILENT};
  std::array<float, 2> peak_db{SILENT, SILENT};

  bool operator==(const MeterReading&) const = default;
};

// Meter ballistics: instant attack, linear release in dB per second, peak hold then fall.
class Ballistics {
 public:
  // Feeds the peak amplitudes of `channels` channels (linear, 0 = silence) at `now_ms`;
  // true when the reading changed visibly (channels appeared, or a level moved by 0.05 dB).
  bool update(std::size_t channels, std::array<float, 2> amplitudes, const MeterStyle& style, double now_ms);

  const MeterReading& reading() const noexcept { return reading_; }

 private:
  std::optional<double> last_ms_;
  MeterReading reading_;
  std::array<double, 2> peak_ms_{};  // when each peak was last raised
};

// The start of a `window`-sample display window in `samples`: the most recent rising zero
// crossing that followed a dip below -level, or the newest window when there is none.
std::size_t trigger(std::span<const float> samples, std::size_t window, float level) noexcept;

// One meter control's digest.
struct LiveMeterRecord {
  std::optional<std::uint8_t> engine_slot;  // none: the telemetry peaks; else engine pair 0-3
  Ballistics ballistics;
  MeterReading published;
  std::uint64_t sequence = 0;  // increments whenever `published` changes
  ControlId control = 0;
};

// The telemetry digest owned by the editor state and read by the display widgets.
class Live {
 public:
  static constexpr std::size_t SCOPE_WINDOW = 1024;  // scope samples shown

  // One meter record per Meter control of `layout`, in layout order.
  explicit Live(const Layout& layout);

  // The once-per-tick update, in this order: scope capture, engine values, display frame,
  // peaks, meters.
  void update(TelemetryReader& reader, double now_ms);

  // The scope window (SCOPE_WINDOW samples once the first block arrived) and its change counter.
  std::span<const float> scope_window() const noexcept { return window_; }
  std::uint64_t scope_sequence() const noexcept { return window_sequence_; }
  std::uint64_t captures() const noexcept { return captures_; }
  double capture_interval_ms = 0.0;  // 0: capture on every tick
  ScopeStyle scope_style;
  MeterStyle meter_style;

  std::span<LiveMeterRecord> meters() noexcept { return meters_; }
  std::span<const LiveMeterRecord> meters() const noexcept { return meters_; }
  const LiveMeterRecord* meter_of(ControlId control) const noexcept;

  // Engine meter pairs 0-3 taken at the last update.
  const std::array<std::pair<float, float>, 4>& engine_peaks() const noexcept { return engine_peaks_; }
  const std::array<float, 16>& engine_values() const noexcept { return engine_values_; }
  std::uint64_t engine_values_sequence() const noexcept { return engine_values_sequence_; }
  // The engine's display frame (product widgets read it) and its change counter.
  std::span<const float> frame() const noexcept { return frame_; }
  std::uint64_t frame_sequence() const noexcept { return frame_sequence_; }

 private:
  std::optional<double> last_capture_ms_;
  std::vector<float> capture_;  // SCOPE_SAMPLES, allocated once
  std::vector<float> window_;
  std::uint64_t captures_ = 0;
  std::uint64_t window_sequence_ = 0;
  std::vector<LiveMeterRecord> meters_;
  std::array<std::pair<float, float>, 4> engine_peaks_{};
  std::array<float, 16> engine_values_{};
  std::uint64_t engine_values_sequence_ = 0;
  std::vector<float> frame_;
  std::uint64_t frame_sequence_ = 0;
};

}  // namespace ondrel
