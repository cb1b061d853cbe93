#pragma once
// Private to the bank and the engine: the per-sample lane state of the voices and trackers, and the kernels
// that run it, compiled once per instruction set and chosen through one table.
//
// Each kernel file (kernels_base.cpp, kernels_avx2.cpp, kernels_avx512.cpp) compiles
// kernels.inl inside its instruction set's target region; every instruction set gives
// identical results, so the choice only decides speed. The readable algorithms the kernels
// must equal are in tests/reference.hpp.

#include <array>
#include <cstddef>
#include <algorithm>
#include <cstdint>

#include "kernels_targets.hpp"
#include "mix_forms.hpp"
#include "prismel/bank.hpp"
#include "qel/isa.hpp"

namespace prismel {

// The per-sample lanes run at most this many samples at a time (a control block).
inline constexpr std::size_t RUN_CAPACITY = 32;
// Releasing voices below this level fall silent and become idle.
inline constexpr double SILENT_LEVEL = 0.004;

// One lane per tracker. Inactive lanes hold zeros and receive no input, so they stay zero.
struct alignas(64) TrackerLanes {
  double ic1[TRACKER_COUNT];
  double ic2[TRACKER_COUNT];
  double a1[TRACKER_COUNT];
  double a2[TRACKER_COUNT];
  double a3[TRACKER_COUNT];
  double g2_plus_1[TRACKER_COUNT];   // g² + 1 of the filter
  double reciprocal[TRACKER_COUNT];  // 1 / (g² + 1), for the lanes' division
  double gain[TRACKER_COUNT];        // 1 while active, else 0
  double envelope[TRACKER_COUNT];
  double strong[TRACKER_COUNT];  // 1 or 0
};

// The trackers' per-sample state: the lanes, and what a run hands to the crossing step.
struct alignas(64) TrackerRun {
  TrackerLanes lanes{};
  // Band-pass outputs: rows 0 … 2 the three latest before a run (oldest first), then one row
  // per sample of the run.
  alignas(64) double history[3 + RUN_CAPACITY][TRACKER_COUNT]{};
  // Bit t of crossed[s]: tracker t completes a crossing at sample s of the run. The entry
  // after the last sample stays 0: it ends the walk over the crossings.
  std::array<std::uint32_t, RUN_CAPACITY + 1> crossed{};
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
  CrossingBatch batch{};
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
  double gain[VOICE_COUNT];     // 1 for a non-idle voice, 0 for an idle one
  double state[VOICE_COUNT];    // VoiceState as a number
  double flagged[VOICE_COUNT];  // 1 where a release or crossfade ends at the sample reported
};

// The voices' per-sample state: the lanes, and each sample's outputs scaled by level and
// width, per channel, sample and voice.
struct alignas(64) VoiceRun {
  VoiceLanes lanes{};
  alignas(64) double contribution[2][RUN_CAPACITY][VOICE_COUNT]{};
};

// The level rule's per-sample coefficients and the voices' output scale.
struct LevelRates {
  double attack;
  double release;
  double decay;
  double width;  // the width damping: a voice's output scale
};

// One instruction set's kernels (see kernels.inl for their contracts).
struct Kernels {
  std::size_t (*run_voices)(VoiceLanes& l, const LevelRates& r, const double* left, const double* right,
                            std::size_t from, std::size_t n, bool stereo,
                            double (*contribution)[RUN_CAPACITY][VOICE_COUNT]) noexcept;
  void (*run_trackers)(TrackerLanes& l, double (*history)[TRACKER_COUNT], const double* x, std::size_t n,
                       double coef, std::uint32_t* crossed) noexcept;
  void (*cubic_roots)(const double* y_m1, const double* y0, const double* y1, const double* y2, std::size_t n,
                      double* root) noexcept;
  void (*quotients)(const double* p, const double* d, std::size_t n, double* out) noexcept;
  std::size_t (*nearest)(const double* values, std::size_t count, double target, double limit) noexcept;
  void (*nearest_each)(const double* values, std::size_t count, const double* targets, const double* limits,
                       std::size_t* found) noexcept;
  std::size_t (*first_largest)(const double* values, std::size_t count) noexcept;
  // The engine's per-sample stages (mix_forms.hpp): the SSE2 forms for Base, the AVX forms
  // (compiled for AVX alone, not inside the kernels' AVX2 + FMA region) for the wider sets.
  CleanInputs* clean_inputs;
  MixLanes* mix_lanes;
};

extern const Kernels BASE_KERNELS;
extern const Kernels AVX2_KERNELS;
extern const Kernels AVX512_KERNELS;

// The kernels of `isa`, or of the widest narrower one the processor has.
const Kernels& kernels(Isa isa) noexcept;

// Trackers::is_reliable, inline for the control update's loop over the voices.
inline bool tracker_is_reliable(const Trackers& trackers, std::size_t t) noexcept {
  if (!(trackers.is_active(t) && trackers.run_->lanes.strong[t] != 0.0 && trackers.crossing_count(t) >= 6)) {
    return false;
  }
  // std::max(1.0, tracked / 880): at or below 880 Hz the quotient rounds to at most 1, and a
  // NaN gives 1 as well, so only higher frequencies need the division.
  const double tracked = trackers.tracked(t);
  const double scale = tracked > 880.0 ? tracked / 880.0 : 1.0;
  return trackers.jitter(t) < 3e5 * (scale * scale);
}

// Copies what the per-sample step needs of voice v into its lanes.
inline void Bank::load_lane(std::size_t v) noexcept {
  const Voice& voice = voices[v];
  for (std::size_t c = 0; c < 2; ++c) {
    run_->lanes.a1[c][v] = voice.filters[c].a1();
    run_->lanes.a2[c][v] = voice.filters[c].a2();
    run_->lanes.a3[c][v] = voice.filters[c].a3();
  }
  run_->lanes.level_target[v] = voice.level_target;
  run_->lanes.fade_step[v] = voice.fade_step;
  run_->lanes.state[v] = static_cast<double>(voice.state);
  run_->lanes.gain[v] = voice.state == VoiceState::Idle ? 0.0 : 1.0;
}

inline void Bank::count_busy() noexcept {
  busy_ = static_cast<std::size_t>(
      std::count_if(voices.begin(), voices.end(), [](const Voice& x) { return x.state != VoiceState::Idle; }));
}

}  // namespace prismel
