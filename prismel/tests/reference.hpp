#pragma once
// The plain algorithms of the product's fast paths, written the readable way: one loop, every
// logarithm and exponential computed, no memos, no shortcuts, no vectors. Each fast path must
// give exactly what its plain form here gives, to the bit (NaN and ties included); the tests
// hold them side by side, and the fast paths' headers point here.
//
//   nearest, first_largest  the searches of scans.hpp
//   snapped                 the bank's grid focus (Bank::frame below full Focus)
//   control                 the bank's control update of one voice (bank_control.cpp)
//   level_step              the voice level rule of the lane kernels (lanes.inl)
//   mix_gains, soft_clip, mixed  the engine's mix of one sample (engine.cpp, mix_forms.cpp)
// The trackers' plain form is qel::PartialTracker itself, and the filter step's
// qel::Resonator::tick.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "prismel/bank.hpp"
#include "qel/detector.hpp"
#include "qel/resonator.hpp"

namespace prismel::reference {

// ---- The searches -------------------------------------------------------------------------

// The first i whose distance |values[i] − target| is the smallest and below `limit`, or
// values.size(); NaN is never below anything.
inline std::size_t nearest(std::span<const double> values, double target, double limit) {
  std::size_t found = values.size();
  double best = limit;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double distance = std::abs(values[i] - target);
    if (distance < best) {
      found = i;
      best = distance;
    }
  }
  return found;
}

// The first i holding the largest value (values not empty); NaN never wins, and a NaN first
// value is never beaten.
inline std::size_t first_largest(std::span<const double> values) {
  std::size_t best = 0;
  double best_value = values[0];
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] > best_value) {
      best = i;
      best_value = values[i];
    }
  }
  return best;
}

// ---- Grid focus ---------------------------------------------------------------------------

// What a grid point makes of the candidates near it.
struct Snapped {
  double frequency;
  double weight;
  double grid_frequency;
  double mean_frequency;
  double amplitude;
};

// Grid focus straight from its definition: each peak (boost ratio 1, weight its salience) in
// ascending order adds its band-pass response at each grid point outwards from the first point
// not below it, until the response falls below 0.2; each point remembers the strongest. Points
// with weight above 0.001 become candidates at exp(log g + (mean log − log g) · focus).
inline std::vector<Snapped> snapped(const std::vector<qel::Peak>& peaks, const std::vector<double>& grid, double k,
                                    double focus) {
  std::vector<double> weight(grid.size(), 0.0);
  std::vector<double> log_sum(grid.size(), 0.0);
  std::vector<double> best(grid.size(), 0.0);
  std::vector<double> amplitude(grid.size(), 0.0);
  for (const qel::Peak& p : peaks) {
    const double f = p.frequency;
    const double log_f = std::log(f);
    const auto feed = [&](std::size_t l) {
      const double x = grid[l] / f - f / grid[l];
      const double r = 1.0 / std::sqrt(1.0 + x * x / (k * k));
      if (r < 0.2) {
        return false;
      }
      const double u = r * static_cast<double>(p.salience);
      weight[l] += u;
      log_sum[l] += u * log_f;
      if (u > best[l]) {
        best[l] = u;
        amplitude[l] = p.amplitude;
      }
      return true;
    };
    const auto first = static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), f) - grid.begin());
    for (std::size_t l = first; l-- > 0 && feed(l);) {
    }
    for (std::size_t l = first; l < grid.size() && feed(l); ++l) {
    }
  }
  std::vector<Snapped> out;
  for (std::size_t l = 0; l < grid.size(); ++l) {
    if (weight[l] > 0.001) {
      const double m = log_sum[l] / weight[l];
      const double log_g = std::log(grid[l]);
      out.push_back(
          {std::exp(log_g + (m - log_g) * focus), std::min(weight[l], 1.0), grid[l], std::exp(m), amplitude[l]});
    }
  }
  return out;
}

// ---- The control update -------------------------------------------------------------------

