/*
 * Turns each analysis frame's peaks into a ranked list of candidate frequencies and steers the
 * voices and their partial trackers towards it. The steps of `frame` pass results on through
 * member arrays: peak spacings set tracker dampings, peak-to-tracker assignments let voices share
 * a tracker, and labels count how long a candidate has persisted. The order therefore matters:
 * trackers move to their new peaks first, existing voices then claim candidates, and what is left
 * over may start or steal voices. The lanes are reloaded last, from the settled voices.
 */
#include "prismel/bank.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <utility>

#include "bank_detail.hpp"
#include "lanes.hpp"
#include "ondrel/base/round.hpp"

namespace prismel {
namespace {

// 50 cents as a relative frequency distance: 2^(50/1200) − 1.
constexpr double FIFTY_CENTS = 0.029302236643492074;
// The margin by which a newcomer must outweigh the weakest voice to steal it.
constexpr double STEAL_MARGIN = 0.15;
// ln 1000: a releasing voice falls by 60 dB (a factor of 1000) in RELEASE_SECONDS.
constexpr double LN_1000 = 6.907755278982137;
constexpr double RELEASE_SECONDS = 0.15;
// A crossfade lasts this long.
constexpr double CROSSFADE_SECONDS = 0.01;
// A less salient candidate can still continue an active voice, since keep_voices does not test
// salience; it just cannot start or steal one.
constexpr double MIN_START_SALIENCE = 0.25;

}  // namespace

// Derives the per-sample constants from the rate. At 48 kHz, `decay` is exp(−6.9078 / 7200) ≈
// 0.99904, `fade_rate` is 1/480, and `glide_step` is 10 cents as a natural-log frequency ratio,
// about 0.00578. The working buffers get their full size here, and `frame` cuts the peak list to
// `peak_capacity` to stay within them.
Bank::Bank(std::size_t peak_capacity, std::size_t grid_capacity, double rate)
    : voices(copies(Voice(rate), std::make_index_sequence<VOICE_COUNT>())),
      trackers(rate),
      sample_rate(rate),
      decay(std::exp(-LN_1000 / (RELEASE_SECONDS * rate))),
      fade_rate(1.0 / (CROSSFADE_SECONDS * rate)),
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
      isa_(qel::best()),
      kernels_(&kernels(isa_)) {
  // Matches the Speed parameter's default of 80 %.
  controls.set_speed(0.8, rate);
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    load_lane(v);
  }
  count_busy();
}

Bank::Bank(const Bank&) = default;
Bank& Bank::operator=(const Bank&) = default;
Bank::Bank(Bank&&) noexcept = default;
Bank& Bank::operator=(Bank&&) noexcept = default;
Bank::~Bank() = default;

// Maps speed 0 … 1 to times that shrink exponentially as it rises. From speed 0 to 1, attack goes
// from 150 to 5 ms, release from 640 to 80 ms, hold from 400 to 40 ms and confirmation from 5
// frames to 1. At 0.8, b is 0.2, giving about 9.9 ms, 121 ms, 63 ms and 2 frames.
void BankControls::set_speed(double speed, double sample_rate) noexcept {
  const double b = 1.0 - speed;
  attack_per_sample = 1.0 - std::exp(-1.0 / (std::pow(30.0, b) * 0.005 * sample_rate));
  release_per_sample = 1.0 - std::exp(-1.0 / (std::pow(2.0, 3.0 * b) * 0.08 * sample_rate));
  hold_samples = static_cast<std::uint64_t>(std::floor(std::pow(10.0, b) * 0.04 * sample_rate));
  // The added 1 matches the labels, which start at 1: at full speed a candidate qualifies in the
  // very frame it appears.
  confirm_frames = static_cast<std::uint32_t>(ondrel::round_half_away(4.0 * b)) + 1;
}

// A relative distance, so callers multiply it by a frequency. With a width damping of 0.0289, half
// is 0.01445 and the 50-cent floor of 0.0293 applies.
double Bank::match_tolerance() const noexcept { return std::max(0.5 * controls.width_damping, FIFTY_CENTS); }

