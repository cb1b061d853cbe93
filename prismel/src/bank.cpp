#include "prismel/bank.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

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

template <typename T, std::size_t... I>
std::array<T, sizeof...(I)> copies(const T& value, std::index_sequence<I...>) {
  return {((void)I, value)...};
}

}  // namespace

Bank::Bank(std::size_t peak_capacity, std::size_t grid_capacity, double rate)
    : voices(copies(Voice(rate), std::make_index_sequence<VOICE_COUNT>())),
      trackers(copies(qel::PartialTracker(rate), std::make_index_sequence<TRACKER_COUNT>())),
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
      grid_weight_(grid_capacity),
      grid_log_sum_(grid_capacity),
      grid_best_weight_(grid_capacity),
      grid_best_(grid_capacity),
      spacing_(peak_capacity),
      peak_tracker_(peak_capacity) {}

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
  count = focus < 1.0 ? snap_to_grid(count, grid) : merge_close(count);
  rank(count);
  reanchor_trackers(peaks);
  label_candidates();
  keep_voices(peaks);
  start_voices(peaks);
  release_unused_trackers();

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
    const double tilt = std::pow(10.0, std::log2(f / 1000.0) * tone / 20.0);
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

std::size_t Bank::snap_to_grid(std::size_t count, std::span<const double> grid) noexcept {
  const std::size_t points = std::min(grid.size(), grid_capacity_);
  grid = grid.first(points);
  std::fill_n(grid_weight_.begin(), points, 0.0);
  std::fill_n(grid_log_sum_.begin(), points, 0.0);
  std::fill_n(grid_best_weight_.begin(), points, 0.0);

  const double k2 = width_damping * width_damping;
  for (std::size_t i = 0; i < count; ++i) {
    const Candidate& c = candidates_[i];
    // Spreads c over the neighbouring grid points by the band-pass response at each; returns
    // false once the response has fallen below the reach of a voice.
    const auto feed = [&](std::size_t l) {
      const double g = grid[l];
      const double x = g / c.frequency - c.frequency / g;
      const double r = 1.0 / std::sqrt(1.0 + x * x / k2);
      if (r < 0.2) {
        return false;
      }
      const double u = r * c.weight;
      grid_weight_[l] += u;
      grid_log_sum_[l] += u * std::log(c.frequency);
      if (u > grid_best_weight_[l]) {
        grid_best_weight_[l] = u;
        grid_best_[l] = c;
      }
      return true;
    };
    const auto first_not_below =
        static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), c.frequency) - grid.begin());
    for (std::size_t l = first_not_below; l-- > 0;) {
      if (!feed(l)) {
        break;
      }
    }
    for (std::size_t l = first_not_below; l < points; ++l) {
      if (!feed(l)) {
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
    const double log_g = std::log(g);
    const Candidate& best = grid_best_[l];
    candidates_[out++] = Candidate{std::exp(log_g + (m - log_g) * focus),
                                   std::min(grid_weight_[l], 1.0),
                                   best.amplitude,
                                   g,
                                   std::exp(m),
                                   best.peak,
                                   best.salience,
                                   best.ratio};
  }
  return out;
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
  for (std::size_t i = 0; i < count; ++i) {
    scores_[i] = candidates_[i].weight + 1e-4 * std::min(candidates_[i].amplitude, 1.0);
    order_[i] = i;
  }
  const double tau = match_tolerance();
  for (const Voice& v : voices) {
    if (v.state != VoiceState::Active) {
      continue;
    }
    std::size_t best = count;
    double best_distance = tau * v.target_frequency;
    for (std::size_t i = 0; i < count; ++i) {
      const double distance = std::abs(candidates_[i].frequency - v.target_frequency);
      if (distance < best_distance) {
        best = i;
        best_distance = distance;
      }
    }
    if (best < count) {
      scores_[best] += CONTINUITY_BONUS;
    }
  }

  const std::size_t top = std::min(count, TOP_CANDIDATES);
  for (std::size_t place = 0; place < top; ++place) {
    std::size_t best = place;
    for (std::size_t i = place + 1; i < count; ++i) {
      if (scores_[order_[i]] > scores_[order_[best]]) {
        best = i;
      }
    }
    std::swap(order_[place], order_[best]);
  }
  candidate_count = top;
  std::fill_n(taken_.begin(), top, false);
}

