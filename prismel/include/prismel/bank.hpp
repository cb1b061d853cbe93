#pragma once
// The resonator bank: 24 voices (a band-pass resonator per channel with a level envelope) and 24
// partial trackers, steered once per analysis frame by the detected peaks.
//
// Threads: built on whichever thread builds the engine (it allocates there); afterwards used
// only on the audio thread by the engine that owns it. Nothing here allocates, locks or throws
// after construction. All arithmetic is double precision.
//
// The bank is a plain state record: the engine writes the control values directly from its
// parameters, runs the per-sample voice step and reads the voices for the display.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel/detector.hpp"
#include "qel/resonator.hpp"
#include "qel/tracker.hpp"

namespace prismel {

inline constexpr std::size_t VOICE_COUNT = 24;
inline constexpr std::size_t TRACKER_COUNT = 24;
// At most this many candidates survive a frame, and at most this many voices sound at once
// before new partials have to steal.
inline constexpr std::size_t TOP_CANDIDATES = 12;

// A boost proposal: where a voice should sound and how strongly.
struct Candidate {
  double frequency = 0.0;       // Hz
  double weight = 0.0;          // 0 … 1; the voice level target is 4 × weight
  double amplitude = 0.0;       // of the source peak (self-oscillation level)
  double grid_frequency = 0.0;  // Hz: the grid point it was focused on, or itself
  double mean_frequency = 0.0;  // Hz: weighted mean of the boosted frequencies that formed it
  std::size_t peak = 0;         // index into the frame's peak list
  double salience = 0.0;        // of the source peak, 0 … 1
  double ratio = 1.0;           // the boost ratio that produced it
};

enum class VoiceState : std::uint8_t { Idle = 0, Active = 1, Releasing = 2, Crossfading = 3 };

using TrackerIndex = std::optional<std::uint8_t>;

struct Voice {
  explicit Voice(double sample_rate)
      : filters{qel::Resonator(sample_rate, 1000.0), qel::Resonator(sample_rate, 1000.0)} {}

  TrackerIndex tracker;
  TrackerIndex pending_tracker;
  std::array<qel::Resonator, 2> filters;  // left, right
  double current_frequency = 1000.0;      // Hz, what the filters are tuned to
  double target_frequency = 1000.0;       // Hz, where the latest matched candidate wants it
  double level = 0.0;
  double level_target = 0.0;
  double weight = 0.0;
  double amplitude = 0.0;
  double grid_frequency = 1000.0;
  double ratio = 1.0;
  std::uint64_t hold_until = 0;  // bank clock; not stealable before
  double fade_step = 0.0;        // level decrement per sample while crossfading
  Candidate pending;
  std::uint32_t misses = 0;
  bool singing = false;
  VoiceState state = VoiceState::Idle;
};

class Bank {
 public:
  // Allocates every work array: candidates for grid_capacity + 2·peak_capacity entries.
  Bank(std::size_t peak_capacity, std::size_t grid_capacity, double sample_rate);

  // Once per analysis frame: peaks in ascending frequency, grid ascending in Hz.
  void frame(std::span<const qel::Peak> peaks, std::span<const double> grid) noexcept;
  // Every 32 samples for each non-idle voice: glide towards the target, set the damping.
  void control(std::size_t voice, std::size_t channels) noexcept;
  void start(std::size_t voice, const Candidate& candidate, TrackerIndex tracker) noexcept;
  TrackerIndex tracker_for(std::size_t peak, std::span<const qel::Peak> peaks) noexcept;

  // The per-sample step of voice v on the channel inputs; adds its output to the wet sums.
  // Calls `control` itself on multiples of 32 of the clock. Idle voices must be skipped by the
  // caller. In mono only the left filter runs and wet_right is untouched.
  void step_voice(std::size_t v, double left, double right, bool stereo, double& wet_left,
                  double& wet_right) noexcept;

  // Silences every voice and tracker and forgets the candidate history; keeps the clock.
  void clear() noexcept;

  // The relative distance within which two frequencies count as the same partial.
  double match_tolerance() const noexcept;

  std::array<Voice, VOICE_COUNT> voices;
  std::array<qel::PartialTracker, TRACKER_COUNT> trackers;

  // Control values, written by the engine from its parameters.
  double amount_a = 0.0;
  double amount_b = 0.0;
  double ratio_a = 2.0;
  double ratio_b = 1.5;
  double resonance = 0.0;  // 0 … 2
  double focus = 0.0;      // 0 … 1
  double tone = 0.0;       // dB per octave around 1 kHz
  double width_damping = 0.0289;
  double min_damping = 0.007225;
  double attack;
  double release;
  std::uint64_t hold;  // samples
  double speed = 0.8;
  std::uint32_t confirm_frames = 2;
  std::uint32_t miss_limit = 1;
  double glide_rate = 0.3;

  double sample_rate;
  double decay;        // per-sample level factor while releasing
  double fade_rate;    // per-sample fraction of a crossfade
  double glide_step;   // largest frequency step per control update, natural-log units
  std::uint64_t clock = 0;

  // The latest frame's ranked candidates (the top list), in rank order.
  std::size_t candidate_count = 0;
  const Candidate& ranked(std::size_t place) const noexcept { return candidates_[order_[place]]; }
  std::uint32_t label(std::size_t place) const noexcept { return labels_[place]; }

  struct Persistent {
    double frequency = 0.0;
    std::uint32_t label = 0;
  };
  std::array<Persistent, TOP_CANDIDATES> persistence{};
  std::size_t persistence_count = 0;

 private:
  struct PeakTracker {
    bool assigned = false;
    std::uint8_t index = 0;
  };

  std::size_t boost_candidates(std::span<const qel::Peak> peaks) noexcept;
  std::size_t snap_to_grid(std::size_t count, std::span<const double> grid) noexcept;
  std::size_t merge_close(std::size_t count) noexcept;
  void rank(std::size_t count) noexcept;
  void reanchor_trackers(std::span<const qel::Peak> peaks) noexcept;
  void label_candidates() noexcept;
  void keep_voices(std::span<const qel::Peak> peaks) noexcept;
  void start_voices(std::span<const qel::Peak> peaks) noexcept;
  void release_unused_trackers() noexcept;
  void crossfade(Voice& voice, const Candidate& candidate, TrackerIndex tracker) noexcept;

  std::size_t peak_capacity_;
  std::size_t grid_capacity_;
  std::size_t peak_count_ = 0;

  std::vector<Candidate> candidates_;
  std::vector<double> scores_;
  std::vector<std::size_t> order_;
  // Per top-list place.
  std::array<bool, TOP_CANDIDATES> taken_{};
  std::array<std::uint32_t, TOP_CANDIDATES> labels_{};

  std::vector<double> grid_weight_;
  std::vector<double> grid_log_sum_;
  std::vector<double> grid_best_weight_;
  std::vector<Candidate> grid_best_;

  std::vector<double> spacing_;
  std::vector<PeakTracker> peak_tracker_;

  std::array<std::uint32_t, TRACKER_COUNT> tracker_users_{};
};

}  // namespace prismel