void Bank::frame(std::span<const qel::Peak> peaks, std::span<const double> grid) noexcept {
  peak_count_ = std::min(peaks.size(), peak_capacity_);
  peaks = peaks.first(peak_count_);

  // Finds each peak's distance to its nearest neighbour, which requires peaks in ascending
  // frequency. Peaks at 200, 300 and 450 Hz get 100, 100 and 150; a lone peak gets its own
  // frequency.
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
  const bool snapped = controls.focus < 1.0;
  // Below full focus the candidates are drawn onto the grid; at full focus the grid is not used
  // and close candidates are merged instead.
  count = snapped ? snap_to_grid(count, grid) : merge_close(count);
  rank(count);
  if (snapped) {
    take_mean_frequencies();
  }
  // Must precede keep_voices and start_voices: tracker_for reads the assignments made here, and
  // would otherwise start a second tracker on a peak that already has one.
  reanchor_trackers(peaks);
  label_candidates();
  keep_voices(peaks);
  start_voices(peaks);
  release_unused_trackers();
  // keep_voices changes voices without loading their lanes, so all of them are reloaded here.
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    load_lane(v);
  }
  count_busy();

  // Replaced only now, because label_candidates needed the previous frame's list.
  persistence_count = candidate_count;
  for (std::size_t i = 0; i < candidate_count; ++i) {
    persistence[i] = Persistent{ranked(i).frequency, labels_[i]};
  }
}

// Lower-numbered trackers choose first. One that finds no peak within tolerance of its anchor
// keeps its anchor and damping.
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
  kernels_->nearest_each(unassigned, peak_count_, anchors.data(), limits.data(), nearest_peak.data());
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    if (!trackers.is_active(t)) {
      continue;
    }
    std::size_t found = nearest_peak[t];
    if (found < peak_count_ && std::isnan(unassigned[found])) {
      found = kernels_->nearest(unassigned, peak_count_, anchors[t], limits[t]);
    }
    if (found == peak_count_) {
      continue;
    }
    const double f = peaks[found].frequency;
    peak_tracker_[found] = PeakTracker{true, static_cast<std::uint8_t>(t)};
    unassigned[found] = std::numeric_limits<double>::quiet_NaN();
    trackers.set_anchor(t, f);
    // Crowded peaks get a narrower filter, so that neighbours disturb the tracker less. A 400 Hz
    // peak with a neighbour 100 Hz away gets 0.075; the clamp acts when the gap is below 1/15 or
    // above 5/6 of the frequency.
    trackers.set_damping(t, std::clamp(spacing_[found] * 0.3 / f, 0.02, 0.25));
    const double off = std::abs(f - trackers.tracked(t));
    // A strong tracker is trusted over the peak until it is off by more than half the spacing; a
    // weak one is already snapped beyond the tolerance. For a 440 Hz peak with spacing 100 and
    // tolerance 0.0293, the limits are 50 Hz and about 12.9 Hz.
    if (off > 0.5 * spacing_[found] || (off > tau * f && !trackers.is_strong(t))) {
      trackers.snap(t, f);
    }
  }
}

// A label is the number of successive frames in which a candidate has been followed, 1 for a new
// one. Previous entries are not marked as used, so two candidates may inherit from the same one.
void Bank::label_candidates() noexcept {
  // The previous frame's frequencies side by side for the searches.
  std::array<double, TOP_CANDIDATES> previous;
  for (std::size_t e = 0; e < persistence_count; ++e) {
    previous[e] = persistence[e].frequency;
  }
  for (std::size_t place = 0; place < candidate_count; ++place) {
    const double f = ranked(place).frequency;
    const std::size_t e =
        kernels_->nearest(previous.data(), persistence_count, f, 0.5 * controls.width_damping * f);
    labels_[place] = e < persistence_count ? persistence[e].label + 1 : 1;
  }
}