void Bank::reanchor_trackers(std::span<const qel::Peak> peaks) noexcept {
  const double tau = match_tolerance();
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    qel::PartialTracker& tracker = trackers[t];
    if (!tracker.is_active()) {
      continue;
    }
    std::size_t found = peak_count_;
    double best_distance = tau * tracker.anchor();
    for (std::size_t i = 0; i < peak_count_; ++i) {
      if (peak_tracker_[i].assigned) {
        continue;
      }
      const double distance = std::abs(static_cast<double>(peaks[i].frequency) - tracker.anchor());
      if (distance < best_distance) {
        found = i;
        best_distance = distance;
      }
    }
    if (found == peak_count_) {
      continue;
    }
    const double f = peaks[found].frequency;
    peak_tracker_[found] = PeakTracker{true, static_cast<std::uint8_t>(t)};
    tracker.set_anchor(f);
    tracker.set_damping(std::clamp(spacing_[found] * 0.3 / f, 0.02, 0.25));
    const double off = std::abs(f - tracker.tracked());
    if (off > 0.5 * spacing_[found] || (off > tau * f && !tracker.is_strong())) {
      tracker.snap(f);
    }
  }
}

void Bank::label_candidates() noexcept {
  for (std::size_t place = 0; place < candidate_count; ++place) {
    const double f = ranked(place).frequency;
    double best_distance = 0.5 * width_damping * f;
    std::uint32_t label = 1;
    for (std::size_t e = 0; e < persistence_count; ++e) {
      const double distance = std::abs(persistence[e].frequency - f);
      if (distance < best_distance) {
        best_distance = distance;
        label = persistence[e].label + 1;
      }
    }
    labels_[place] = label;
  }
}

