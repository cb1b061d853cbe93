// Costs of the spectral DSP library on the audio thread: the FFT against FFTW's
// single-precision real-to-complex transform, and the per-sample or per-frame price of the
// STFT, the peak detector, the partial tracker and the resonator.
//
// Every FFT benchmark copies the same input into the transform's input buffer before each
// transform (ours works in place, FFTW out of place), so the copy weighs equally on all.

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "qel/detector.hpp"
#include "qel/fft.hpp"
#include "qel/resonator.hpp"
#include "qel/stft.hpp"
#include "qel/tracker.hpp"

namespace {

std::vector<float> noise(std::size_t count) {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> signal(count);
  for (float& x : signal) x = sample(random);
  return signal;
}

// A few partials over a little noise, like a played note.
std::vector<float> note(std::size_t count) {
  std::vector<float> signal = noise(count);
  for (std::size_t t = 0; t < count; ++t) {
    double x = 0.0;
    for (int h = 1; h <= 8; ++h) x += std::sin(2.0 * M_PI * 220.0 * h * double(t) / 48000.0) / h;
    signal[t] = float(0.3 * x + 0.001 * signal[t]);
  }
  return signal;
}

void fft_forward(benchmark::State& state, qel::Isa path) {
  if (!qel::has(path)) {
    state.SkipWithError("this processor lacks AVX2 or FMA");
    return;
  }
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const qel::RealPackedFft fft(n);
  const std::vector<float> input = noise(n);
  std::vector<float> buf(n);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), buf.begin());
    fft.forward(buf, path);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
}

void BM_FftForwardAvx2Fma(benchmark::State& state) { fft_forward(state, qel::Isa::Avx2); }
void BM_FftForwardScalar(benchmark::State& state) { fft_forward(state, qel::Isa::Base); }

void BM_FftwR2c(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  float* in = fftwf_alloc_real(static_cast<std::size_t>(n));
  fftwf_complex* out = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  const std::vector<float> input = noise(static_cast<std::size_t>(n));
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), in);
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

// The steps of forward at n = 2048, to see where the time goes (arg: 0 bit reversal,
// 1 scalar butterflies, 2 AVX2/FMA butterflies, 3 scalar split step, 4 AVX2 split step).
void BM_FftStep(benchmark::State& state) {
  const qel::RealPackedFft fft(2048);
  const std::vector<float> input = noise(2048);
  std::vector<float> buf(2048);
  const auto step = state.range(0);
  if ((step == 2 || step == 4) && !qel::has(qel::Isa::Avx2)) {
    state.SkipWithError("this processor lacks AVX2 or FMA");
    return;
  }
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), buf.begin());
    switch (step) {
      case 0:
        fft.bit_reverse(buf);
        break;
      case 1:
        fft.butterfly_stages_scalar(buf);
        break;
      case 2:
        fft.butterfly_stages_avx2_fma(buf);
        break;
      case 3:
        fft.split(buf);
        break;
      default:
        fft.split_avx2_fma(buf);
        break;
    }
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FftStep)->DenseRange(0, 4);

void BM_Copy2048(benchmark::State& state) {
  const std::vector<float> input = noise(2048);
  std::vector<float> buf(2048);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), buf.begin());
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Copy2048);

BENCHMARK(BM_FftForwardAvx2Fma)->Arg(2048)->Arg(256);
BENCHMARK(BM_FftForwardScalar)->Arg(2048)->Arg(256);
BENCHMARK(BM_FftwR2c)->Arg(2048)->Arg(256);

// The engine's STFT fed in 32-sample pieces; one iteration is one hop (512 samples, one FFT).
void BM_StftPush(benchmark::State& state) {
  qel::Stft stft(2048, 4, 2048, 512);
  const std::vector<float> signal = note(512);
  float sink = 0.0f;
  for (auto _ : state) {
    for (std::size_t at = 0; at < signal.size(); at += 32) {
      stft.push(std::span(signal).subspan(at, 32),
                [&](const qel::StftFrame& frame) { sink += frame.spectrum[2]; });
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations() * 512);
  state.counters["per_sample"] =
      benchmark::Counter(512, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StftPush);

// 24 steady partials spread over 150 Hz … 6 kHz over a little noise: a spectrum as dense as
// the engine's worst case, where about 20 of the ~150 local maxima per frame become peaks.
std::vector<float> dense(std::size_t count) {
  std::vector<float> signal = noise(count);
  for (std::size_t t = 0; t < count; ++t) {
    double x = 0.0;
    for (int i = 0; i < 24; ++i) {
      const double f = std::round(150.0 * std::pow(40.0, (i + 0.37) / 24.0));
      x += 0.03 * std::sin(2.0 * M_PI * f * double(t) / 48000.0);
    }
    signal[t] = float(x + 0.001 * signal[t]);
  }
  return signal;
}

// Detection of real frames of `signal`, alternating between two consecutive frames so that
// the phase estimate runs.
void detect_frames(benchmark::State& state, const std::vector<float>& signal) {
  qel::Stft stft(2048, 4, 2048, 512);
  std::vector<std::vector<float>> frames;
  stft.push(signal, [&](const qel::StftFrame& frame) {
    frames.emplace_back(frame.spectrum.begin(), frame.spectrum.end());
  });
  qel::PeakDetector detector(2048);
  std::uint64_t position = 0;
  std::size_t peaks = 0;
  for (auto _ : state) {
    position += 512;
    auto& spectrum = frames[4 + (position / 512) % 2];
    detector.detect(qel::StftFrame{spectrum, 0, position}, 48000.0f);
    peaks += detector.peaks().size();
  }
  benchmark::DoNotOptimize(peaks);
  state.counters["peaks"] = double(peaks) / double(state.iterations());
}

// A harmonic note.
void BM_PeakDetectorDetect(benchmark::State& state) { detect_frames(state, note(4096)); }
BENCHMARK(BM_PeakDetectorDetect);

void BM_PeakDetectorDetectDense(benchmark::State& state) { detect_frames(state, dense(4096)); }
BENCHMARK(BM_PeakDetectorDetectDense);

void BM_PartialTrackerTick(benchmark::State& state) {
  const std::vector<float> signal = note(4096);
  qel::PartialTracker tracker(48000.0);
  tracker.start(440.0, 0.1);
  std::uint64_t clock = 0;
  for (auto _ : state) {
    for (const float x : signal) tracker.tick(x, clock++);
  }
  benchmark::DoNotOptimize(tracker.tracked());
  state.SetItemsProcessed(state.iterations() * std::int64_t(signal.size()));
  state.counters["per_sample"] = benchmark::Counter(
      double(signal.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PartialTrackerTick);

void BM_ResonatorTick(benchmark::State& state) {
  const std::vector<float> signal = note(4096);
  qel::Resonator filter(48000.0, 440.0);
  filter.set_damping(0.03);
  double sum = 0.0;
  for (auto _ : state) {
    for (const float x : signal) sum += filter.tick(x);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * std::int64_t(signal.size()));
  state.counters["per_sample"] = benchmark::Counter(
      double(signal.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResonatorTick);

}  // namespace
