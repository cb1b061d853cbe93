#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "bank_detail.hpp"
#include "lanes.hpp"
#include "prismel/bank.hpp"

// The first half of a frame's work: the boost candidates, their focus onto the grid (or their
// merging), and their ranking. The grid focus skips what it can prove out of reach; its plain
// form is reference::snapped in tests/reference.hpp.

namespace prismel {
namespace {

// Score bonus for a candidate that continues a sounding voice.
constexpr double CONTINUITY_BONUS = 0.15;

}  // namespace

std::size_t Bank::boost_candidates(std::span<const qel::Peak> peaks) noexcept {
  std::size_t count = 0;
  const auto propose = [&](std::size_t i, double ratio, double amount) {
    const qel::Peak& peak = peaks[i];
    const double f = static_cast<double>(peak.frequency) * ratio;
    if (amount <= 0.0) {
      return;
    }
    double taper = 1.0;
    if (f >= 0.42 * sample_rate) {
      return;
    }
    if (f > 0.25 * sample_rate) {
      taper = 0.5 + 0.5 * std::cos(std::numbers::pi * (f - 0.25 * sample_rate) / (0.17 * sample_rate));
    }
    // Without tone the exponent is ±0 whenever the log is finite, and 10^±0 is exactly 1.
    const bool untilted = controls.tone_db_per_octave == 0.0 && f / 1000.0 > 0.0 && f / 1000.0 < HUGE_VAL;
    const double tilt =
        untilted ? 1.0 : std::pow(10.0, std::log2(f / 1000.0) * controls.tone_db_per_octave / 20.0);
    const double weight = taper * std::min(1.0, amount * static_cast<double>(peak.salience) * tilt);
    if (weight <= 0.001) {
      return;
    }
    candidates_[count++] = Candidate{f, weight, static_cast<double>(peak.amplitude), f,
                                     f, i,      static_cast<double>(peak.salience),  ratio};
  };

  // Two ascending streams, A (peak × ratio_a) and B (peak × ratio_b), merged by frequency; on
  // equal frequencies A comes first.
  std::size_t a = 0;
  std::size_t b = 0;
  const std::size_t n = peaks.size();
  while (a < n || b < n) {
    const bool take_a = b >= n || (a < n && static_cast<double>(peaks[a].frequency) * controls.ratio_a <=
                                                static_cast<double>(peaks[b].frequency) * controls.ratio_b);
    if (take_a) {
      propose(a++, controls.ratio_a, controls.amount_a);
    } else {
      propose(b++, controls.ratio_b, controls.amount_b);
    }
  }
  return count;
}

namespace {

using Pair = double __attribute__((vector_size(2 * sizeof(double))));

// The band-pass response 1 / √(1 + x²/k²), x = g/f − f/g, of a voice on grid point g to a
// partial at f, for two grid points at once. Each SSE2 operation is the scalar one on both
// lanes, correctly rounded the same way, so every lane equals the scalar formula bit for bit.
Pair responses(Pair g, double f, double k2) noexcept {
  const Pair x = g / f - f / g;
  const Pair y = 1.0 + x * x / k2;
  return 1.0 / reinterpret_cast<Pair>(_mm_sqrt_pd(reinterpret_cast<__m128d>(y)));
}

// A frequency ratio C beyond which the computed response is certainly below 0.2: a grid point
// g with g > fl(f·C) or fl(g·C) < f needs no response computed. Infinite (nothing certain)
// unless 1e-4 ≤ k ≤ 1e4.
//
// Why: the response falls below 0.2 where 1 + x²/k² exceeds 25, i.e. |x| > x₀ = √24·k, and
// x(q) = q − 1/q for q = g/f reaches x₀ at q₀ = (x₀ + √(x₀² + 4)) / 2. C is q₀ raised by
// 1e-6. Above, q > C·(1 − 2⁻⁵³) makes the exact x at least x₀·(1 + 0.99e-6) (x grows
// relatively faster than q for q > 1); the computed x, fl(fl(q) − fl(1/q)), is off by at most
// (q + 1/q)·2⁻⁵³ + one rounding, below 5e-13 of x for x ≥ x₀ ≥ 4.8e-4; so the computed
// 1 + x²/k² is at least 25·(1 + 1.8e-6), its root at least 5·(1 + 0.9e-6), and the response
// at most 0.2·(1 − 0.9e-6), below the double 0.2. Below, x(1/q) = −x(q) and the rounding is
// the same. The few roundings in C itself are far inside the 1e-6.
double certain_reach(double k2) noexcept {
  if (!(k2 >= 1e-8 && k2 <= 1e8)) {
    return std::numeric_limits<double>::infinity();
  }
  const double x0 = std::sqrt(24.0 * k2);
  return (x0 + std::sqrt(x0 * x0 + 4.0)) / 2.0 * (1.0 + 1e-6);
}

}  // namespace

std::size_t Bank::snap_to_grid(std::size_t count, std::span<const double> grid) noexcept {
  // Without candidates no grid point gathers any weight (every call starts from zeros).
  if (count == 0) {
    return 0;
  }
  const std::size_t points = std::min(grid.size(), grid_capacity_);
  grid = grid.first(points);
  std::fill_n(grid_weight_.begin(), points, 0.0);
  std::fill_n(grid_log_sum_.begin(), points, 0.0);
  std::fill_n(grid_best_weight_.begin(), points, 0.0);

  const double k2 = controls.width_damping * controls.width_damping;
  const double reach = certain_reach(k2);
  double* const response_at = grid_response_.data();
  for (std::size_t i = 0; i < count; ++i) {
    const Candidate& c = candidates_[i];
    const double f = c.frequency;
    const double log_frequency = std::log(f);
    const auto first_not_below =
        static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), f) - grid.begin());

    // The points [low, high) around c that may be within reach (all, for a frequency that is
    // not positive and finite); the ones just outside are certainly not (see certain_reach),
    // and the walks below stop there as they would on computing it. Their responses are
    // computed two at a time so that the long divisions overlap.
    std::size_t low = 0;
    std::size_t high = points;
    if (f > 0.0 && f < HUGE_VAL) {
      low = first_not_below;
      while (low > 0 && !(grid[low - 1] * reach < f)) {
        --low;
      }
      high = first_not_below;
      while (high < points && !(grid[high] > f * reach)) {
        ++high;
      }
    }
    std::size_t l = low;
    for (; l + 2 <= high; l += 2) {
      const Pair r = responses(Pair{grid[l], grid[l + 1]}, f, k2);
      response_at[l] = r[0];
      response_at[l + 1] = r[1];
    }
    if (l < high) {
      response_at[l] = responses(Pair{grid[l], grid[l]}, f, k2)[0];
    }

    // Spreads c over the neighbouring grid points by the band-pass response at each; returns
    // false once the response has fallen below the reach of a voice.
    const auto feed = [&](std::size_t at) {
      const double r = response_at[at];
      if (r < 0.2) {
        return false;
      }
      const double u = r * c.weight;
      grid_weight_[at] += u;
      grid_log_sum_[at] += u * log_frequency;
      if (u > grid_best_weight_[at]) {
        grid_best_weight_[at] = u;
        grid_best_[at] = c;
      }
      return true;
    };
    for (std::size_t at = first_not_below; at-- > low;) {
      if (!feed(at)) {
        break;
      }
    }
    for (std::size_t at = first_not_below; at < high; ++at) {
      if (!feed(at)) {
        break;
      }
    }
  }

  std::size_t out = 0;
  for (std::size_t l = 0; l < points; ++l) {
    if (!(grid_weight_[l] > 0.001)) {
      continue;
    }
    const double g = grid[l];
    const double m = grid_log_sum_[l] / grid_weight_[l];
    // std::log(g), remembered per point for the same g (the grid rarely changes).
    const double log_g = log_of(grid_point_logs_[l], g);
    const Candidate& best = grid_best_[l];
    // The mean frequency, std::exp(m), waits for the ranking: only the top list needs it.
    mean_logs_[out] = m;
    candidates_[out++] = Candidate{std::exp(log_g + (m - log_g) * controls.focus),
                                   std::min(grid_weight_[l], 1.0),
                                   best.amplitude,
                                   g,
                                   0.0,
                                   best.peak,
                                   best.salience,
                                   best.ratio};
  }
  return out;
}