void Bank::keep_voices(std::span<const qel::Peak> peaks) noexcept {
  const double tau = match_tolerance();
  for (Voice& v : voices) {
    if (v.state != VoiceState::Active) {
      continue;
    }
    std::size_t found = candidate_count;
    double best_distance = tau * v.target_frequency;
    for (std::size_t place = 0; place < candidate_count; ++place) {
      if (taken_[place]) {
        continue;
      }
      const double distance = std::abs(ranked(place).frequency - v.target_frequency);
      if (distance < best_distance) {
        found = place;
        best_distance = distance;
      }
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
    const Candidate& c = ranked(found);
    const bool keeps_tracker =
        v.tracker && trackers[*v.tracker].is_active() &&
        std::abs(v.ratio * trackers[*v.tracker].tracked() - c.mean_frequency) < tau * c.mean_frequency;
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
  for (std::size_t place = 0; place < candidate_count; ++place) {
    const Candidate& c = ranked(place);
    if (taken_[place] || labels_[place] < confirm_frames || c.salience < MIN_START_SALIENCE) {
      continue;
    }
    const auto sounding = static_cast<std::size_t>(std::count_if(voices.begin(), voices.end(), [](const Voice& v) {
      return v.state == VoiceState::Active || v.state == VoiceState::Crossfading;
    }));
    if (sounding < TOP_CANDIDATES) {
      const auto idle = std::find_if(voices.begin(), voices.end(),
                                     [](const Voice& v) { return v.state == VoiceState::Idle; });
      if (idle != voices.end()) {
        const TrackerIndex tracker = tracker_for(c.peak, peaks);
        start(static_cast<std::size_t>(idle - voices.begin()), c, tracker);
        continue;
      }
      Voice* quietest = nullptr;
      for (Voice& v : voices) {
        if (v.state == VoiceState::Releasing && (quietest == nullptr || v.level < quietest->level)) {
          quietest = &v;
        }
      }
      if (quietest != nullptr) {
        crossfade(*quietest, c, tracker_for(c.peak, peaks));
      }
      continue;
    }
    Voice* weakest = nullptr;
    for (Voice& v : voices) {
      if (v.state == VoiceState::Active && v.hold_until <= clock &&
          (weakest == nullptr || v.weight < weakest->weight)) {
        weakest = &v;
      }
    }
    if (weakest != nullptr && weakest->weight + STEAL_MARGIN < c.weight) {
      crossfade(*weakest, c, tracker_for(c.peak, peaks));
    }
  }
}

void Bank::crossfade(Voice& v, const Candidate& c, TrackerIndex tracker) noexcept {
  v.pending = c;
  v.pending_tracker = tracker;
  v.fade_step = std::max(v.level, 1e-6) * fade_rate;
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
    if (trackers[t].is_active() && tracker_users_[t] == 0) {
      trackers[t].deactivate();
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
    if (!trackers[t].is_active()) {
      const double f = peaks[peak].frequency;
      trackers[t].start(f, std::clamp(spacing_[peak] * 0.3 / f, 0.02, 0.25));
      const auto index = static_cast<std::uint8_t>(t);
      peak_tracker_[peak] = PeakTracker{true, index};
      return index;
    }
  }
  return std::nullopt;
}

void Bank::start(std::size_t voice, const Candidate& c, TrackerIndex tracker) noexcept {
  Voice& v = voices[voice];
  v.tracker = tracker;
  v.ratio = c.ratio;
  v.grid_frequency = c.grid_frequency;
  v.current_frequency = c.frequency;
  v.target_frequency = c.frequency;
  v.misses = 0;
  for (qel::Resonator& filter : v.filters) {
    filter.set_state(0.0, 0.0);
    filter.set_frequency(c.frequency);
    filter.set_damping(width_damping);
  }
  v.level = 0.0;
  v.level_target = 4.0 * c.weight;
  v.weight = c.weight;
  v.amplitude = c.amplitude;
  v.hold_until = clock + hold;
  v.singing = false;
  v.state = VoiceState::Active;
}

void Bank::control(std::size_t voice, std::size_t channels) noexcept {
  Voice& v = voices[voice];
  if (v.state != VoiceState::Active) {
    v.filters[0].set_damping(width_damping);
    v.filters[1].set_damping(width_damping);
    v.singing = false;
    return;
  }

  const auto retune = [&](double step) {
    v.current_frequency *= std::exp(step);
    v.filters[0].set_frequency(v.current_frequency);
    v.filters[1].set_frequency(v.current_frequency);
  };
  if (v.tracker && trackers[*v.tracker].is_reliable()) {
    const double u = trackers[*v.tracker].tracked() * v.ratio;
    const double base = focus < 1.0 ? v.grid_frequency : u;
    const double goal = std::exp(std::log(base) + (std::log(u) - std::log(base)) * focus);
    retune(std::clamp(0.3 * std::log(goal / v.current_frequency), -glide_step, glide_step));
  } else if (focus > 0.0 && v.current_frequency != v.target_frequency) {
    retune(std::clamp(glide_rate * std::log(v.target_frequency / v.current_frequency), -glide_step,
                      glide_step));
  }

  const double e = resonance * v.weight;
  if (e >= 1.0) {
    // Self-oscillation: hold each filter's own ringing at the partial's amplitude, seeding it
    // at −60 dB of the goal when it has died away.
    const double goal = v.amplitude * 0.25 / width_damping;
    for (std::size_t ch = 0; ch < channels; ++ch) {
      qel::Resonator& filter = v.filters[ch];
      if (filter.oscillation_amplitude() < 1e-6 * goal) {
        filter.set_state(filter.ic1(), filter.ic2() + std::sqrt(filter.g() * filter.g() + 1.0) * 0.001 * goal);
      }
      filter.set_damping(filter.holding_damping(32, goal, 0.05, v.current_frequency, width_damping));
    }
    v.singing = true;
  } else {
    const double damping = std::max(width_damping * (1.0 - e), min_damping);
    v.filters[0].set_damping(damping);
    v.filters[1].set_damping(damping);
    v.singing = false;
  }
}

void Bank::step_voice(std::size_t index, double left, double right, bool stereo,
                      double& wet_left, double& wet_right) noexcept {
  Voice& v = voices[index];
  if (clock % 32 == 0) {
    control(index, stereo ? 2 : 1);
  }
  const double out_left = v.filters[0].tick(left);
  const double out_right = stereo ? v.filters[1].tick(right) : 0.0;
  switch (v.state) {
    case VoiceState::Idle:
      return;
    case VoiceState::Active:
      v.level += (v.level_target - v.level) * (v.level < v.level_target ? attack : release);
      break;
    case VoiceState::Releasing:
      v.level *= decay;
      if (v.level < SILENT_LEVEL) {
        v.level = 0.0;
        for (qel::Resonator& filter : v.filters) {
          filter.set_state(0.0, 0.0);
        }
        v.singing = false;
        v.state = VoiceState::Idle;
        return;
      }
      break;
    case VoiceState::Crossfading:
      v.level = std::max(0.0, v.level - v.fade_step);
      if (v.level == 0.0) {
        const Candidate pending = v.pending;
        start(index, pending, v.pending_tracker);
        return;
      }
      break;
  }
  wet_left += v.level * width_damping * out_left;
  if (stereo) {
    wet_right += v.level * width_damping * out_right;
  }
}

void Bank::clear() noexcept {
  for (Voice& v : voices) {
    v.tracker.reset();
    v.level = 0.0;
    v.singing = false;
    v.state = VoiceState::Idle;
    for (qel::Resonator& filter : v.filters) {
      filter.set_state(0.0, 0.0);
    }
  }
  for (qel::PartialTracker& t : trackers) {
    t.deactivate();
  }
  candidate_count = 0;
  persistence_count = 0;
}

}  // namespace prismel
