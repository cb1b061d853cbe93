#pragma once
// The resonator bank: 24 voices (a band-pass resonator per channel with a level envelope) and 24
// partial trackers, steered once per analysis frame by the detected peaks.
//
// Threads: built on whichever thread builds the engine (it allocates there); afterwards used
// only on the audio thread by the engine that owns it. Nothing here allocates, locks or throws
// after construction. All arithmetic is double precision.
//
// The bank is a plain state record: the engine writes its controls from the parameters, runs
// the per-sample step and reads the voices for the display. The work is split by rate:
//   bank.cpp, bank_candidates.cpp  once per analysis frame: candidates through voice starts
//   bank_control.cpp               every 32 samples: glides, dampings, self-oscillation
//   bank_run.cpp                   per sample: the voice lanes and the wet sums
//   trackers.cpp                   the partial trackers (prismel/trackers.hpp)
//   lanes.hpp, kernels_*.cpp       the per-sample lane state and its kernels per instruction set,
//                                  in one table with the engine's mix forms (mix_forms.cpp);
//                                  lane_maths.hpp exposes the lanes' crossing arithmetic
// The readable algorithms the fast paths must equal are in tests/reference.hpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "prismel/boxed.hpp"
#include "prismel/trackers.hpp"
#include "qel/detector.hpp"
#include "qel/isa.hpp"
#include "qel/resonator.hpp"
#include "qel/tracker.hpp"

namespace prismel {

// The control update (glides, dampings, self-oscillation) runs every CONTROL_BLOCK samples of
// the bank clock, on the samples where the trackers retune; the engine's Mix ramp moves in
// the same steps.
inline constexpr std::size_t CONTROL_BLOCK = 32;
static_assert(CONTROL_BLOCK == qel::RETUNE_PERIOD);

inline constexpr std::size_t VOICE_COUNT = 24;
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

// The latest argument of a function and its value: voices sit still or glide by repeated steps
// for many control updates, so the logarithms and exponentials of their updates repeat.
struct Memo {
  double argument = std::numeric_limits<double>::quiet_NaN();  // matches no argument
  double value = 0.0;
};

struct VoiceRun;  // the per-sample lanes (src/lanes.hpp)

struct Voice {
  explicit Voice(double sample_rate)
      : filters{qel::Resonator(sample_rate, 1000.0), qel::Resonator(sample_rate, 1000.0)} {}

  TrackerIndex tracker;
  TrackerIndex pending_tracker;
  // Left, right: frequency and damping. Their integrator states live in the bank's lanes
  // (Bank::level and the filter states are per-sample data).
  std::array<qel::Resonator, 2> filters;
  double current_frequency = 1000.0;  // Hz, what the filters are tuned to
  double target_frequency = 1000.0;   // Hz, where the latest matched candidate wants it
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

// The bank's control values, written by the engine from its parameters.
struct BankControls {
  double amount_a = 0.0;  // boost A's strength, 0 … 1
  double amount_b = 0.0;
  double ratio_a = 2.0;  // boost A's frequency ratio
  double ratio_b = 1.5;
  double resonance = 0.0;            // 0 … 2: a voice sings where resonance · weight ≥ 1
  double focus = 0.0;                // 0 … 1: from the grid point (0) to the partial (1)
  double tone_db_per_octave = 0.0;   // boost tilt around 1 kHz
  double width_damping = 0.0289;     // 1/Q of a voice's band-pass, and its output scale
  double min_damping = 0.007225;     // the least damping resonance may bring a voice to
  double attack_per_sample = 0.0;    // fraction of the way to a higher level target per sample
  double release_per_sample = 0.0;   // … to a lower one
  std::uint64_t hold_samples = 0;    // a started voice cannot be stolen for this long
  std::uint32_t confirm_frames = 2;  // frames a candidate persists before it starts a voice
  std::uint32_t miss_frames = 1;     // frames an active voice may go unmatched before releasing
  double glide_per_update = 0.3;     // fraction of the way (log frequency) per control update

  // The Speed-dependent values (attack, release, hold, confirm) for `speed` 0 … 1 (slow …
  // fast) at `sample_rate` Hz. Calls exp and pow: once per change of Speed.
  void set_speed(double speed, double sample_rate) noexcept;
};

class Bank {
 public:
  // Allocates every work array: candidates for grid_capacity + 2·peak_capacity entries.
  // The controls start at their defaults, Speed at 80 %.
  Bank(std::size_t peak_capacity, std::size_t grid_capacity, double sample_rate);
  Bank(const Bank&);
  Bank& operator=(const Bank&);
  Bank(Bank&&) noexcept;
  Bank& operator=(Bank&&) noexcept;
  ~Bank();

  // Once per analysis frame: peaks in ascending frequency, grid ascending in Hz.
  void frame(std::span<const qel::Peak> peaks, std::span<const double> grid) noexcept;
  // Every 32 samples for each non-idle voice: glide towards the target, set the damping.
  void control(std::size_t voice, std::size_t channels) noexcept;
  void start(std::size_t voice, const Candidate& candidate, TrackerIndex tracker) noexcept;
  TrackerIndex tracker_for(std::size_t peak, std::span<const qel::Peak> peaks) noexcept;

