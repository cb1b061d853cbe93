#include "prismel/bank.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "isa.hpp"

#include "prismel/scans.hpp"

namespace prismel {
namespace {

// 50 cents as a relative frequency distance: 2^(50/1200) − 1.
constexpr double FIFTY_CENTS = 0.029302236643492074;
// Score bonus for a candidate that continues a sounding voice, and the margin by which a
// newcomer must outweigh the weakest voice to steal it.
constexpr double CONTINUITY_BONUS = 0.15;
constexpr double STEAL_MARGIN = 0.15;
constexpr double MIN_START_SALIENCE = 0.25;
// Releasing voices below this level fall silent and become idle.
constexpr double SILENT_LEVEL = 0.004;

// std::log(x) and std::exp(x) through a memo of the latest argument. Both functions give the
// same value at −0 as at +0, the only distinct arguments that compare equal, and a NaN never
// matches, so a match returns exactly what the call would.
double log_of(Memo& memo, double x) noexcept {
  if (!(memo.argument == x)) {
    memo.argument = x;
    memo.value = std::log(x);
  }
  return memo.value;
}

double exp_of(Memo& memo, double x) noexcept {
  if (!(memo.argument == x)) {
    memo.argument = x;
    memo.value = std::exp(x);
  }
  return memo.value;
}

// min(0.5/(32·2π·f/rate), 0.05): the largest damping change of one control update, as
// qel::Resonator::holding_damping bounds it with n = 32 and max_step 0.05.
double holding_step(double f, double rate) noexcept {
  // The quotient falls to 0.05 at f = rate/(128π·0.05) ≈ 0.0497359·rate. Up to 0.0497·rate it
  // is at least 1.0007·0.05 before rounding, and its four roundings (with that of the
  // threshold) move it by less than 1e-15 relative, so the minimum is certainly 0.05 there.
  if (f <= 0.0497 * rate) {
    return 0.05;
  }
  return std::min(0.5 / (32.0 * (2.0 * std::numbers::pi) * f / rate), 0.05);
}

// Adds each sample's contributions to its wet sum in voice order. Four samples at a time, so
// that their independent sums overlap.
void add_contributions(const double (*contribution)[VOICE_COUNT], std::size_t n, double* wet) noexcept {
  std::size_t s = 0;
  for (; s + 4 <= n; s += 4) {
    double w0 = wet[s];
    double w1 = wet[s + 1];
    double w2 = wet[s + 2];
    double w3 = wet[s + 3];
    for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
      w0 += contribution[s][v];
      w1 += contribution[s + 1][v];
      w2 += contribution[s + 2][v];
      w3 += contribution[s + 3][v];
    }
    wet[s] = w0;
    wet[s + 1] = w1;
    wet[s + 2] = w2;
    wet[s + 3] = w3;
  }
  for (; s < n; ++s) {
    double w = wet[s];
    for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
      w += contribution[s][v];
    }
    wet[s] = w;
  }
}

template <typename T, std::size_t... I>
std::array<T, sizeof...(I)> copies(const T& value, std::index_sequence<I...>) {
  return {((void)I, value)...};
}

}  // namespace

struct LevelRates {
  double attack;
  double release;
  double decay;
  double width;  // the width damping: a voice's output scale
};

// The lane kernels for each instruction set (see lanes.inl), each compiled for its own target.
namespace lanes_base {
#define PRISMEL_LANES 2
#include "lanes.inl"
#undef PRISMEL_LANES
}  // namespace lanes_base

PRISMEL_TARGET_AVX2
namespace lanes_avx2 {
#define PRISMEL_LANES 4
#include "lanes.inl"
#undef PRISMEL_LANES
}  // namespace lanes_avx2
PRISMEL_TARGET_END

PRISMEL_TARGET_AVX512
namespace lanes_avx512 {
#define PRISMEL_LANES 8
#include "lanes.inl"
#undef PRISMEL_LANES
}  // namespace lanes_avx512
PRISMEL_TARGET_END

void cubic_roots(Isa isa, const double* y_m1, const double* y0, const double* y1,
                 const double* y2, std::size_t count, double* root) noexcept {
  switch (usable(isa)) {
    case Isa::Avx512:
      lanes_avx512::cubic_roots(y_m1, y0, y1, y2, count, root);
      break;
    case Isa::Avx2:
      lanes_avx2::cubic_roots(y_m1, y0, y1, y2, count, root);
      break;
    case Isa::Base:
      lanes_base::cubic_roots(y_m1, y0, y1, y2, count, root);
      break;
  }
}

void quotients(Isa isa, const double* p, const double* d, std::size_t count, double* out) noexcept {
  switch (usable(isa)) {
    case Isa::Avx512:
      lanes_avx512::quotients(p, d, count, out);
      break;
    case Isa::Avx2:
      lanes_avx2::quotients(p, d, count, out);
      break;
    case Isa::Base:
      lanes_base::quotients(p, d, count, out);
      break;
  }
}

