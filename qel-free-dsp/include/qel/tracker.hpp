#pragma once
// Partial tracker: follows one partial of the input in the time domain. A narrow resonator
// centred on the partial isolates it; its upward zero crossings are located to a fraction of
// a sample (cubic_root), and the time of four periods gives a frequency measurement. The
// resonator is re-centred on the tracked frequency every 32 samples of the caller's clock, so
// the tracker follows glides; a measurement further than half a bandwidth from the tracked
// frequency is refused, so octave errors and noise crossings do not move it.
//
// Threads: owned and driven by one thread (the audio thread); no internal synchronisation.
// Allocation: none, ever; a small value type, safe to copy and to keep in arrays.
// Units: Hz for frequencies, samples of the caller's clock for times.
// Precision: double throughout.

#include <cstdint>

#include "qel/resonator.hpp"

namespace qel {

// The resonator is re-centred on the tracked frequency whenever the caller's clock is a
// multiple of this many samples.
inline constexpr std::uint64_t RETUNE_PERIOD = 32;

// The zero between t = 0 and t = 1 of the cubic through (−1, y_m1), (0, y0), (1, y1),
// (2, y2): the straight-line estimate refined by up to three Newton steps, each clamped to
// [0, 1]. The caller guarantees y0 < 0 ≤ y1.
double cubic_root(double y_m1, double y0, double y1, double y2) noexcept;

// is_upward_crossing (written once for scalars and vectors).
#include "qel/tracker_crossing.inl"

// The comparisons of one tracker, for is_upward_crossing.
// Truth values as the bits 0 and 1, which `&` combines without a warning about bools.
struct ScalarCompare {
  static unsigned greater(double a, double b) noexcept { return a > b ? 1u : 0u; }
  static unsigned less(double a, double b) noexcept { return a < b ? 1u : 0u; }
  static unsigned at_least(double a, double b) noexcept { return a >= b ? 1u : 0u; }
};

class PartialTracker {
 public:
  // Idle tracker; its filter sits at min(1000, 0.45·sample_rate) Hz with damping 1.
  // Invariant failure when 0.45·sample_rate < 1.
  explicit PartialTracker(double sample_rate);

  // Activates the tracker on a partial at `frequency` Hz with filter damping `k`: clears the
  // filter, the history, the envelope, the measurements and the jitter; `tracked` and
  // `anchor` become `frequency`. Calls tan (filter retune).
  void start(double frequency, double k);

  // Re-anchors an active tracker on `frequency`: retunes the filter (damping unchanged) and
  // restarts the crossing count, so the next measurement needs five new crossings. History,
  // envelope, measurements and jitter are kept. Calls tan.
  void snap(double frequency);

  // The per-sample step, for an active tracker only, on the analysis sample `x`; `clock` is
  // the caller's sample counter for this sample (it sets the 32-sample retune grid and the
  // crossing times). Calls tan only when clock is a multiple of 32.
  void tick(double x, std::uint64_t clock) noexcept;

  // Sets the filter damping (1/Q) between frames; coefficients recomputed, states kept.
  void set_damping(double k) noexcept { filter_.set_damping(k); }
  void set_anchor(double frequency) noexcept { anchor_ = frequency; }
  void deactivate() noexcept { active_ = false; }

  // Active, strong, at least 6 crossings since the last start or snap, and jitter below
  // 3·10⁵·max(1, tracked/880)²: the tracked frequency can be followed.
  bool is_reliable() const noexcept;

  bool is_active() const noexcept { return active_; }
  // The filter's oscillation exceeds half its own 50 ms envelope (updated per tick).
  bool is_strong() const noexcept { return strong_; }
  double tracked() const noexcept { return tracked_; }          // Hz: the frequency being followed
  double anchor() const noexcept { return anchor_; }            // Hz: last matched spectral peak
  double latest_measurement() const noexcept { return f1_; }    // Hz, 0 when none yet
  double previous_measurement() const noexcept { return f2_; }  // Hz, 0 when none yet
  // Smoothed second difference of the measurements in cents, weighted by f² (0 when steady).
  double jitter() const noexcept { return jitter_; }
  double envelope() const noexcept { return envelope_; }  // smoothed oscillation amplitude
  std::uint32_t crossing_count() const noexcept { return crossing_count_; }
  double sample_rate() const noexcept { return sample_rate_; }
  const Resonator& filter() const noexcept { return filter_; }

 private:
  static constexpr unsigned CROSSING_RING = 5;

  double f1_ = 0.0;
  double f2_ = 0.0;
  double sample_rate_;
  Resonator filter_;
  double crossings_[CROSSING_RING] = {};
  double tracked_ = 1000.0;
  double y3_ = 0.0;  // band-pass history, oldest first
  double y2_ = 0.0;
  double y1_ = 0.0;
  double anchor_ = 1000.0;
  double envelope_ = 0.0;
  double envelope_coef_;  // 1 − exp(−1/(0.05·sample_rate)): 50 ms time constant
  double jitter_ = 0.0;
  std::uint32_t crossing_count_ = 0;
  bool active_ = false;
  bool strong_ = false;
};

}  // namespace qel