// The control update of voice v as plainly written: every logarithm and exponential computed,
// each filter retuned with set_frequency, the self-oscillation damping from holding_damping.
// Returns the voice as the update leaves it (its filters with their integrator states).
inline Voice control(const Bank& bank, std::size_t v, std::size_t channels) {
  const BankControls& c = bank.controls;
  Voice r = bank.voices[v];
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const auto [ic1, ic2] = bank.filter_state(v, ch);
    r.filters[ch].set_state(ic1, ic2);
  }
  if (r.state != VoiceState::Active) {
    r.filters[0].set_damping(c.width_damping);
    r.filters[1].set_damping(c.width_damping);
    r.singing = false;
    return r;
  }
  std::optional<double> step;
  if (r.tracker && bank.trackers.is_reliable(*r.tracker)) {
    const double u = bank.trackers.tracked(*r.tracker) * r.ratio;
    const double log_base = c.focus < 1.0 ? std::log(r.grid_frequency) : std::log(u);
    const double goal = std::exp(log_base + (std::log(u) - log_base) * c.focus);
    step = std::clamp(0.3 * std::log(goal / r.current_frequency), -bank.glide_step, bank.glide_step);
  } else if (c.focus > 0.0 && r.current_frequency != r.target_frequency) {
    step = std::clamp(c.glide_per_update * std::log(r.target_frequency / r.current_frequency), -bank.glide_step,
                      bank.glide_step);
  }
  if (step) {
    r.current_frequency *= std::exp(*step);
    r.filters[0].set_frequency(r.current_frequency);
    r.filters[1].set_frequency(r.current_frequency);
  }
  const double e = c.resonance * r.weight;
  r.singing = e >= 1.0;
  if (!r.singing) {
    const double damping = std::max(c.width_damping * (1.0 - e), c.min_damping);
    r.filters[0].set_damping(damping);
    r.filters[1].set_damping(damping);
    return r;
  }
  const double goal = r.amplitude * 0.25 / c.width_damping;
  for (std::size_t ch = 0; ch < channels; ++ch) {
    qel::Resonator& filter = r.filters[ch];
    if (filter.oscillation_amplitude() < 1e-6 * goal) {
      filter.set_state(filter.ic1(), filter.ic2() + std::sqrt(filter.g() * filter.g() + 1.0) * 0.001 * goal);
    }
    filter.set_damping(filter.holding_damping(32, goal, 0.05, r.current_frequency, c.width_damping));
  }
  return r;
}

// ---- The voice step -----------------------------------------------------------------------

// An active voice's level one sample on: a step of the attack or release fraction towards its
// target. Its output is then level · width_damping · the band-pass output (Resonator::tick).
inline double level_step(const BankControls& c, double level, double target) {
  return level + (target - level) * (level < target ? c.attack_per_sample : c.release_per_sample);
}

// ---- The mix ------------------------------------------------------------------------------

struct MixGains {
  double wet;
  double dry;
};

// Equal-power crossfade for Mix m (0 … 1, beyond clamped).
inline MixGains mix_gains(float m) {
  if (m <= 0.0f) {
    return {0.0, 1.0};
  }
  if (m >= 1.0f) {
    return {1.0, 0.0};
  }
  const double angle = static_cast<double>(m) * std::numbers::pi / 2.0;
  return {std::sin(angle), std::cos(angle)};
}

// Transparent up to full scale, then bends towards ±2.
inline double soft_clip(double y) {
  return std::abs(y) > 1.0 ? std::copysign(1.0 + std::tanh(std::abs(y) - 1.0), y) : y;
}

// One output sample: the wet sum and the host's own sample (non-finite ones included) mixed
// by the gains, the dry part of the wet side cut with Dry Cut, soft-clipped, as float.
inline float mixed(double wet, float host, const MixGains& gains, bool dry_cut) {
  const double dry = host;
  const double y = gains.wet * (wet + (dry_cut ? 0.0 : dry)) + gains.dry * dry;
  return static_cast<float>(soft_clip(y));
}

}  // namespace prismel::reference