  // One sample of every non-idle voice (control on multiples of 32 of the clock, filters,
  // level, then the outputs added in voice order) on the channel inputs. In mono only the left
  // filters run and wet_right stays 0. Does not advance the clock.
  void step_voices(double left, double right, bool stereo, double& wet_left, double& wet_right) noexcept;

  // Samples [0, n) of the engine's loop: for each, one tick of the trackers on analysis[i],
  // then step_voices on left[i] and right[i] (wet sums into wet_left[i] and wet_right[i], both
  // from 0), then the clock advances. Identical to doing so sample by sample, only faster.
  void process(const double* analysis, const double* left, const double* right, std::size_t n, bool stereo,
               double* wet_left, double* wet_right) noexcept;

  // The envelope level of voice v (its output is level · width_damping · band-pass).
  double level(std::size_t v) const noexcept;
  // The integrator states {ic1, ic2} of voice v's filter on `channel` (0 left, 1 right).
  std::array<double, 2> filter_state(std::size_t v, std::size_t channel) const noexcept;

  // Chooses the instruction set of the per-sample lanes (the widest the processor has is chosen
  // at construction); one the processor lacks is ignored. Results do not depend on it.
  void use_isa(Isa isa) noexcept;
  Isa isa() const noexcept { return isa_; }

  // Silences every voice and tracker and forgets the candidate history; keeps the clock.
  void clear() noexcept;

  // The relative distance within which two frequencies count as the same partial.
  double match_tolerance() const noexcept;

  std::array<Voice, VOICE_COUNT> voices;
  Trackers trackers;

  BankControls controls;

  double sample_rate;
  double decay;       // per-sample level factor while releasing
  double fade_rate;   // per-sample fraction of a crossfade
  double glide_step;  // largest frequency step per control update, natural-log units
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
  // The mean frequencies of the ranked grid-focused candidates.
  void take_mean_frequencies() noexcept;
  void rank(std::size_t count) noexcept;
  void reanchor_trackers(std::span<const qel::Peak> peaks) noexcept;
  void label_candidates() noexcept;
  void keep_voices(std::span<const qel::Peak> peaks) noexcept;
  void start_voices(std::span<const qel::Peak> peaks) noexcept;
  void release_unused_trackers() noexcept;
  void crossfade(std::size_t voice, const Candidate& candidate, TrackerIndex tracker) noexcept;

  // Per voice, the memos of each std::log and std::exp the control update calls.
  struct ControlMemos {
    Memo log_grid;   // of the grid frequency
    Memo log_u;      // of the tracked frequency times the ratio
    Memo exp_goal;   // of the focused goal's logarithm
    Memo log_ratio;  // of the goal (or target) over the current frequency
    // of the glide step: a voice gliding far steps by ±glide_step again and again, and one
    // that has come as close to its goal as the rounding lets it repeats its last step.
    Memo exp_step;
  };

  inline void count_busy() noexcept;  // defined in lanes.hpp
  // `control` of each voice in list[0, count), each listed at most once.
  void control_voices(const std::uint8_t* list, std::size_t count, std::size_t channels) noexcept;
  // The damping of a self-oscillating voice, applied with the filters' new tunings.
  void hold_oscillation(std::size_t voice, std::size_t channels, const qel::Resonator::Tuning& left,
                        const qel::Resonator::Tuning& right) noexcept;
  void begin(std::size_t voice, const Candidate& candidate, TrackerIndex tracker, std::uint64_t now) noexcept;
  void control_all(bool stereo) noexcept;
  // The voice lanes over samples [0, n) starting at the clock, with the wet sums; the clock
  // does not move.
  void run_voices(const double* left, const double* right, std::size_t n, bool stereo, double* wet_left,
                  double* wet_right) noexcept;
  // The voice state changes of the flagged lanes at `now`.
  void finish_flagged(std::uint64_t now) noexcept;
  // Copies what the per-sample step needs of voice v into its lanes.
  inline void load_lane(std::size_t v) noexcept;  // defined in lanes.hpp
  void silence_lane(std::size_t v) noexcept;

  std::size_t peak_capacity_;
  std::size_t grid_capacity_;
  std::size_t peak_count_ = 0;

  std::vector<Candidate> candidates_;
  std::vector<double> scores_;
  std::vector<std::size_t> order_;
  std::vector<double> rank_frequencies_;
  std::vector<double> rank_scores_;
  // Per top-list place.
  std::array<bool, TOP_CANDIDATES> taken_{};
  std::array<std::uint32_t, TOP_CANDIDATES> labels_{};

  std::vector<double> grid_weight_;
  std::vector<double> grid_log_sum_;
  std::vector<double> grid_best_weight_;
  std::vector<Candidate> grid_best_;
  // std::log of the grid point that was last at each place.
  std::vector<Memo> grid_point_logs_;
  // Grid focus: the band-pass response at each point near the candidate at hand.
  std::vector<double> grid_response_;
  // Per grid-focused candidate: the log of its mean frequency, until it reaches the top list.
  std::vector<double> mean_logs_;

  std::vector<double> spacing_;
  std::vector<PeakTracker> peak_tracker_;
  std::vector<double> unassigned_peaks_;

  std::array<std::uint32_t, TRACKER_COUNT> tracker_users_{};

  std::array<ControlMemos, VOICE_COUNT> memos_{};

  Boxed<VoiceRun> run_;
  std::size_t busy_ = 0;  // non-idle voices
  Isa isa_;
  const Kernels* kernels_;
};

}  // namespace prismel