// Handles active voices only; releasing and crossfading ones are left as they are and claim no
// place.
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
    limits[v] =
        voices[v].state == VoiceState::Active ? tau * targets[v] : std::numeric_limits<double>::quiet_NaN();
  }
  std::array<std::size_t, VOICE_COUNT> nearest_place;
  kernels_->nearest_each(untaken.data(), candidate_count, targets.data(), limits.data(), nearest_place.data());
  for (std::size_t index = 0; index < VOICE_COUNT; ++index) {
    Voice& v = voices[index];
    if (v.state != VoiceState::Active) {
      continue;
    }
    std::size_t found = nearest_place[index];
    if (found < candidate_count && taken_[found]) {
      found = kernels_->nearest(untaken.data(), candidate_count, targets[index], limits[index]);
    }
    if (found == candidate_count) {
      // A missed voice stays active with its level heading for zero, so it can recover if its
      // candidate returns, while weight 0 makes it the first to be stolen. With `miss_frames` 2,
      // the third miss in a row releases it.
      if (v.misses < controls.miss_frames) {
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
    // The tracker is kept while ratio times tracked frequency still predicts the candidate: ratio
    // 1.5 on a 440 Hz tracker predicts 660 Hz, which must lie within the tolerance.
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
    // Tracker, ratio and grid frequency belong together. If the old tracker no longer fits and no
    // new one is available, all three keep their old values.
    if (keeps_tracker) {
      v.grid_frequency = c.grid_frequency;
    } else if (renewed) {
      v.tracker = renewed;
      v.ratio = c.ratio;
      v.grid_frequency = c.grid_frequency;
    }
  }
}

// Goes through the unclaimed candidates in rank order. While there is room it prefers an idle
// voice, then the quietest releasing one; once TOP_CANDIDATES voices sound, a candidate can only
// steal.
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
    if (taken_[place] || labels_[place] < controls.confirm_frames || c.salience < MIN_START_SALIENCE) {
      continue;
    }
    if (sounding < TOP_CANDIDATES) {
      const auto idle =
          std::find_if(voices.begin(), voices.end(), [](const Voice& v) { return v.state == VoiceState::Idle; });
      if (idle != voices.end()) {
        const TrackerIndex tracker = tracker_for(c.peak, peaks);
        start(static_cast<std::size_t>(idle - voices.begin()), c, tracker);
        sounding += 1;
        weakest = UNKNOWN;
        continue;
      }
      std::size_t quietest = VOICE_COUNT;
      for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
        if (voices[v].state == VoiceState::Releasing && (quietest == VOICE_COUNT || level(v) < level(quietest))) {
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
        // A voice cannot be stolen before its hold time has passed, which limits how quickly
        // voices change hands.
        if (voice.state == VoiceState::Active && voice.hold_until <= clock &&
            (weakest == VOICE_COUNT || voice.weight < voices[weakest].weight)) {
          weakest = v;
        }
      }
    }
    // The margin stops near-equal candidates from swapping a voice back and forth: a weight of
    // 0.40 yields to 0.60 but not to 0.50.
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
  // Scaling by the current level makes the fade last 10 ms from any level: at 48 kHz, level 2
  // gives steps of 2/480. The floor keeps the step above zero for a silent voice.
  v.fade_step = std::max(level(voice), 1e-6) * fade_rate;
  v.weight = c.weight;
  v.state = VoiceState::Crossfading;
}

void Bank::release_unused_trackers() noexcept {
  tracker_users_.fill(0);
  for (const Voice& v : voices) {
    // A releasing voice still counts as a user, so its tracker keeps running while it fades.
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

// Gives the tracker already on the peak, or else starts the first inactive one there and records
// it, so that later voices on the same peak share it. Returns none at zero focus or when all
// trackers are busy.
TrackerIndex Bank::tracker_for(std::size_t peak, std::span<const qel::Peak> peaks) noexcept {
  if (controls.focus <= 0.0) {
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

// Overwrites the voice's previous state and makes it active at once. The lane is loaded after the
// filters and targets are set, so that it picks up the new values.
void Bank::begin(std::size_t voice, const Candidate& c, TrackerIndex tracker, std::uint64_t now) noexcept {
  Voice& v = voices[voice];
  v.tracker = tracker;
  v.ratio = c.ratio;
  v.grid_frequency = c.grid_frequency;
  v.current_frequency = c.frequency;
  v.target_frequency = c.frequency;
  v.misses = 0;
  for (qel::Resonator& filter : v.filters) {
    filter.set_frequency(c.frequency);
    filter.set_damping(controls.width_damping);
  }
  silence_lane(voice);
  v.level_target = 4.0 * c.weight;
  v.weight = c.weight;
  v.amplitude = c.amplitude;
  v.hold_until = now + controls.hold_samples;
  v.singing = false;
  v.state = VoiceState::Active;
  load_lane(voice);
  count_busy();
}

// An instruction set the processor lacks is ignored, leaving both the bank and the trackers on
// their current kernels.
void Bank::use_isa(Isa isa) noexcept {
  if (qel::has(isa)) {
    isa_ = isa;
    kernels_ = &kernels(isa);
    trackers.use_isa(isa);
  }
}

// Silences everything and forgets the candidate history, so labels restart at 1 and candidates
// must be confirmed afresh. Controls and clock are left alone.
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

}  // namespace prismel