Bank::Bank(std::size_t peak_capacity, std::size_t grid_capacity, double rate)
    : voices(copies(Voice(rate), std::make_index_sequence<VOICE_COUNT>())),
      trackers(rate),
      attack(1.0 - std::exp(-1.0 / (0.009871752429174098 * rate))),
      release(1.0 - std::exp(-1.0 / (0.12125732532083185 * rate))),
      hold(static_cast<std::uint64_t>(std::floor(0.06339572769844454 * rate))),
      sample_rate(rate),
      decay(std::exp(-6.907755278982137 / (0.15 * rate))),
      fade_rate(1.0 / (0.01 * rate)),
      glide_step(10.0 * std::numbers::ln2 / 1200.0),
      peak_capacity_(peak_capacity),
      grid_capacity_(grid_capacity),
      candidates_(grid_capacity + 2 * peak_capacity),
      scores_(grid_capacity + 2 * peak_capacity),
      order_(grid_capacity + 2 * peak_capacity),
      rank_frequencies_(grid_capacity + 2 * peak_capacity),
      rank_scores_(grid_capacity + 2 * peak_capacity),
      grid_weight_(grid_capacity),
      grid_log_sum_(grid_capacity),
      grid_best_weight_(grid_capacity),
      grid_best_(grid_capacity),
      grid_point_logs_(grid_capacity),
      grid_response_(grid_capacity),
      mean_logs_(grid_capacity),
      spacing_(peak_capacity),
      peak_tracker_(peak_capacity),
      unassigned_peaks_(peak_capacity),
      isa_(best_isa()) {
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    load_lane(v);
  }
  count_busy();
}

double Bank::match_tolerance() const noexcept {
  return std::max(0.5 * width_damping, FIFTY_CENTS);
}

void Bank::frame(std::span<const qel::Peak> peaks, std::span<const double> grid) noexcept {
  peak_count_ = std::min(peaks.size(), peak_capacity_);
  peaks = peaks.first(peak_count_);

  for (std::size_t i = 0; i < peak_count_; ++i) {
    const double f = peaks[i].frequency;
    double spacing = f;
    if (i > 0) {
      spacing = f - static_cast<double>(peaks[i - 1].frequency);
    }
    if (i + 1 < peak_count_) {
      const double up = static_cast<double>(peaks[i + 1].frequency) - f;
      spacing = i > 0 ? std::min(spacing, up) : up;
    }
    spacing_[i] = spacing;
    peak_tracker_[i] = PeakTracker{};
  }

  std::size_t count = boost_candidates(peaks);
  const bool snapped = focus < 1.0;
  count = snapped ? snap_to_grid(count, grid) : merge_close(count);
  rank(count);
  if (snapped) {
    take_mean_frequencies();
  }
  reanchor_trackers(peaks);
  label_candidates();
  keep_voices(peaks);
  start_voices(peaks);
  release_unused_trackers();
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    load_lane(v);
  }
  count_busy();

  persistence_count = candidate_count;
  for (std::size_t i = 0; i < candidate_count; ++i) {
    persistence[i] = Persistent{ranked(i).frequency, labels_[i]};
  }
}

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
    const bool untilted = tone == 0.0 && f / 1000.0 > 0.0 && f / 1000.0 < HUGE_VAL;
    const double tilt = untilted ? 1.0 : std::pow(10.0, std::log2(f / 1000.0) * tone / 20.0);
    const double weight =
        taper * std::min(1.0, amount * static_cast<double>(peak.salience) * tilt);
    if (weight <= 0.001) {
      return;
    }
    candidates_[count++] = Candidate{f,
                                     weight,
                                     static_cast<double>(peak.amplitude),
                                     f,
                                     f,
                                     i,
                                     static_cast<double>(peak.salience),
                                     ratio};
  };

  // Two ascending streams, A (peak × ratio_a) and B (peak × ratio_b), merged by frequency; on
  // equal frequencies A comes first.
  std::size_t a = 0;
  std::size_t b = 0;
  const std::size_t n = peaks.size();
  while (a < n || b < n) {
    const bool take_a =
        b >= n || (a < n && static_cast<double>(peaks[a].frequency) * ratio_a <=
                                static_cast<double>(peaks[b].frequency) * ratio_b);
    if (take_a) {
      propose(a++, ratio_a, amount_a);
    } else {
      propose(b++, ratio_b, amount_b);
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

  const double k2 = width_damping * width_damping;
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
    candidates_[out++] = Candidate{std::exp(log_g + (m - log_g) * focus),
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
      const double merged =
          (c.frequency * c.weight + p.frequency * p.weight) / (c.weight + p.weight);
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
  nearest_each(isa_, frequencies, count, targets.data(), limits.data(), continued.data());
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
    const std::size_t best = place + first_largest(isa_, ranked_scores + place, count - place);
    std::swap(order_[place], order_[best]);
    std::swap(ranked_scores[place], ranked_scores[best]);
  }
  candidate_count = top;
  std::fill_n(taken_.begin(), top, false);
}

void Bank::reanchor_trackers(std::span<const qel::Peak> peaks) noexcept {
  const double tau = match_tolerance();
  // The peak frequencies side by side for the searches; an assigned peak becomes NaN, which
  // no search picks.
  double* const unassigned = unassigned_peaks_.data();
  for (std::size_t i = 0; i < peak_count_; ++i) {
    unassigned[i] = peak_tracker_[i].assigned ? std::numeric_limits<double>::quiet_NaN()
                                              : static_cast<double>(peaks[i].frequency);
  }
  // Each active tracker in turn takes the nearest unassigned peak. The searches all run first,
  // together, on the peaks as they are now (an inactive tracker with a NaN limit finds
  // nothing); a tracker whose peak an earlier one took in the meantime searches again. That is
  // exact: a found peak that is still unassigned is the first nearest of all the peaks the
  // search saw, so also of the fewer that remain.
  static_assert(TRACKER_COUNT == VOICE_COUNT, "nearest_each searches for VOICE_COUNT targets");
  std::array<double, TRACKER_COUNT> anchors;
  std::array<double, TRACKER_COUNT> limits;
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    anchors[t] = trackers.anchor(t);
    limits[t] = trackers.is_active(t) ? tau * anchors[t] : std::numeric_limits<double>::quiet_NaN();
  }
  std::array<std::size_t, TRACKER_COUNT> nearest_peak;
  nearest_each(isa_, unassigned, peak_count_, anchors.data(), limits.data(), nearest_peak.data());
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    if (!trackers.is_active(t)) {
      continue;
    }
    std::size_t found = nearest_peak[t];
    if (found < peak_count_ && std::isnan(unassigned[found])) {
      found = nearest(isa_, unassigned, peak_count_, anchors[t], limits[t]);
    }
    if (found == peak_count_) {
      continue;
    }
    const double f = peaks[found].frequency;
    peak_tracker_[found] = PeakTracker{true, static_cast<std::uint8_t>(t)};
    unassigned[found] = std::numeric_limits<double>::quiet_NaN();
    trackers.set_anchor(t, f);
    trackers.set_damping(t, std::clamp(spacing_[found] * 0.3 / f, 0.02, 0.25));
    const double off = std::abs(f - trackers.tracked(t));
    if (off > 0.5 * spacing_[found] || (off > tau * f && !trackers.is_strong(t))) {
      trackers.snap(t, f);
    }
  }
}

