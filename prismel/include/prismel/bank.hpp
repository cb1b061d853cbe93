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
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "qel/detector.hpp"
#include "qel/resonator.hpp"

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

// The widest vector instructions of this processor that the per-sample lanes use; all give
// identical results.
enum class Isa : std::uint8_t { Base, Avx2, Avx512 };

// The per-sample lanes run at most this many samples at a time (a control block).
inline constexpr std::size_t RUN_CAPACITY = 32;

// qel::cubic_root of (y_m1[i], y0[i], y1[i], y2[i]) into root[i] for i < count, with the
// vectors of `isa` (one the processor lacks counts as Base); bit for bit the scalar results.
// Each array holds count rounded up to a multiple of 8.
void cubic_roots(Isa isa, const double* y_m1, const double* y0, const double* y1,
                 const double* y2, std::size_t count, double* root) noexcept;

// p[i] / d[i] for i < count as the tracker lanes of `isa` compute it (one the processor lacks
// counts as Base): bit for bit the divisions, for every d[i] within [1, 64]. Each array holds
// count rounded up to a multiple of 8.
void quotients(Isa isa, const double* p, const double* d, std::size_t count, double* out) noexcept;

// Per-sample state of the trackers and of the voices, kept apart from their control-rate state
// so that the audio loop computes many lanes at once. Used by the bank and its kernels only.

// One lane per tracker. Inactive lanes hold zeros and receive no input, so they stay zero.
struct alignas(64) TrackerLanes {
  double ic1[TRACKER_COUNT];
  double ic2[TRACKER_COUNT];
  double a1[TRACKER_COUNT];
  double a2[TRACKER_COUNT];
  double a3[TRACKER_COUNT];
  double g2_plus_1[TRACKER_COUNT];  // g² + 1 of the filter
  double reciprocal[TRACKER_COUNT];  // 1 / (g² + 1), for the lanes' division
  double gain[TRACKER_COUNT];       // 1 while active, else 0
  double envelope[TRACKER_COUNT];
  double strong[TRACKER_COUNT];  // 1 or 0
};

// One lane per voice: filter states and coefficients per channel, the level, and copies of the
// control values the step reads.
struct alignas(64) VoiceLanes {
  double ic1[2][VOICE_COUNT];
  double ic2[2][VOICE_COUNT];
  double a1[2][VOICE_COUNT];
  double a2[2][VOICE_COUNT];
  double a3[2][VOICE_COUNT];
  double level[VOICE_COUNT];
  double level_target[VOICE_COUNT];
  double fade_step[VOICE_COUNT];
  double gain[VOICE_COUNT];   // 1 for a non-idle voice, 0 for an idle one
  double state[VOICE_COUNT];    // VoiceState as a number
  double flagged[VOICE_COUNT];  // 1 where a release or crossfade ends at the sample reported
};

// The bank's 24 partial trackers. Each follows the behaviour of qel::PartialTracker exactly,
// operation for operation, but the per-sample state of all 24 lives in parallel arrays so that
// one sample of every tracker is computed at once (the audio loop's largest cost). Operations
// other than `tick` act on one tracker and run at most once per frame or control block.
class Trackers {
 public:
  explicit Trackers(double sample_rate);

  void start(std::size_t t, double frequency, double k);
  void snap(std::size_t t, double frequency);
  void set_damping(std::size_t t, double k) noexcept;
  void set_anchor(std::size_t t, double frequency) noexcept { anchor_[t] = frequency; }
  void deactivate(std::size_t t) noexcept;
  // See Bank::use_isa, which keeps both in step.
  void use_isa(Isa isa) noexcept { isa_ = isa; }

  // One sample of the analysis signal into every active tracker; `clock` is the bank clock.
  void tick(double x, std::uint64_t clock) noexcept { run(&x, 1, clock); }
  // `tick` for each of x[0, n), the first at `clock`, the next at clock + 1 and so on.
  void run(const double* x, std::size_t n, std::uint64_t clock) noexcept;

  bool is_active(std::size_t t) const noexcept { return active_[t]; }
  bool is_strong(std::size_t t) const noexcept { return lanes_.strong[t] != 0.0; }
  bool is_reliable(std::size_t t) const noexcept;
  double tracked(std::size_t t) const noexcept { return tracked_[t]; }
  double anchor(std::size_t t) const noexcept { return anchor_[t]; }
  double jitter(std::size_t t) const noexcept { return jitter_[t]; }
  std::uint32_t crossing_count(std::size_t t) const noexcept { return crossing_count_[t]; }
  double latest_measurement(std::size_t t) const noexcept { return f1_[t]; }
  const qel::Resonator& filter(std::size_t t) const noexcept { return filters_[t]; }
  std::size_t active_count() const noexcept { return active_count_; }

 private:
  static constexpr unsigned CROSSING_RING = 5;

