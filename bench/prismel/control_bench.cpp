// Cost of the voices' control update (every 32 samples for each non-idle voice), per voice:
// 24 active voices in stereo at 48 kHz, Focus 50 %, half of them gliding towards a target
// that moves a little at every update (a log, an exp and a tan each), the other half still.
// Argument 0: the voices are damped; 1: every voice self-oscillates (Resonance 100 %).
//
// Each iteration is one control update of all 24 voices followed by one sample of the voice
// step (the bank's step at a multiple of 32 of its clock). "ns_per_voice" is CPU time per
// voice and iteration.

#include <benchmark/benchmark.h>

#include <cmath>

#include "prismel/bank.hpp"

namespace {

using prismel::Bank;
using prismel::VOICE_COUNT;

void BM_ControlUpdate(benchmark::State& state) {
  const bool singing = state.range(0) != 0;
  Bank bank(512, 1000, 48000.0);
  bank.controls.glide_per_update = 1.0 - std::exp(-1.0 / 8.0);
  bank.controls.focus = 0.5;
  bank.controls.resonance = 2.0;
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    const double f = 150.0 * std::pow(1.17, static_cast<double>(v));
    bank.start(v, prismel::Candidate{f, singing ? 0.6 : 0.4, 0.03, f, f, 0, 1.0, 1.0}, std::nullopt);
  }
  std::size_t update = 0;
  for (auto _ : state) {
    for (std::size_t v = 0; v < VOICE_COUNT; v += 2) {
      prismel::Voice& voice = bank.voices[v];
      voice.target_frequency = voice.grid_frequency * (1.0 + 1e-3 * static_cast<double>((update + v) % 7));
    }
    ++update;
    bank.clock = 0;
    double left = 0.0;
    double right = 0.0;
    bank.step_voices(0.0, 0.0, true, left, right);
    benchmark::DoNotOptimize(left);
  }
  state.counters["ns_per_voice"] = benchmark::Counter(static_cast<double>(state.iterations()) * VOICE_COUNT,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ControlUpdate)->Arg(0)->Arg(1);

}  // namespace