void Bank::take_mean_frequencies() noexcept {
  for (std::size_t place = 0; place < candidate_count; ++place) {
    const std::size_t i = order_[place];
    candidates_[i].mean_frequency = std::exp(mean_logs_[i]);
  }
}

std::size_t Bank::merge_close(std::size_t count) noexcept {
  if (count == 0) {
    return 0;
  }
  const double tau = match_tolerance();
  std::size_t last = 0;
  for (std::size_t i = 1; i < count; ++i) {
    const Candidate c = candidates_[i];
    Candidate& p = candidates_[last];
    if (tau * p.frequency > c.frequency - p.frequency) {
      const double merged = (c.frequency * c.weight + p.frequency * p.weight) / (c.weight + p.weight);
      p.frequency = merged;
      p.amplitude = std::max(p.amplitude, c.amplitude);
      p.salience = std::max(p.salience, c.salience);
      if (c.weight > p.weight) {
        p.peak = c.peak;
        p.ratio = c.ratio;
      }
      p.grid_frequency = merged;
      p.mean_frequency = merged;
      p.weight = std::max(p.weight, c.weight);
    } else {
      candidates_[++last] = c;
    }
  }
  return last + 1;
}

void Bank::rank(std::size_t count) noexcept {
  if (count == 0) {
    candidate_count = 0;
    return;
  }
  // The frequencies side by side for the searches below.
  double* const frequencies = rank_frequencies_.data();
  for (std::size_t i = 0; i < count; ++i) {
    scores_[i] = candidates_[i].weight + 1e-4 * std::min(candidates_[i].amplitude, 1.0);
    order_[i] = i;
    frequencies[i] = candidates_[i].frequency;
  }
  // Each active voice's nearest candidate within the match tolerance gets the continuity bonus,
  // in voice order; the searches only read frequencies, so they all run first, together. An
  // inactive voice searches with a NaN limit, which finds nothing.
  const double tau = match_tolerance();
  std::array<double, VOICE_COUNT> targets;
  std::array<double, VOICE_COUNT> limits;
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    targets[v] = voices[v].target_frequency;
    limits[v] = voices[v].state == VoiceState::Active ? tau * voices[v].target_frequency
                                                      : std::numeric_limits<double>::quiet_NaN();
  }
  std::array<std::size_t, VOICE_COUNT> continued;
  kernels_->nearest_each(frequencies, count, targets.data(), limits.data(), continued.data());
  for (const std::size_t best : continued) {
    if (best < count) {
      scores_[best] += CONTINUITY_BONUS;
    }
  }

  // Selection of the best places, the first of equal scores winning; the scores travel with
  // the order (ranked_scores[i] is scores_[order_[i]]) so that the searches read them in a row.
  double* const ranked_scores = rank_scores_.data();
  std::copy_n(scores_.begin(), count, ranked_scores);
  const std::size_t top = std::min(count, TOP_CANDIDATES);
  for (std::size_t place = 0; place < top; ++place) {
    const std::size_t best = place + kernels_->first_largest(ranked_scores + place, count - place);
    std::swap(order_[place], order_[best]);
    std::swap(ranked_scores[place], ranked_scores[best]);
  }
  candidate_count = top;
  std::fill_n(taken_.begin(), top, false);
}

}  // namespace prismel