void Bank::label_candidates() noexcept {
  // The previous frame's frequencies side by side for the searches.
  std::array<double, TOP_CANDIDATES> previous;
  for (std::size_t e = 0; e < persistence_count; ++e) {
    previous[e] = persistence[e].frequency;
  }
  for (std::size_t place = 0; place < candidate_count; ++place) {
    const double f = ranked(place).frequency;
    const std::size_t e = nearest(isa_, previous.data(), persistence_count, f, 0.5 * width_damping * f);
    labels_[place] = e < persistence_count ? persistence[e].label + 1 : 1;
  }
}

void Bank::keep_voices(std::span<const qel::Peak> peaks) noexcept {
  const double tau = match_tolerance();
  // The top list's frequencies side by side for the searches; a taken place becomes NaN, which
  // no search picks.
  std::array<double, TOP_CANDIDATES> untaken;
  for (std::size_t place = 0; place < candidate_count; ++place) {
    untaken[place] = taken_[place] ? std::numeric_limits<double>::quiet_NaN() : ranked(place).frequency;
  }
  // Each active voice in turn takes the nearest untaken place; the searches run first, together,
  // and a voice whose place an earlier one took searches again (exact, as in
  // reanchor_trackers).
  std::array<double, VOICE_COUNT> targets;
  std::array<double, VOICE_COUNT> limits;
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    targets[v] = voices[v].target_frequency;
    limits[v] = voices[v].state == VoiceState::Active ? tau * targets[v]
                                                      : std::numeric_limits<double>::quiet_NaN();
  }
  std::array<std::size_t, VOICE_COUNT> nearest_place;
  nearest_each(isa_, untaken.data(), candidate_count, targets.data(), limits.data(), nearest_place.data());
  for (std::size_t index = 0; index < VOICE_COUNT; ++index) {
    Voice& v = voices[index];
    if (v.state != VoiceState::Active) {
      continue;
    }
    std::size_t found = nearest_place[index];
    if (found < candidate_count && taken_[found]) {
      found = nearest(isa_, untaken.data(), candidate_count, targets[index], limits[index]);
    }
    if (found == candidate_count) {
      if (v.misses < miss_limit) {
        v.misses += 1;
        v.level_target = 0.0;
        v.weight = 0.0;
      } else {
        v.state = VoiceState::Releasing;
        v.weight = 0.0;
      }
      continue;
    }

    taken_[found] = true;
    untaken[found] = std::numeric_limits<double>::quiet_NaN();
    const Candidate& c = ranked(found);
    const bool keeps_tracker =
        v.tracker && trackers.is_active(*v.tracker) &&
        std::abs(v.ratio * trackers.tracked(*v.tracker) - c.mean_frequency) < tau * c.mean_frequency;
    TrackerIndex renewed;
    if (!keeps_tracker) {
      renewed = tracker_for(c.peak, peaks);
    }
    v.target_frequency = c.frequency;
    v.misses = 0;
    v.level_target = 4.0 * c.weight;
    v.weight = c.weight;
    v.amplitude = c.amplitude;
    if (keeps_tracker) {
      v.grid_frequency = c.grid_frequency;
    } else if (renewed) {
      v.tracker = renewed;
      v.ratio = c.ratio;
      v.grid_frequency = c.grid_frequency;
    }
  }
}