  void load_coefficients(std::size_t t) noexcept;
  // The crossings gathered in batch_ from a run that started at `clock`, each what
  // qel::PartialTracker does at a crossing, in time order.
  void record_crossings(std::size_t count, std::uint64_t clock) noexcept;
  void retune() noexcept;

  double sample_rate_;
  double envelope_coef_;
  TrackerLanes lanes_{};
  // Band-pass outputs: rows 0 … 2 the three latest before a run (oldest first), then one row
  // per sample of the run.
  alignas(64) double history_[3 + RUN_CAPACITY][TRACKER_COUNT]{};
  // Bit t of crossed_[s]: tracker t completes a crossing at sample s of the run. The entry
  // after the last sample stays 0: it ends the walk over the crossings.
  std::array<std::uint32_t, RUN_CAPACITY + 1> crossed_{};
  // Crossings whose fractional times are computed together, in time order.
  struct CrossingBatch {
    static constexpr std::size_t SIZE = 64;  // whole vectors of every instruction set
    alignas(64) double y_m1[SIZE];
    alignas(64) double y0[SIZE];
    alignas(64) double y1[SIZE];
    alignas(64) double y2[SIZE];
    alignas(64) double root[SIZE];
    std::uint8_t tracker[SIZE];
    std::uint8_t sample[SIZE];
  };
  CrossingBatch batch_{};
  std::array<qel::Resonator, TRACKER_COUNT> filters_;
  std::array<std::array<double, CROSSING_RING>, TRACKER_COUNT> crossings_{};
  std::array<double, TRACKER_COUNT> f1_{};
  std::array<double, TRACKER_COUNT> f2_{};
  std::array<double, TRACKER_COUNT> tracked_{};
  std::array<double, TRACKER_COUNT> anchor_{};
  std::array<double, TRACKER_COUNT> jitter_{};
  std::array<std::uint32_t, TRACKER_COUNT> crossing_count_{};
  std::array<bool, TRACKER_COUNT> active_{};
  std::size_t active_count_ = 0;
  Isa isa_;
};

// The latest argument of a function and its value: voices sit still or glide by repeated steps
// for many control updates, so the logarithms and exponentials of their updates repeat.
struct Memo {
  double argument = std::numeric_limits<double>::quiet_NaN();  // matches no argument
  double value = 0.0;
};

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

  // One sample of every non-idle voice (control on multiples of 32 of the clock, filters,
  // level, then the outputs added in voice order) on the channel inputs. In mono only the left
  // filters run and wet_right stays 0. Does not advance the clock.
  void step_voices(double left, double right, bool stereo, double& wet_left,
                   double& wet_right) noexcept;

  // Samples [0, n) of the engine's loop: for each, one tick of the trackers on analysis[i],
  // then step_voices on left[i] and right[i] (wet sums into wet_left[i] and wet_right[i], both
  // from 0), then the clock advances. Identical to doing so sample by sample, only faster.
  void process(const double* analysis, const double* left, const double* right, std::size_t n,
               bool stereo, double* wet_left, double* wet_right) noexcept;

  // The envelope level of voice v (its output is level · width_damping · band-pass).
  double level(std::size_t v) const noexcept { return lanes_.level[v]; }
  // The integrator states {ic1, ic2} of voice v's filter on `channel` (0 left, 1 right).
  std::array<double, 2> filter_state(std::size_t v, std::size_t channel) const noexcept {
    return {lanes_.ic1[channel][v], lanes_.ic2[channel][v]};
  }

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

  void count_busy() noexcept;
  // `control` of each voice in list[0, count), each listed at most once.
  void control_voices(const std::uint8_t* list, std::size_t count, std::size_t channels) noexcept;
  // The damping of a self-oscillating voice, applied with the filters' new tunings.
  void hold_oscillation(std::size_t voice, std::size_t channels,
                        const qel::Resonator::Tuning& left,
                        const qel::Resonator::Tuning& right) noexcept;
  void begin(std::size_t voice, const Candidate& candidate, TrackerIndex tracker,
             std::uint64_t now) noexcept;
  void control_all(bool stereo) noexcept;
  // The voice lanes over samples [0, n) starting at the clock, with the wet sums; the clock
  // does not move.
  void run_voices(const double* left, const double* right, std::size_t n, bool stereo,
                  double* wet_left, double* wet_right) noexcept;
  // The voice state changes of the flagged lanes at `now`.
  void finish_flagged(std::uint64_t now) noexcept;
  // Copies what the per-sample step needs of voice v into its lanes.
  void load_lane(std::size_t v) noexcept;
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

  VoiceLanes lanes_{};
  // Each sample's outputs scaled by level and width, per channel, sample and voice.
  alignas(64) double contribution_[2][RUN_CAPACITY][VOICE_COUNT]{};
  std::size_t busy_ = 0;  // non-idle voices
  Isa isa_;
};

}  // namespace prismel
