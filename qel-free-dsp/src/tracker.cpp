/*
 * Follows the frequency of one partial by passing each sample through a resonator tuned near it
 * and timing the upward zero crossings of the output. Interpolated crossing times go into a ring,
 * and the span of four periods gives a frequency that is periodically fed back to the filter.
 * Crossing times derive from `clock`, so it must advance by one per tick.
 */
#include "qel/tracker.hpp"

#include <algorithm>
#include <cmath>

namespace qel {

// Fits a cubic through samples at t = −1, 0, 1, 2 and refines the straight-line crossing with
// three Newton steps, clamped between y0 and y1. These two must differ: −1 and 3 start at t =
// 0.25.
double cubic_root(double y_m1, double y0, double y1, double y2) noexcept {
  const double c3 = y0 / 2.0 - y_m1 / 6.0 - y1 / 2.0 + y2 / 6.0;
  const double c2 = y_m1 / 2.0 - y0 + y1 / 2.0;
  const double c1 = y1 - y_m1 / 3.0 - y0 / 2.0 - y2 / 6.0;
  double t = -y0 / (y1 - y0);
  for (int step = 0; step < 3; ++step) {
    const double slope = (3.0 * c3 * t + 2.0 * c2) * t + c1;
    if (std::abs(slope) < 1e-30) {
      return t;
    }
    const double t2 = t * t;
    const double value = c3 * (t2 * t) + c2 * t2 + c1 * t + y0;
    t = std::clamp(t - value / slope, 0.0, 1.0);
  }
  return t;
}

PartialTracker::PartialTracker(double sample_rate)
    : sample_rate_(sample_rate),
      filter_(sample_rate, std::min(1000.0, 0.45 * sample_rate)),
      envelope_coef_(1.0 - std::exp(-1.0 / (0.05 * sample_rate))) {}

void PartialTracker::start(double frequency, double k) {
  active_ = true;
  strong_ = false;
  tracked_ = frequency;
  anchor_ = frequency;
  envelope_ = 0.0;
  filter_.set_state(0.0, 0.0);
  filter_.set_damping(k);
  filter_.set_frequency(frequency);
  y3_ = y2_ = y1_ = 0.0;
  crossing_count_ = 0;
  f1_ = f2_ = 0.0;
  jitter_ = 0.0;
}

void PartialTracker::snap(double frequency) {
  tracked_ = frequency;
  filter_.set_frequency(frequency);
  // Forgetting old crossings keeps a measured period from spanning the jump.
  crossing_count_ = 0;
}

bool PartialTracker::is_reliable() const noexcept {
  // The jitter limit grows with frequency squared: at 1760 Hz it is 1.2e6.
  const double scale = std::max(1.0, tracked_ / 880.0);
  return active_ && strong_ && crossing_count_ >= 6 && jitter_ < 3e5 * (scale * scale);
}

void PartialTracker::tick(double x, std::uint64_t clock) noexcept {
  const double v1 = filter_.tick(x);
  const double amplitude = filter_.oscillation_amplitude();
  envelope_ += (amplitude - envelope_) * envelope_coef_;
  strong_ = amplitude > envelope_ / 2.0;

  if (is_upward_crossing(amplitude, envelope_ / 2.0, y2_, y1_, ScalarCompare{})) {
    // The crossing lies between the samples of y2 (clock − 2) and y1 (clock − 1).
    const double time = (static_cast<double>(clock) - 2.0) + cubic_root(y3_, y2_, y1_, v1);
    const std::uint32_t m = crossing_count_;
    crossings_[m % CROSSING_RING] = time;
    crossing_count_ = m + 1;
    // The fifth crossing is the first with four periods behind it: 436.36 samples at 48 kHz give
    // 440 Hz.
    if (m >= 4) {
      // Four periods: the oldest crossing still in the ring.
      const double f = 4.0 * sample_rate_ / (time - crossings_[(m - 4) % CROSSING_RING]);
      if (f2_ > 0.0) {
        // Second difference in cents (1731.23… = 1200/ln 2), weighted by f².
        const double weighted = std::abs((f - 2.0 * f1_ + f2_) * 1731.2340490667561 / f) * f * f;
        jitter_ += 0.1 * (std::min(1e8, weighted) - jitter_);
      }
      // Estimates rejected below still enter the history, so outliers raise later jitter.
      f2_ = f1_;
      f1_ = f;
      // Within half a bandwidth: anything further is an octave error or a noise crossing.
      if (std::abs(f - tracked_) < 0.5 * filter_.damping() * tracked_) {
        tracked_ = f;
      }
    }
  }

  y3_ = y2_;
  y2_ = y1_;
  y1_ = v1;
  if (clock % RETUNE_PERIOD == 0) {
    filter_.set_frequency(tracked_);
  }
}

}  // namespace qel