void Bank::start_voices(std::span<const qel::Peak> peaks) noexcept {
  if (candidate_count == 0) {
    return;
  }
  // Active and crossfading voices. Only the starts and crossfades below change it: an idle or
  // a releasing voice becoming active or crossfading adds one, an active one crossfading none.
  auto sounding = static_cast<std::size_t>(std::count_if(voices.begin(), voices.end(), [](const Voice& v) {
    return v.state == VoiceState::Active || v.state == VoiceState::Crossfading;
  }));
  // The weakest stealable voice (VOICE_COUNT for none), looked for again only after a start or
  // a crossfade, the only changes here to the states, weights and holds it depends on.
  constexpr std::size_t UNKNOWN = VOICE_COUNT + 1;
  std::size_t weakest = UNKNOWN;
  for (std::size_t place = 0; place < candidate_count; ++place) {
    const Candidate& c = ranked(place);
    if (taken_[place] || labels_[place] < confirm_frames || c.salience < MIN_START_SALIENCE) {
      continue;
    }
    if (sounding < TOP_CANDIDATES) {
      const auto idle = std::find_if(voices.begin(), voices.end(),
                                     [](const Voice& v) { return v.state == VoiceState::Idle; });
      if (idle != voices.end()) {
        const TrackerIndex tracker = tracker_for(c.peak, peaks);
        start(static_cast<std::size_t>(idle - voices.begin()), c, tracker);
        sounding += 1;
        weakest = UNKNOWN;
        continue;
      }
      std::size_t quietest = VOICE_COUNT;
      for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
        if (voices[v].state == VoiceState::Releasing &&
            (quietest == VOICE_COUNT || level(v) < level(quietest))) {
          quietest = v;
        }
      }
      if (quietest != VOICE_COUNT) {
        crossfade(quietest, c, tracker_for(c.peak, peaks));
        sounding += 1;
        weakest = UNKNOWN;
      }
      continue;
    }
    if (weakest == UNKNOWN) {
      weakest = VOICE_COUNT;
      for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
        const Voice& voice = voices[v];
        if (voice.state == VoiceState::Active && voice.hold_until <= clock &&
            (weakest == VOICE_COUNT || voice.weight < voices[weakest].weight)) {
          weakest = v;
        }
      }
    }
    if (weakest != VOICE_COUNT && voices[weakest].weight + STEAL_MARGIN < c.weight) {
      crossfade(weakest, c, tracker_for(c.peak, peaks));
      weakest = UNKNOWN;
    }
  }
}

void Bank::crossfade(std::size_t voice, const Candidate& c, TrackerIndex tracker) noexcept {
  Voice& v = voices[voice];
  v.pending = c;
  v.pending_tracker = tracker;
  v.fade_step = std::max(level(voice), 1e-6) * fade_rate;
  v.weight = c.weight;
  v.state = VoiceState::Crossfading;
}

void Bank::release_unused_trackers() noexcept {
  tracker_users_.fill(0);
  for (const Voice& v : voices) {
    if (v.state != VoiceState::Idle && v.tracker) {
      tracker_users_[*v.tracker] += 1;
    }
  }
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    if (trackers.is_active(t) && tracker_users_[t] == 0) {
      trackers.deactivate(t);
    }
  }
}

TrackerIndex Bank::tracker_for(std::size_t peak, std::span<const qel::Peak> peaks) noexcept {
  if (focus <= 0.0) {
    return std::nullopt;
  }
  if (peak_tracker_[peak].assigned) {
    return peak_tracker_[peak].index;
  }
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    if (!trackers.is_active(t)) {
      const double f = peaks[peak].frequency;
      trackers.start(t, f, std::clamp(spacing_[peak] * 0.3 / f, 0.02, 0.25));
      const auto index = static_cast<std::uint8_t>(t);
      peak_tracker_[peak] = PeakTracker{true, index};
      return index;
    }
  }
  return std::nullopt;
}

void Bank::start(std::size_t voice, const Candidate& c, TrackerIndex tracker) noexcept {
  begin(voice, c, tracker, clock);
}

void Bank::begin(std::size_t voice, const Candidate& c, TrackerIndex tracker,
                 std::uint64_t now) noexcept {
  Voice& v = voices[voice];
  v.tracker = tracker;
  v.ratio = c.ratio;
  v.grid_frequency = c.grid_frequency;
  v.current_frequency = c.frequency;
  v.target_frequency = c.frequency;
  v.misses = 0;
  for (qel::Resonator& filter : v.filters) {
    filter.set_frequency(c.frequency);
    filter.set_damping(width_damping);
  }
  silence_lane(voice);
  v.level_target = 4.0 * c.weight;
  v.weight = c.weight;
  v.amplitude = c.amplitude;
  v.hold_until = now + hold;
  v.singing = false;
  v.state = VoiceState::Active;
  load_lane(voice);
  count_busy();
}

