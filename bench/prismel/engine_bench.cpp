// Cost of the engine per stereo sample at 48 kHz, in three situations: silence, a steady
// harmonic tone with the default settings, and a dense spectrum in Stereo mode that keeps
// every voice and every partial tracker busy (Focus 50 %, Resonance 100 %).
//
// Each iteration processes one 512-sample stereo block after one second of warm-up.
// "ns_per_sample" is CPU time per stereo sample, "x_realtime" seconds of audio per second of
// CPU; "voices" and "trackers" are the average counts of non-idle voices and active trackers
// at block ends.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "engine_cases.hpp"

namespace {

using namespace prismel_bench;

void measure(benchmark::State& state, Runner runner) {
  for (std::size_t i = 0; i < SIGNAL / BLOCK; ++i) {
    runner.next_block();
  }
  double voices = 0.0;
  double trackers = 0.0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    runner.next_block();
    const prismel::Bank& bank = runner.engine().bank();
    voices +=
        static_cast<double>(std::count_if(bank.voices.begin(), bank.voices.end(), [](const prismel::Voice& v) {
          return v.state != prismel::VoiceState::Idle;
        }));
    trackers += static_cast<double>(bank.trackers.active_count());
    ++blocks;
  }
  const auto samples = blocks * static_cast<std::int64_t>(BLOCK);
  state.SetItemsProcessed(samples);
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / RATE, benchmark::Counter::kIsRate);
  const double n = static_cast<double>(std::max<std::int64_t>(blocks, 1));
  state.counters["voices"] = voices / n;
  state.counters["trackers"] = trackers / n;
}

void BM_Silence(benchmark::State& state) {
  static const Stereo SILENCE = silence();
  measure(state, Runner(SILENCE, {}, false));
}

void BM_HarmonicTone(benchmark::State& state) {
  static const Stereo TONE_SIGNAL = harmonic_tone();
  measure(state, Runner(TONE_SIGNAL, {}, false));
}

void BM_WorstCase(benchmark::State& state) { measure(state, worst_case()); }

// The worst case on each instruction set of the per-sample lanes (0 baseline SSE2, 1 AVX2,
// 2 AVX-512); one the processor lacks is skipped.
void BM_WorstCaseOn(benchmark::State& state) {
  const auto isa = static_cast<prismel::Isa>(state.range(0));
  Runner runner = worst_case();
  runner.use_isa(isa);
  if (runner.engine().bank().isa() != isa) {
    state.SkipWithError("instruction set not available");
    return;
  }
  measure(state, std::move(runner));
}

}  // namespace

BENCHMARK(BM_Silence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HarmonicTone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstCase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstCaseOn)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
