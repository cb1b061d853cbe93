#include "qel/resonator.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "invariant.hpp"

namespace qel {

Resonator::Resonator(double sample_rate, double frequency) : sample_rate_(sample_rate) {
  // Negated so that a NaN rate fails too.
  if (!(0.45 * sample_rate >= 1.0)) {
    invariant_failure("sample rate %g is too low for a resonator (0.45 x rate must be >= 1 Hz)", sample_rate);
  }
  tune(usable(frequency));
}

double Resonator::g_of(double frequency) const { return std::tan(std::numbers::pi * frequency / sample_rate_); }

void Resonator::tune(double frequency) {
  frequency_ = frequency;
  g_ = g_of(frequency);
  update_coefficients();
}

void Resonator::set_frequency(double frequency) {
  // g and the coefficients are functions of frequency_ and k_ alone, kept up to date by every
  // change to either, so retuning to the frequency the filter already has would recompute
  // exactly the values it holds. (frequency_ is never NaN, so == is the test.)
  const double f = usable(frequency);
  if (f != frequency_) {
    tune(f);
  }
}

double Resonator::oscillation_amplitude() const noexcept {
  return std::sqrt((ic1_ * ic1_ + ic2_ * ic2_) / (g_ * g_ + 1.0));
}

double Resonator::holding_damping(double n, double target, double max_step, double min_frequency,
                                  double upper) const {
  const double f = std::isnan(min_frequency) ? frequency_ : std::max(frequency_, min_frequency);
  const double free_step = 0.5 / (n * (2.0 * std::numbers::pi) * f / sample_rate_);
  const double h = std::isnan(max_step) ? free_step : std::min(free_step, max_step);
  if (upper < -h) {
    invariant_failure("holding damping's upper bound %g is below %g", upper, -h);
  }
  const double d = h * ((ic1_ * ic1_ + ic2_ * ic2_) / (g_ * g_ + 1.0) / (target * target) - 1.0);
  // 0/0 (a silent filter asked to hold silence) must not poison the filter: let it decay.
  if (std::isnan(d)) {
    return upper;
  }
  return std::clamp(d, -h, upper);
}

}  // namespace qel