void Bank::control(std::size_t voice, std::size_t channels) noexcept {
  const std::uint8_t list[] = {static_cast<std::uint8_t>(voice)};
  control_voices(list, 1, channels);
}

void Bank::control_all(bool stereo) noexcept {
  std::array<std::uint8_t, VOICE_COUNT> list;
  std::size_t count = 0;
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    list[count] = static_cast<std::uint8_t>(v);
    count += voices[v].state != VoiceState::Idle ? 1 : 0;
  }
  control_voices(list.data(), count, stereo ? 2 : 1);
}

void Bank::control_voices(const std::uint8_t* list, std::size_t count,
                          std::size_t channels) noexcept {
  // No voice's update reads what another's writes, so the updates run stage by stage across
  // the voices: the dependent chains of log, exp and tan of different voices then overlap
  // instead of each waiting for the one before. Each voice still takes exactly its own
  // operations in its own order.

  // Which active voices glide, where to and which fraction of the way (in log frequency) per
  // update: towards the focused goal of a reliable tracker, or else towards their targets.
  std::array<std::uint8_t, VOICE_COUNT> gliding;  // in list order
  std::array<double, VOICE_COUNT> towards;
  std::array<double, VOICE_COUNT> rate;
  std::size_t m = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t v = list[i];
    const Voice& voice = voices[v];
    if (voice.state != VoiceState::Active) {
      continue;
    }
    if (voice.tracker && trackers.is_reliable(*voice.tracker)) {
      ControlMemos& memo = memos_[v];
      const double u = trackers.tracked(*voice.tracker) * voice.ratio;
      const double log_u = log_of(memo.log_u, u);
      const double log_base = focus < 1.0 ? log_of(memo.log_grid, voice.grid_frequency) : log_u;
      gliding[m] = static_cast<std::uint8_t>(v);
      towards[m] = exp_of(memo.exp_goal, log_base + (log_u - log_base) * focus);
      rate[m] = 0.3;
      ++m;
    } else if (focus > 0.0 && voice.current_frequency != voice.target_frequency) {
      gliding[m] = static_cast<std::uint8_t>(v);
      towards[m] = voice.target_frequency;
      rate[m] = glide_rate;
      ++m;
    }
  }
  std::array<double, VOICE_COUNT> step;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t v = gliding[j];
    step[j] = std::clamp(
        rate[j] * log_of(memos_[v].log_ratio, towards[j] / voices[v].current_frequency),
        -glide_step, glide_step);
  }
  // Both filters are always tuned alike: a retune computes tan once for both, and set_tuning
  // applies it together with the damping, computing the coefficients once.
  std::array<qel::Resonator::Tuning, VOICE_COUNT> tuning;
  for (std::size_t j = 0; j < m; ++j) {
    Voice& voice = voices[gliding[j]];
    voice.current_frequency *= exp_of(memos_[gliding[j]].exp_step, step[j]);
    tuning[j] = voice.filters[0].tuning(voice.current_frequency);
  }

  // The dampings, applied with the tunings, and the lanes.
  for (std::size_t i = 0, j = 0; i < count; ++i) {
    const std::size_t v = list[i];
    Voice& voice = voices[v];
    const bool retuned = j < m && gliding[j] == v;
    const qel::Resonator::Tuning left = retuned ? tuning[j] : voice.filters[0].tuning();
    const qel::Resonator::Tuning right = retuned ? tuning[j] : voice.filters[1].tuning();
    j += retuned ? 1 : 0;
    if (voice.state != VoiceState::Active) {
      voice.filters[0].set_damping(width_damping);
      voice.filters[1].set_damping(width_damping);
      voice.singing = false;
    } else if (const double e = resonance * voice.weight; e >= 1.0) {
      hold_oscillation(v, channels, left, right);
    } else {
      const double damping = std::max(width_damping * (1.0 - e), min_damping);
      voice.filters[0].set_tuning(left, damping);
      voice.filters[1].set_tuning(right, damping);
      voice.singing = false;
    }
    load_lane(v);
  }
}

