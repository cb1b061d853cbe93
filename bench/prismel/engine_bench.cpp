// Cost of the engine per stereo sample at 48 kHz, in three situations: silence, a steady
// harmonic tone with the default settings, and a dense, ever-changing spectrum in Stereo mode
// that keeps every voice and every partial tracker busy (Focus 50 %, Resonance 100 %).
//
// Each iteration processes one 512-sample stereo block after one second of warm-up. The
// "x_realtime" counter is seconds of audio per second of CPU; "voices" and "trackers" are the
// average counts of non-idle voices and active trackers seen at block ends.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "prismel/engine.hpp"

namespace {

constexpr float RATE = 48000.0f;
constexpr std::size_t BLOCK = 512;
constexpr std::size_t SIGNAL = 10 * 48000;

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

Stereo silence() { return {std::vector<float>(SIGNAL, 0.0f), std::vector<float>(SIGNAL, 0.0f)}; }

Stereo harmonic_tone() {
  Stereo s{std::vector<float>(SIGNAL), {}};
  for (std::size_t i = 0; i < SIGNAL; ++i) {
    double x = 0.0;
    for (int h = 1; h <= 20; ++h) {
      x += 0.04 / h * std::sin(2.0 * std::numbers::pi * 110.0 * h * static_cast<double>(i) / RATE);
    }
    s.left[i] = static_cast<float>(x);
  }
  s.right = s.left;
  return s;
}

// 24 steady partials spread over 150 Hz … 6 kHz, in quadrature between the channels.
std::vector<double> dense_frequencies() {
  std::vector<double> out;
  for (int i = 0; i < 24; ++i) {
    out.push_back(150.0 * std::pow(40.0, (i + 0.37) / 24.0));
  }
  return out;
}

Stereo dense_spectrum() {
  Stereo s{std::vector<float>(SIGNAL), std::vector<float>(SIGNAL)};
  const std::vector<double> frequencies = dense_frequencies();
  for (std::size_t i = 0; i < SIGNAL; ++i) {
    double l = 0.0;
    double r = 0.0;
    for (double f : frequencies) {
      const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(i) / RATE;
      l += 0.03 * std::sin(phase);
      r += 0.03 * std::cos(phase);
    }
    s.left[i] = static_cast<float>(l);
    s.right[i] = static_cast<float>(r);
  }
  return s;
}

// The bank never keeps more than 12 voices on partials; the other 12 only work while they
// release or crossfade. To hold the worst case steady, every voice is put on one of the dense
// partials with a tracker of its own; unmatched voices keep running for miss_limit frames,
// so the state is renewed every few frames.
void occupy_every_voice(prismel::PrismelEngine& engine) {
  prismel::Bank& bank = engine.bank();
  const std::vector<double> frequencies = dense_frequencies();
  for (std::size_t v = 0; v < prismel::VOICE_COUNT; ++v) {
    const double f = frequencies[v];
    bank.trackers[v].start(f, 0.05);
    const prismel::Candidate c{f, 1.0, 0.03, f, f, 0, 1.0, 1.0};
    bank.start(v, c, static_cast<std::uint8_t>(v));
  }
}

void run(benchmark::State& state, const Stereo& signal,
         std::initializer_list<std::pair<prismel::Param, float>> params, bool occupy = false) {
  auto engine = prismel::PrismelEngine::make(RATE);
  for (const auto& [index, value] : params) {
    engine->set_param(index, value);
  }
  engine->reset();
  Stereo work = signal;
  std::size_t at = 0;
  std::size_t blocks_done = 0;
  const auto next_block = [&] {
    if (occupy && blocks_done++ % 4 == 0) {
      occupy_every_voice(*engine);
    }
    if (at + BLOCK > SIGNAL) {
      at = 0;
      std::copy(signal.left.begin(), signal.left.end(), work.left.begin());
      std::copy(signal.right.begin(), signal.right.end(), work.right.begin());
    }
    std::span<float> channels[2] = {std::span<float>(work.left).subspan(at, BLOCK),
                                    std::span<float>(work.right).subspan(at, BLOCK)};
    engine->process(channels);
    at += BLOCK;
  };
  for (std::size_t i = 0; i < 48000 / BLOCK; ++i) {
    next_block();
  }

  double voices = 0.0;
  double trackers = 0.0;
  std::int64_t blocks = 0;
  for (auto _ : state) {
    next_block();
    benchmark::DoNotOptimize(work.left.data());
    const prismel::Bank& bank = engine->bank();
    voices += static_cast<double>(std::count_if(bank.voices.begin(), bank.voices.end(), [](const prismel::Voice& v) {
      return v.state != prismel::VoiceState::Idle;
    }));
    trackers += static_cast<double>(std::count_if(bank.trackers.begin(), bank.trackers.end(),
                                                  [](const qel::PartialTracker& t) { return t.is_active(); }));
    ++blocks;
  }
  const auto samples = blocks * static_cast<std::int64_t>(BLOCK);
  state.SetItemsProcessed(samples);
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(samples) / RATE, benchmark::Counter::kIsRate);
  state.counters["voices"] = voices / static_cast<double>(std::max<std::int64_t>(blocks, 1));
  state.counters["trackers"] = trackers / static_cast<double>(std::max<std::int64_t>(blocks, 1));
}

void BM_Silence(benchmark::State& state) {
  static const Stereo signal = silence();
  run(state, signal, {});
}

void BM_HarmonicTone(benchmark::State& state) {
  static const Stereo signal = harmonic_tone();
  run(state, signal, {});
}

void BM_WorstCase(benchmark::State& state) {
  static const Stereo signal = dense_spectrum();
  run(state, signal,
      {{prismel::MODE, 1.0f}, {prismel::FOCUS, 50.0f}, {prismel::RESONANCE, 100.0f}}, true);
}

}  // namespace

BENCHMARK(BM_Silence)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HarmonicTone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstCase)->Unit(benchmark::kMicrosecond);
