#pragma once
// Trapezoidal-integrated state-variable filter, used for its band-pass output.
//
// Threads: none of its own; a resonator belongs to whoever ticks it (the audio thread).
// Allocation: none, ever; it is a small value type, safe to copy and to keep in arrays.
// Units: sample rate and frequencies in Hz; damping k is 1/Q (dimensionless).
// Precision: double throughout; formulas are evaluated in the order documented here.

#include <bit>
#include <cstdint>
#include <type_traits>

namespace qel {

// band_pass_step and TwiceMinus (written once for scalars and vectors).
#include "qel/resonator_step.inl"

class Resonator {
 public:
  // `frequency` is clamped to [1, 0.45·sample_rate]; damping 1; states 0.
  // Invariant failure when 0.45·sample_rate < 1 (no valid frequency exists).
  Resonator(double sample_rate, double frequency);

  // Retunes: frequency clamped to [1, 0.45·sample_rate], g = tan(π·frequency/sample_rate),
  // coefficients recomputed with the current damping. States are kept, so a running
  // oscillation glides instead of restarting. Calls tan: keep it off the per-sample path.
  // Retuning to the (clamped) frequency the filter already has costs a comparison.
  void set_frequency(double frequency);

  // Sets the damping k = 1/Q and recomputes the coefficients; states are kept. Negative
  // values are allowed: the filter then oscillates and grows (see holding_damping). The damping
  // it already has (the same bits) costs a comparison.
  void set_damping(double k) noexcept;

  // A frequency and its g, as set_frequency computes them.
  struct Tuning {
    double frequency;  // Hz, within [1, 0.45·sample_rate]
    double g;          // tan(π·frequency/sample_rate)
  };
  // What set_frequency(frequency) would set, without setting it (calls tan unless `frequency`
  // clamps to the current frequency). For callers whose damping depends on g: they choose it,
  // then apply both with set_tuning.
  Tuning tuning(double frequency) const;
  Tuning tuning() const noexcept { return {frequency_, g_}; }
  // Exactly set_frequency(t.frequency) followed by set_damping(k), with one recomputation of
  // the coefficients. `t` must come from tuning() of a resonator with this sample rate.
  void set_tuning(const Tuning& t, double k) noexcept;

  // Sets both integrator states (e.g. 0, 0 to silence the filter, or a seed for
  // self-oscillation).
  void set_state(double ic1, double ic2) noexcept {
    ic1_ = ic1;
    ic2_ = ic2;
  }

  // One sample in, the band-pass output out. Its gain at the centre frequency is 1/k, so
  // k·tick(x) is a unity-gain band-pass.
  double tick(double x) noexcept { return band_pass_step(x, ic1_, ic2_, a1_, a2_, a3_); }

  // Amplitude of the filter's own oscillation: √((ic1² + ic2²)/(g² + 1)).
  double oscillation_amplitude() const noexcept;

  // The damping that pulls the oscillation amplitude towards `target` over about `n` periods:
  //   f = max(frequency, min_frequency)            (frequency when min_frequency is NaN)
  //   h = min(0.5/(n·2π·f/sample_rate), max_step)  (h when max_step is NaN)
  //   d = h·((ic1² + ic2²)/(g² + 1)/target² − 1), returned clamped to [−h, upper].
  // Invariant failure when upper < −h. Does not change the filter; the caller applies the
  // result with set_damping.
  double holding_damping(double n, double target, double max_step, double min_frequency, double upper) const;

  double sample_rate() const noexcept { return sample_rate_; }
  double frequency() const noexcept { return frequency_; }  // Hz, within [1, 0.45·sample_rate]
  double damping() const noexcept { return k_; }
  double g() const noexcept { return g_; }  // tan(π·frequency/sample_rate)
  // The coefficients tick uses: a1 = 1/(1 + g·(g + k)), a2 = g·a1, a3 = g·a2.
  double a1() const noexcept { return a1_; }
  double a2() const noexcept { return a2_; }
  double a3() const noexcept { return a3_; }
  double ic1() const noexcept { return ic1_; }
  double ic2() const noexcept { return ic2_; }

 private:
  // `frequency` clamped to [1, 0.45·sample_rate] (NaN to 1).
  double usable(double frequency) const noexcept;
  // tan(π·frequency/sample_rate).
  double g_of(double frequency) const;
  // Sets a usable frequency, its g and the coefficients.
  void tune(double frequency);
  void update_coefficients() noexcept;

  double sample_rate_;
  double ic1_ = 0.0;
  double ic2_ = 0.0;
  double frequency_ = 1.0;
  double g_ = 0.0;
  double k_ = 1.0;
  double a1_ = 0.0;
  double a2_ = 0.0;
  double a3_ = 0.0;
};

// Small enough to inline into a caller's control loop.

inline double Resonator::usable(double frequency) const noexcept {
  const double highest = 0.45 * sample_rate_;
  // A NaN request lands on 1 Hz: the filter must stay usable whatever it is asked.
  return frequency > highest ? highest : (frequency >= 1.0 ? frequency : 1.0);
}

inline void Resonator::update_coefficients() noexcept {
  a1_ = 1.0 / (1.0 + g_ * (g_ + k_));
  a2_ = g_ * a1_;
  a3_ = g_ * a2_;
}

inline void Resonator::set_damping(double k) noexcept {
  // g and the coefficients are functions of frequency_ and k_ alone, kept up to date by every
  // change to either, so the same bits of k would recompute exactly the values the filter
  // holds. Comparing bits keeps −0 apart from +0 and also skips a repeated NaN.
  if (std::bit_cast<std::uint64_t>(k) != std::bit_cast<std::uint64_t>(k_)) {
    k_ = k;
    update_coefficients();
  }
}

inline Resonator::Tuning Resonator::tuning(double frequency) const {
  const double f = usable(frequency);
  return {f, f == frequency_ ? g_ : g_of(f)};
}

inline void Resonator::set_tuning(const Tuning& t, double k) noexcept {
  // As in set_frequency and set_damping: nothing to recompute for what the filter has.
  if (t.frequency == frequency_ && std::bit_cast<std::uint64_t>(k) == std::bit_cast<std::uint64_t>(k_)) {
    return;
  }
  frequency_ = t.frequency;
  g_ = t.g;
  k_ = k;
  update_coefficients();
}

}  // namespace qel