void Bank::hold_oscillation(std::size_t voice, std::size_t channels,
                            const qel::Resonator::Tuning& left,
                            const qel::Resonator::Tuning& right) noexcept {
  // Self-oscillation: hold each filter's own ringing at the partial's amplitude, seeding it
  // at −60 dB of the goal when it has died away.
  Voice& v = voices[voice];
  const double goal = v.amplitude * 0.25 / width_damping;
  double step_frequency = std::numeric_limits<double>::quiet_NaN();
  double h = 0.0;
  // One channel at a time, the tuning as two numbers: a loop picking a tuning by index went
  // through memory in halves and was read back whole, which stalls.
  const auto hold = [&](std::size_t ch, double frequency, double g) {
    const qel::Resonator::Tuning t{frequency, g};
    qel::Resonator& filter = v.filters[ch];
    filter.set_state(lanes_.ic1[ch][voice], lanes_.ic2[ch][voice]);
    // qel::Resonator::holding_damping(32, goal, 0.05, current_frequency, width_damping) of the
    // retuned filter, operation for operation, sharing the power ratio with the amplitude test
    // and the step bound between channels tuned alike.
    const double g2_plus_1 = t.g * t.g + 1.0;
    double power = (filter.ic1() * filter.ic1() + filter.ic2() * filter.ic2()) / g2_plus_1;
    if (std::sqrt(power) < 1e-6 * goal) {
      filter.set_state(filter.ic1(), filter.ic2() + std::sqrt(g2_plus_1) * 0.001 * goal);
      lanes_.ic2[ch][voice] = filter.ic2();
      power = (filter.ic1() * filter.ic1() + filter.ic2() * filter.ic2()) / g2_plus_1;
    }
    if (!(t.frequency == step_frequency)) {
      step_frequency = t.frequency;
      h = holding_step(std::max(step_frequency, v.current_frequency), filter.sample_rate());
    }
    if (width_damping < -h) {
      // Reports the broken bound.
      filter.set_tuning(t, filter.damping());
      filter.set_damping(filter.holding_damping(32, goal, 0.05, v.current_frequency, width_damping));
    }
    const double d = h * (power / (goal * goal) - 1.0);
    // 0/0 (a silent filter asked to hold silence) must not poison the filter: let it decay.
    filter.set_tuning(t, std::isnan(d) ? width_damping : std::clamp(d, -h, width_damping));
  };
  hold(0, left.frequency, left.g);
  if (channels > 1) {
    hold(1, right.frequency, right.g);
  }
  if (channels < 2) {
    // The right filter of a mono voice keeps its damping.
    v.filters[1].set_tuning(right, v.filters[1].damping());
  }
  v.singing = true;
}

void Bank::load_lane(std::size_t v) noexcept {
  const Voice& voice = voices[v];
  for (std::size_t c = 0; c < 2; ++c) {
    lanes_.a1[c][v] = voice.filters[c].a1();
    lanes_.a2[c][v] = voice.filters[c].a2();
    lanes_.a3[c][v] = voice.filters[c].a3();
  }
  lanes_.level_target[v] = voice.level_target;
  lanes_.fade_step[v] = voice.fade_step;
  lanes_.state[v] = static_cast<double>(voice.state);
  lanes_.gain[v] = voice.state == VoiceState::Idle ? 0.0 : 1.0;
}

void Bank::count_busy() noexcept {
  busy_ = static_cast<std::size_t>(std::count_if(
      voices.begin(), voices.end(), [](const Voice& x) { return x.state != VoiceState::Idle; }));
}

void Bank::silence_lane(std::size_t v) noexcept {
  for (std::size_t c = 0; c < 2; ++c) {
    lanes_.ic1[c][v] = 0.0;
    lanes_.ic2[c][v] = 0.0;
  }
  lanes_.level[v] = 0.0;
}

void Bank::step_voices(double left, double right, bool stereo, double& wet_left,
                       double& wet_right) noexcept {
  if (busy_ == 0) {
    return;
  }
  if (clock % 32 == 0) {
    control_all(stereo);
  }
  run_voices(&left, &right, 1, stereo, &wet_left, &wet_right);
}

void Bank::process(const double* analysis, const double* left, const double* right,
                   std::size_t n, bool stereo, double* wet_left, double* wet_right) noexcept {
  std::fill_n(wet_left, n, 0.0);
  std::fill_n(wet_right, n, 0.0);
  // Runs end before each control update: the trackers may run ahead of the voices within a
  // run, since the voices read them only at control updates, and those see the trackers just
  // after the update's own sample.
  std::size_t s = 0;
  while (s < n) {
    const std::size_t end = std::min<std::size_t>(n, s + (32 - clock % 32));
    const std::size_t length = end - s;
    if (clock % 32 == 0) {
      trackers.run(analysis + s, 1, clock);
      if (busy_ != 0) {
        control_all(stereo);
      }
      trackers.run(analysis + s + 1, length - 1, clock + 1);
    } else {
      trackers.run(analysis + s, length, clock);
    }
    // A bank that falls idle within the run adds only zeros from then on.
    if (busy_ != 0) {
      run_voices(left + s, right + s, length, stereo, wet_left + s, wet_right + s);
    }
    clock += length;
    s = end;
  }
}

void Bank::run_voices(const double* left, const double* right, std::size_t n, bool stereo,
                      double* wet_left, double* wet_right) noexcept {
  const LevelRates rates{attack, release, decay, width_damping};
  std::size_t s = 0;
  while (s < n) {
    switch (isa_) {
      case Isa::Avx512:
        s = lanes_avx512::run_voices(lanes_, rates, left, right, s, n, stereo, contribution_);
        break;
      case Isa::Avx2:
        s = lanes_avx2::run_voices(lanes_, rates, left, right, s, n, stereo, contribution_);
        break;
      case Isa::Base:
        s = lanes_base::run_voices(lanes_, rates, left, right, s, n, stereo, contribution_);
        break;
    }
    if (s < n) {
      finish_flagged(clock + s);
      ++s;
    }
  }
  add_contributions(contribution_[0], n, wet_left);
  if (stereo) {
    add_contributions(contribution_[1], n, wet_right);
  }
}

void Bank::finish_flagged(std::uint64_t now) noexcept {
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    if (lanes_.flagged[v] == 0.0) {
      continue;
    }
    // Lanes of all-active vectors are not written by the kernel, so no flag may outlive this.
    lanes_.flagged[v] = 0.0;
    Voice& voice = voices[v];
    if (voice.state == VoiceState::Releasing) {
      silence_lane(v);
      voice.singing = false;
      voice.state = VoiceState::Idle;
      load_lane(v);
      count_busy();
    } else {
      const Candidate pending = voice.pending;
      begin(v, pending, voice.pending_tracker, now);
    }
  }
}

void Bank::use_isa(Isa isa) noexcept {
  if (usable(isa) == isa) {
    isa_ = isa;
    trackers.use_isa(isa);
  }
}

void Bank::clear() noexcept {
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    Voice& voice = voices[v];
    voice.tracker.reset();
    voice.singing = false;
    voice.state = VoiceState::Idle;
    silence_lane(v);
    load_lane(v);
  }
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    trackers.deactivate(t);
  }
  count_busy();
  candidate_count = 0;
  persistence_count = 0;
}

Trackers::Trackers(double sample_rate)
    : sample_rate_(sample_rate),
      envelope_coef_(1.0 - std::exp(-1.0 / (0.05 * sample_rate))),
      filters_(copies(qel::Resonator(sample_rate, std::min(1000.0, 0.45 * sample_rate)),
                      std::make_index_sequence<TRACKER_COUNT>())),
      isa_(best_isa()) {
  tracked_.fill(1000.0);
  anchor_.fill(1000.0);
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    load_coefficients(t);
  }
}

void Trackers::load_coefficients(std::size_t t) noexcept {
  const double g = filters_[t].g();
  lanes_.a1[t] = filters_[t].a1();
  lanes_.a2[t] = filters_[t].a2();
  lanes_.a3[t] = filters_[t].a3();
  lanes_.g2_plus_1[t] = g * g + 1.0;
  lanes_.reciprocal[t] = 1.0 / lanes_.g2_plus_1[t];
}

void Trackers::start(std::size_t t, double frequency, double k) {
  active_[t] = true;
  lanes_.gain[t] = 1.0;
  lanes_.strong[t] = 0.0;
  tracked_[t] = frequency;
  anchor_[t] = frequency;
  lanes_.envelope[t] = 0.0;
  lanes_.ic1[t] = 0.0;
  lanes_.ic2[t] = 0.0;
  filters_[t].set_damping(k);
  filters_[t].set_frequency(frequency);
  load_coefficients(t);
  for (std::size_t row = 0; row < 3; ++row) {
    history_[row][t] = 0.0;
  }
  crossing_count_[t] = 0;
  f1_[t] = 0.0;
  f2_[t] = 0.0;
  jitter_[t] = 0.0;
  active_count_ = static_cast<std::size_t>(std::count(active_.begin(), active_.end(), true));
}

void Trackers::snap(std::size_t t, double frequency) {
  tracked_[t] = frequency;
  filters_[t].set_frequency(frequency);
  load_coefficients(t);
  crossing_count_[t] = 0;
}

void Trackers::set_damping(std::size_t t, double k) noexcept {
  filters_[t].set_damping(k);
  load_coefficients(t);
}

void Trackers::deactivate(std::size_t t) noexcept {
  active_[t] = false;
  // An inactive lane gets no input; zero states keep it at zero, and `start` clears them
  // anyway before they could be observed.
  lanes_.gain[t] = 0.0;
  lanes_.ic1[t] = 0.0;
  lanes_.ic2[t] = 0.0;
  lanes_.envelope[t] = 0.0;
  for (std::size_t row = 0; row < 3; ++row) {
    history_[row][t] = 0.0;
  }
  active_count_ = static_cast<std::size_t>(std::count(active_.begin(), active_.end(), true));
}

bool Trackers::is_reliable(std::size_t t) const noexcept {
  if (!(active_[t] && is_strong(t) && crossing_count_[t] >= 6)) {
    return false;
  }
  // std::max(1.0, tracked / 880): at or below 880 Hz the quotient rounds to at most 1, and a
  // NaN gives 1 as well, so only higher frequencies need the division.
  const double tracked = tracked_[t];
  const double scale = tracked > 880.0 ? tracked / 880.0 : 1.0;
  return jitter_[t] < 3e5 * (scale * scale);
}

void Trackers::run(const double* x, std::size_t n, std::uint64_t clock) noexcept {
  if (active_count_ == 0) {
    return;
  }
  while (n > 0) {
    // Up to and including the next retune, which follows its sample's tick.
    const std::size_t to_retune = static_cast<std::size_t>((32 - clock % 32) % 32);
    const std::size_t m = std::min({n, to_retune + 1, RUN_CAPACITY});
    switch (isa_) {
      case Isa::Avx512:
        lanes_avx512::run_trackers(lanes_, history_, x, m, envelope_coef_, crossed_.data());
        break;
      case Isa::Avx2:
        lanes_avx2::run_trackers(lanes_, history_, x, m, envelope_coef_, crossed_.data());
        break;
      case Isa::Base:
        lanes_base::run_trackers(lanes_, history_, x, m, envelope_coef_, crossed_.data());
        break;
    }
    // Every crossing in time order, sample by sample and tracker by tracker, in one loop over
    // the crossings themselves that moves on to the next sample with crossings without a
    // branch: how many crossings a sample has varies too much to predict. With no samples
    // left, countr_zero gives RUN_CAPACITY, whose entry of crossed_ is 0 and ends the loop.
    std::uint32_t samples = 0;
    for (std::size_t s = 0; s < m; ++s) {
      samples |= static_cast<std::uint32_t>(crossed_[s] != 0) << s;
    }
    std::size_t pending = 0;
    auto s = static_cast<std::size_t>(std::countr_zero(samples));
    std::uint32_t crossed = crossed_[s];
    samples &= samples - 1;
    while (crossed != 0) {
      const auto t = static_cast<std::size_t>(std::countr_zero(crossed));
      crossed &= crossed - 1;
      CrossingBatch& b = batch_;
      b.tracker[pending] = static_cast<std::uint8_t>(t);
      b.sample[pending] = static_cast<std::uint8_t>(s);
      b.y_m1[pending] = history_[s][t];
      b.y0[pending] = history_[s + 1][t];
      b.y1[pending] = history_[s + 2][t];
      b.y2[pending] = history_[s + 3][t];
      if (++pending == CrossingBatch::SIZE) {
        record_crossings(pending, clock);
        pending = 0;
      }
      const bool sample_done = crossed == 0;
      const auto following = static_cast<std::size_t>(std::countr_zero(samples));
      s = sample_done ? following : s;
      crossed = sample_done ? crossed_[following] : crossed;
      samples = sample_done ? samples & (samples - 1) : samples;
    }
    if (pending != 0) {
      record_crossings(pending, clock);
    }
    std::memmove(history_[0], history_[m], sizeof history_[0] * 3);
    if ((clock + m - 1) % 32 == 0) {
      retune();
    }
    x += m;
    n -= m;
    clock += m;
  }
}

void Trackers::record_crossings(std::size_t count, std::uint64_t clock) noexcept {
  CrossingBatch& b = batch_;
  // Whole vectors: the unused tail gets a harmless straight line.
  for (std::size_t i = count; i < CrossingBatch::SIZE && i % 8 != 0; ++i) {
    b.y_m1[i] = -2.0;
    b.y0[i] = -1.0;
    b.y1[i] = 1.0;
    b.y2[i] = 2.0;
  }
  cubic_roots(isa_, b.y_m1, b.y0, b.y1, b.y2, count, b.root);
  // 4.0 * rate / span evaluates (4.0 * rate) / span: the product is the same for every crossing.
  const double four_rate = 4.0 * sample_rate_;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t t = b.tracker[i];
    // The crossing lies between the samples of clock + sample − 2 and clock + sample − 1.
    const double time = (static_cast<double>(clock + b.sample[i]) - 2.0) + b.root[i];
    const std::uint32_t m = crossing_count_[t];
    std::array<double, CROSSING_RING>& ring = crossings_[t];
    const std::uint32_t slot = m % CROSSING_RING;
    ring[slot] = time;
    crossing_count_[t] = m + 1;
    if (m < 4) {
      continue;
    }
    // Four periods: the oldest crossing still in the ring, at (m − 4) % 5, which for m ≥ 4 is
    // the slot after this one's.
    const double f = four_rate / (time - ring[slot == CROSSING_RING - 1 ? 0 : slot + 1]);
    const double f1 = f1_[t];
    const double f2 = f2_[t];
    if (f2 > 0.0) {
      // Second difference in cents (1731.23… = 1200/ln 2), weighted by f².
      const double weighted = std::abs((f - 2.0 * f1 + f2) * 1731.2340490667561 / f) * f * f;
      jitter_[t] += 0.1 * (std::min(1e8, weighted) - jitter_[t]);
    }
    f2_[t] = f1;
    f1_[t] = f;
    // Within half a bandwidth: anything further is an octave error or a noise crossing. Noise
    // makes the verdict unpredictable, so it selects rather than branches.
    const double tracked = tracked_[t];
    const bool near = std::abs(f - tracked) < 0.5 * filters_[t].damping() * tracked;
    tracked_[t] = near ? f : tracked;
  }
}

void Trackers::retune() noexcept {
  // Every tan first, then every coefficient, so that the trackers' chains overlap; each filter
  // ends exactly as set_frequency would leave it.
  std::array<qel::Resonator::Tuning, TRACKER_COUNT> tunings;
  std::uint32_t due = 0;
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    // Retuning to the frequency already in use would change nothing.
    if (active_[t] && filters_[t].frequency() != tracked_[t]) {
      tunings[t] = filters_[t].tuning(tracked_[t]);
      due |= 1u << t;
    }
  }
  for (; due != 0; due &= due - 1) {
    const auto t = static_cast<std::size_t>(std::countr_zero(due));
    filters_[t].set_tuning(tunings[t], filters_[t].damping());
    load_coefficients(t);
  }
}

}  // namespace prismel
