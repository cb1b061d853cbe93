#include "qel/detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ondrel/testing/alloc_counter.hpp"
#include "reference.hpp"

namespace qel {
namespace {

constexpr float RATE = 48000.0f;
constexpr std::size_t N = 2048;
constexpr float BIN_HZ = RATE / N;

struct Tone {
  double bin;  // frequency in bins of the 2048-point frame
  double amplitude;
};

// The engine's analysis chain: an STFT (2048, hop 512) feeding a detector, run on a sum of
// sines that continues across calls.
struct Analysis {
  Stft stft{2048, 4, 2048, 512};
  PeakDetector detector{N};
  std::uint64_t clock = 0;

  void run(const std::vector<Tone>& tones, std::size_t count) {
    std::vector<float> block(512);
    for (std::size_t done = 0; done < count; done += block.size(), clock += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        double x = 0.0;
        for (const Tone& tone : tones) {
          x += tone.amplitude * std::sin(2.0 * M_PI * tone.bin * double(clock + i) / double(N));
        }
        block[i] = float(x);
      }
      stft.push(block, [&](const StftFrame& frame) { detector.detect(frame, RATE); });
    }
  }
};

TEST(PeakDetector, FirstFrameOnlyLearnsTheLevel) {
  PeakDetector detector(N);
  std::vector<float> spectrum(N, 0.0f);
  spectrum[200] = 512.0f;  // bin 100
  spectrum[198] = spectrum[202] = -256.0f;
  detector.detect(StftFrame{spectrum, 0, 512}, RATE);
  EXPECT_TRUE(detector.peaks().empty());
  EXPECT_FLOAT_EQ(detector.smoothed_power()[100], 0.8f * 512.0f * 512.0f);
  EXPECT_FLOAT_EQ(detector.mean_power(), 0.8f * (512.0f * 512.0f + 2 * 256.0f * 256.0f) / 1023);
  detector.detect(StftFrame{spectrum, 1, 1024}, RATE);
  ASSERT_EQ(detector.peaks().size(), 1u);
  detector.restart();
  EXPECT_TRUE(detector.peaks().empty());
  EXPECT_EQ(detector.mean_power(), 0.0f);
  EXPECT_EQ(detector.smoothed_power()[100], 0.0f);
  detector.detect(StftFrame{spectrum, 0, 512}, RATE);
  EXPECT_TRUE(detector.peaks().empty());
}

// A steady sine: one peak at its frequency with its amplitude, from the phase advance (or
// the bin-ratio offset, which agrees for a lone sine), salience 1 far above threshold 0.
TEST(PeakDetector, SteadySineGivesOneExactPeak) {
  for (const Tone tone : {Tone{100.0, 0.5}, Tone{100.5, 0.25}, Tone{300.3, 0.8}, Tone{12.7, 0.1}}) {
    Analysis analysis;
    analysis.run({tone}, 4 * 2048);
    ASSERT_EQ(analysis.detector.peaks().size(), 1u) << tone.bin;
    const Peak peak = analysis.detector.peaks()[0];
    EXPECT_NEAR(peak.frequency, tone.bin * BIN_HZ, 2e-3 * BIN_HZ) << tone.bin;
    EXPECT_NEAR(peak.amplitude, tone.amplitude, 0.01 * tone.amplitude) << tone.bin;
    EXPECT_FLOAT_EQ(peak.salience, 1.0f) << tone.bin;
  }
}

TEST(PeakDetector, SeparatesPartialsAndMergesNeighbours) {
  struct Case {
    const char* label;
    std::vector<Tone> tones;
    std::size_t at_most;
    std::size_t at_least;
  };
  const Case cases[] = {
      {"three partials", {{50.0, 0.3}, {100.2, 0.3}, {150.4, 0.3}}, 3, 3},
      {"two sines one bin apart", {{100.0, 0.3}, {101.0, 0.3}}, 1, 0},
      {"quiet partial below -60 dB FS", {{100.0, 0.0005}}, 0, 0},
      {"partial just above -60 dB FS", {{100.0, 0.002}}, 1, 1},
      {"silence", {}, 0, 0},
  };
  for (const Case& c : cases) {
    Analysis analysis;
    const PeakDetector& detector = analysis.detector;
    analysis.detector.set_threshold_db(-100.0f);
    analysis.run(c.tones, 4 * 2048);
    EXPECT_LE(detector.peaks().size(), c.at_most) << c.label;
    EXPECT_GE(detector.peaks().size(), c.at_least) << c.label;
    for (std::size_t i = 1; i < detector.peaks().size(); ++i) {
      EXPECT_LT(detector.peaks()[i - 1].frequency, detector.peaks()[i].frequency) << c.label;
    }
    EXPECT_TRUE(std::isfinite(detector.mean_power())) << c.label;
  }
}

// Replays the same two frames into two detectors whose thresholds differ only for the last.
TEST(PeakDetector, ThresholdRejectsOrScalesSalience) {
  const std::vector<Tone> tones{{40.0, 0.9}, {100.0, 0.5}};  // bin 40 stands 5 dB higher
  Analysis probe;
  probe.run(tones, 2048);
  const float reference = probe.detector.mean_power();
  probe.run(tones, 512);
  ASSERT_EQ(probe.detector.peaks().size(), 2u);
  const auto& power = probe.detector.smoothed_power();
  const float prominence = 10.0f * std::log10(std::max({power[99], power[100], power[101]}) / reference);
  ASSERT_GT(prominence, 12.0f);

  struct Case {
    float threshold_db;
    bool kept;
    float salience;
  };
  for (const Case c : {Case{prominence + 1.0f, false, 0.0f}, Case{prominence - 9.0f, true, 0.75f},
                       Case{prominence - 20.0f, true, 1.0f}}) {
    Analysis analysis;
    analysis.run(tones, 2048);
    analysis.detector.set_threshold_db(c.threshold_db);
    analysis.run(tones, 512);
    const auto peaks = analysis.detector.peaks();
    ASSERT_EQ(peaks.size(), c.kept ? 2u : 1u) << c.threshold_db;
    EXPECT_NEAR(peaks[0].frequency, 40.0f * BIN_HZ, 0.01f) << c.threshold_db;
    if (c.kept) {
      EXPECT_NEAR(peaks[1].frequency, 100.0f * BIN_HZ, 0.01f) << c.threshold_db;
      EXPECT_NEAR(peaks[1].salience, c.salience, 1e-3f) << c.threshold_db;
    }
  }
}

// A hand-made frame whose peak sits at bin 100.3 by its magnitudes. Detected twice: the
// phase estimate (the second frame's phase equals the first's, i.e. bin 100 exactly for a
// hop of 512) is used only when the frames overlap by at least three quarters and the
// previous bin is not weak.
TEST(PeakDetector, PhaseEstimateNeedsContinuityAndAStrongPreviousBin) {
  const double delta = 0.3;
  std::vector<float> spectrum(N, 0.0f);
  for (int k = 95; k <= 105; ++k) {
    const double x = k - (100.0 + delta);
    const double w = std::abs(x) < 1e-9 ? 1.0 : std::sin(M_PI * x) / (M_PI * x) / (1.0 - x * x);
    spectrum[2 * k] = float(512.0 * std::abs(w));
  }
  struct Case {
    const char* label;
    std::uint64_t distance;
    float previous_scale;
    double expected_bin;
  };
  const Case cases[] = {
      {"hop 512", 512, 1.0f, 100.0},
      {"same position", 0, 1.0f, 100.0 + delta},
      {"hop 1024: too far", 1024, 1.0f, 100.0 + delta},
      {"weak previous bin", 512, 0.2f, 100.0 + delta},
      {"previous bin above a quarter", 512, 0.3f, 100.0},
  };
  for (const Case& c : cases) {
    PeakDetector detector(N);
    std::vector<float> previous = spectrum;
    for (float& value : previous) {
      value *= c.previous_scale;
    }
    detector.detect(StftFrame{previous, 0, 4096}, RATE);
    detector.detect(StftFrame{spectrum, 1, 4096 + c.distance}, RATE);
    ASSERT_EQ(detector.peaks().size(), 1u) << c.label;
    EXPECT_NEAR(detector.peaks()[0].frequency / BIN_HZ, c.expected_bin, 1e-3) << c.label;
  }
}

using reference::PlainDetector;

// Bit equality, except that any two NaNs count as equal (their payloads are not part of the
// contract).
bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Whether the detector's outputs equal the plain ones to the bit (failures say where).
::testing::AssertionResult identical(const PeakDetector& detector, const PlainDetector& plain,
                                     const std::string& where) {
  if (!same(detector.mean_power(), plain.mean_power())) {
    return ::testing::AssertionFailure() << where << ": mean power";
  }
  const auto smoothed = detector.smoothed_power();
  const auto expected_smoothed = plain.smoothed();
  for (std::size_t k = 0; k < expected_smoothed.size(); ++k) {
    if (!same(smoothed[k], expected_smoothed[k])) {
      return ::testing::AssertionFailure() << where << ": smoothed power of bin " << k;
    }
  }
  if (detector.peaks().size() != plain.peaks.size()) {
    return ::testing::AssertionFailure()
           << where << ": " << detector.peaks().size() << " peaks, expected " << plain.peaks.size();
  }
  for (std::size_t i = 0; i < plain.peaks.size(); ++i) {
    const Peak got = detector.peaks()[i];
    const Peak want = plain.peaks[i];
    if (!same(got.frequency, want.frequency) || !same(got.amplitude, want.amplitude) ||
        !same(got.salience, want.salience)) {
      return ::testing::AssertionFailure() << where << ": peak " << i << " at " << want.frequency << " Hz";
    }
  }
  return ::testing::AssertionSuccess();
}

// A sequence of frames: frame(f, spectrum) fills frame f's packed spectrum.
struct Sequence {
  const char* label;
  std::size_t n;
  std::function<void(int, std::vector<float>&)> frame;
  bool has_peaks = false;  // at a threshold of 3 dB or less
};

// Bin k of a packed spectrum (bin 0 is real: x[1] holds the Nyquist bin).
void set_bin(std::vector<float>& x, std::size_t k, float re, float im) {
  x[2 * k] = re;
  if (k > 0) {
    x[2 * k + 1] = im;
  }
}

// A Hann-windowed sine at fractional bin `at` over bins at − 3 … at + 3 with the given phase.
void add_tone(std::vector<float>& x, double at, double amplitude, double phase) {
  const double n = double(x.size());
  for (long k = long(at) - 3; k <= long(at) + 3; ++k) {
    if (k < 0 || 2 * std::size_t(k) + 1 >= x.size()) {
      continue;
    }
    const double u = double(k) - at;
    const double w = std::abs(u) < 1e-9                   ? 1.0
                     : std::abs(std::abs(u) - 1.0) < 1e-9 ? 0.5
                                                          : std::sin(M_PI * u) / (M_PI * u) / (1.0 - u * u);
    const double magnitude = amplitude * n / 4.0 * w;
    x[2 * k] += float(magnitude * std::cos(phase));
    if (k > 0) {
      x[2 * k + 1] += float(magnitude * std::sin(phase));
    }
  }
}

std::vector<Sequence> awkward_sequences() {
  const auto noise = [](double scale, unsigned seed) {
    return [scale, seed](int f, std::vector<float>& x) {
      std::mt19937 random(seed + unsigned(f));
      std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
      for (float& v : x) {
        v = float(scale) * sample(random);
      }
    };
  };
  const auto tones = [](std::vector<double> bins, double noise_scale) {
    return [bins, noise_scale](int f, std::vector<float>& x) {
      std::mt19937 random(77 + unsigned(f));
      std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
      for (float& v : x) {
        v = float(noise_scale) * sample(random);
      }
      for (std::size_t i = 0; i < bins.size(); ++i) {
        // A hop of n/4: a sine at bin b advances by 2π·b/4 per frame.
        add_tone(x, bins[i], 0.5 / double(i + 1), M_PI / 2.0 * bins[i] * f + 0.3 * double(i));
      }
    };
  };
  const auto plateaus = [](int f, std::vector<float>& x) {
    std::fill(x.begin(), x.end(), 0.0f);
    const std::size_t h = x.size() / 2;
    // Runs of 1 … 5 equal magnitudes |X| = 5 (from ±5, 5i or 3 ± 4i), with an equal
    // neighbour on the right after odd runs.
    for (std::size_t k = 2, run = 1; k + 8 < h; k += run + 4, run = run % 5 + 1) {
      for (std::size_t j = 0; j < run; ++j) {
        const float sign = (j + std::size_t(f)) % 2 ? 1.0f : -1.0f;
        if (j % 3 == 0) {
          set_bin(x, k + j, 5.0f * sign, 0.0f);
        }
        if (j % 3 == 1) {
          set_bin(x, k + j, 0.0f, 5.0f);
        }
        if (j % 3 == 2) {
          set_bin(x, k + j, 3.0f, 4.0f * sign);
        }
      }
      set_bin(x, k - 1, 2.0f, 0.0f);
      set_bin(x, k + run, run % 2 ? 5.0f : 2.0f, 0.0f);  // odd runs: a tie on the right
    }
  };
  // Main lobes with a tie at one of ±1 or ±2 bins, moved along by a bin each frame so that
  // the ties reach every vector lane and the last bins scanned.
  const auto ties = [](int f, std::vector<float>& x) {
    std::fill(x.begin(), x.end(), 0.1f);
    const std::size_t h = x.size() / 2;
    const float shapes[4][4] = {{1.0f, 5.0f, 5.0f, 0.1f},   // tie at +1
                                {5.0f, 5.0f, 1.0f, 0.1f},   // tie at −1
                                {2.5f, 5.0f, 2.5f, 5.0f},   // tie at +2
                                {5.0f, 2.5f, 5.0f, 2.5f}};  // tie at −2
    for (std::size_t k = 2 + std::size_t(f) % 7; k + 3 < h; k += 7) {
      const float* shape = shapes[(k + std::size_t(f)) % 4];
      for (std::size_t j = 0; j < 4; ++j) {
        set_bin(x, k - 1 + j, shape[j], 0.0f);
      }
    }
  };
  // Powers near and below the smallest normal float, with exact zeros between them.
  const auto subnormal = [](int f, std::vector<float>& x) {
    std::mt19937 random(9 + unsigned(f));
    std::uniform_int_distribution<int> pick(0, 4);
    const float values[] = {0.0f, 1e-20f, -3e-21f, 1e-40f, 2e-23f};
    for (float& v : x) {
      v = values[pick(random)];
    }
  };
  const auto extremes = [](int f, std::vector<float>& x) {
    std::mt19937 random(5 + unsigned(f));
    std::uniform_int_distribution<int> pick(0, 7);
    const float values[] = {0.0f, -0.0f, 1e-40f, 1e-20f, 3e18f, -1e19f, 1e-30f, 2.5f};  // 1e19² overflows to inf
    for (float& v : x) {
      v = values[pick(random)];
    }
  };
  // A run of eight bad bins from `first` (all four alignments are listed, so that the run
  // fills whole vectors of bins for one of them), then one bad bin.
  const auto non_finite = [](float bad, int at_frame, std::size_t first) {
    return [bad, at_frame, first](int f, std::vector<float>& x) {
      std::mt19937 random(11 + unsigned(f));
      std::uniform_real_distribution<float> sample(0.0f, 100.0f);
      for (float& v : x) {
        v = sample(random);
      }
      if (f == at_frame) {
        for (std::size_t k = first; k < first + 8; ++k) {
          x[2 * k] = bad;
        }
      }
      if (f == at_frame + 3) {
        x[2 * 49 + 1] = bad;
      }
    };
  };
  // After an infinite bin the reference level is infinite and the next frame's smoothed
  // power is NaN there (∞ − ∞), beside main lobes below the floor: left of, right of and at
  // the lobe's centre.
  const auto nan_beside_lobes = [](int f, std::vector<float>& x) {
    std::fill(x.begin(), x.end(), 0.01f);
    for (const std::size_t k : {40u, 100u, 160u}) {
      set_bin(x, k - 1, 0.15f, 0.0f);
      set_bin(x, k, 0.3f, 0.0f);
      set_bin(x, k + 1, 0.15f, 0.0f);
    }
    if (f == 0) {
      const float inf = std::numeric_limits<float>::infinity();
      set_bin(x, 39, inf, 0.0f);
      set_bin(x, 101, inf, 0.0f);
      set_bin(x, 160, inf, 0.0f);
    }
  };
  const auto silence_then_tone = [tones](int f, std::vector<float>& x) {
    if (f % 3 == 0) {
      std::fill(x.begin(), x.end(), 0.0f);
    } else {
      tones({30.25, 60.5, 90.75}, 0.0)(f, x);
    }
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Sequence> sequences = {
      {"noise", 2048, noise(100.0, 1)},
      {"quiet noise near the floor", 2048, noise(0.9, 2)},
      {"harmonic note over noise", 2048, tones({20.3, 40.6, 60.9, 81.2, 101.5, 121.8}, 1.0), true},
      {"close pairs", 2048, tones({50.0, 51.0, 80.0, 81.3, 120.2, 122.5, 200.0, 203.0}, 0.01), true},
      {"tones at the edges", 2048, tones({2.0, 3.4, 1020.6, 1021.0, 1019.5}, 0.001), true},
      {"plateaus", 2048, plateaus},
      {"ties", 2048, ties, true},
      {"zeros, tiny and huge values", 2048, extremes},
      {"subnormal powers", 2048, subnormal},
      {"infinite bins", 2048, non_finite(inf, 3, 40)},
      {"NaN bins from 40", 2048, non_finite(nan, 2, 40)},
      {"NaN bins from 41", 2048, non_finite(nan, 2, 41)},
      {"NaN bins from 42", 2048, non_finite(nan, 2, 42)},
      {"NaN bins from 43", 2048, non_finite(nan, 2, 43)},
      {"NaN smoothed power beside lobes", 2048, nan_beside_lobes},
      {"silence between tones", 2048, silence_then_tone, true},
  };
  // Sizes whose bins do not fill whole vectors or whole 64-bit words, down to the smallest.
  for (const std::size_t n : {8u, 9u, 10u, 11u, 12u, 14u, 22u, 136u, 138u, 270u, 4096u}) {
    sequences.push_back({"noise, odd size", n, noise(10.0, unsigned(n))});
    sequences.push_back({"tones, odd size", n, tones({2.5, double(n) / 8.0 + 0.3}, 0.01), n >= 136});
    sequences.push_back({"ties, odd size", n, ties, n >= 22});
  }
  return sequences;
}

// The optimised detect against PlainDetector on every sequence, frame by frame: peaks,
// smoothed power and mean power identical to the bit. Positions vary so that the phase
// estimate is used, refused (too far, same position, backwards) and the previous spectrum
// matters; thresholds vary so that prominence rejects some peaks.
TEST(PeakDetector, MatchesThePlainFormulasBitForBit) {
  const float thresholds[] = {0.0f, -100.0f, 12.0f, 3.0f, -6.0f, 40.0f};
  for (const Sequence& sequence : awkward_sequences()) {
    for (const float threshold : thresholds) {
      PeakDetector detector(sequence.n);
      PlainDetector plain(sequence.n);
      detector.set_threshold_db(threshold);
      plain.threshold_db = threshold;
      std::vector<float> spectrum(sequence.n);
      std::uint64_t position = 4096;
      std::size_t peaks = 0;
      for (int f = 0; f < 12; ++f) {
        const std::string where = std::string(sequence.label) + ", n " + std::to_string(sequence.n) +
                                  ", threshold " + std::to_string(threshold) + ", frame " + std::to_string(f);
        const std::uint64_t hops[] = {sequence.n / 4, sequence.n / 4, 0,
                                      sequence.n / 2, sequence.n / 4, std::uint64_t(-1)};
        position += hops[f % 6];
        sequence.frame(f, spectrum);
        plain.detect(spectrum, position, RATE);
        detector.detect(StftFrame{spectrum, std::uint64_t(f), position}, RATE);
        ASSERT_TRUE(identical(detector, plain, where));
        peaks += plain.peaks.size();
      }
      // Guards the table itself: the peaks it is meant to exercise do come.
      if (sequence.has_peaks && threshold <= 3.0f) {
        EXPECT_GT(peaks, 0u) << sequence.label << ", n " << sequence.n << ", " << threshold;
      }
    }
  }
}

// A peak whose power equals the −60 dB FS floor exactly is kept; one float below is not.
TEST(PeakDetector, PowerFloorIsInclusive) {
  const float floor_amplitude = 0.001f * float(N) / 4.0f;
  const float floor_power = floor_amplitude * floor_amplitude;
  // Smoothed power after two equal frames from silence: 0.8·p, then s + 0.8·(p − s). Find a
  // bin value whose second-frame power lands exactly on the floor, and its float neighbour.
  const auto smoothed_after_two = [](float re, float im) {
    const float p = re * re + im * im;
    float s = 0.0f;
    s += 0.8f * (p - s);
    s += 0.8f * (p - s);
    return s;
  };
  float on_re = 0.0f;
  float on_im = 0.0f;
  float below_re = 0.0f;
  const float start = std::sqrt(floor_power / 0.96f);
  for (int step = -200; step <= 200 && on_re == 0.0f; ++step) {
    const float re = start + float(step) * 1e-7f;
    for (int j = 0; j < 400; ++j) {
      const float im = float(j) * 1e-5f;
      if (smoothed_after_two(re, im) == floor_power) {
        on_re = re;
        on_im = im;
        break;
      }
    }
  }
  ASSERT_NE(on_re, 0.0f);
  below_re = on_re;
  while (smoothed_after_two(below_re, on_im) >= floor_power) {
    below_re = std::nextafter(below_re, 0.0f);
  }
  // Bins 100 (on the floor) and 200 (just below), each with its own lobe, over quiet
  // noise far below the floor so that the reference level is tiny but positive.
  std::vector<float> spectrum(N, 1e-6f);
  for (const std::size_t k : {100u, 200u}) {
    // A main lobe centred on the bin: neighbours at half the peak, then weak ones.
    for (const std::size_t j : {k - 1, k + 1}) {
      set_bin(spectrum, j, 0.5f * on_re, 0.0f);
    }
    for (const std::size_t j : {k - 2, k + 2}) {
      set_bin(spectrum, j, 0.1f * on_re, 0.0f);
    }
  }
  set_bin(spectrum, 100, on_re, on_im);
  set_bin(spectrum, 200, below_re, on_im);
  PeakDetector detector(N);
  detector.set_threshold_db(-100.0f);
  detector.detect(StftFrame{spectrum, 0, 4096}, RATE);
  detector.detect(StftFrame{spectrum, 1, 4096}, RATE);
  ASSERT_EQ(detector.smoothed_power()[100], floor_power);
  ASSERT_LT(detector.smoothed_power()[200], floor_power);
  ASSERT_EQ(detector.peaks().size(), 1u);
  EXPECT_NEAR(detector.peaks()[0].frequency / BIN_HZ, 100.0, 0.5);
}

// Peaks whose prominence lies just around the threshold, around 12 dB above it (where the
// salience saturates) and whose smaller neighbour lies around ±1.5 dB from the main lobe's
// prediction (where the quality saturates): the shortcuts past log10 must not show.
TEST(PeakDetector, MatchesThePlainFormulasAtTheLevelAndShapeEdges) {
  constexpr std::size_t N = 256;
  // A lobe at bin 40 over a flat floor, run twice; `smaller` is the lower neighbour's share
  // of the peak, the upper one is 0.8 (an offset of a third of a bin).
  const auto run = [](float threshold_db, float smaller, PlainDetector& plain) {
    std::vector<float> spectrum(N, 1.0f);
    set_bin(spectrum, 39, 30.0f * smaller, 0.0f);
    set_bin(spectrum, 40, 30.0f, 0.0f);
    set_bin(spectrum, 41, 30.0f * 0.8f, 0.0f);
    PeakDetector detector(N);
    detector.set_threshold_db(threshold_db);
    plain.threshold_db = threshold_db;
    for (std::uint64_t f = 0; f < 2; ++f) {
      plain.detect(spectrum, 1024 + 64 * f, RATE);
      detector.detect(StftFrame{spectrum, f, 1024 + 64 * f}, RATE);
    }
    return identical(
        detector, plain,
        "threshold " + std::to_string(threshold_db) + ", smaller neighbour " + std::to_string(smaller));
  };
  PlainDetector probe(N);
  ASSERT_TRUE(run(-100.0f, 0.3f, probe));
  ASSERT_EQ(probe.prominences_db.size(), 1u);
  const float prominence_db = probe.prominences_db[0];
  for (const float edge : {0.0f, -12.0f}) {
    const float at = prominence_db + edge;
    for (int step = -500; step <= 500; ++step) {
      PlainDetector plain(N);
      ASSERT_TRUE(run(at + 1e-4f * float(step), 0.3f, plain));
    }
    for (float t = at, below = at; t < at + 1e-3f; t = std::nextafter(t, 100.0f)) {
      PlainDetector plain(N);
      PlainDetector plain_below(N);
      ASSERT_TRUE(run(t, 0.3f, plain));
      ASSERT_TRUE(run(below, 0.3f, plain_below));
      below = std::nextafter(below, -100.0f);
    }
  }
  // The smaller neighbour over ratios from −2 to +2 dB about the prediction (≈ 0.286 of the
  // peak here), in steps of about 0.0003 dB.
  for (int step = 0; step <= 16000; ++step) {
    PlainDetector plain(N);
    ASSERT_TRUE(run(-100.0f, 0.286f * std::pow(10.0f, (-2.0f + float(step) * 2.5e-4f) / 20.0f), plain));
  }
}

TEST(PeakDetector, DetectAllocatesNothing) {
  PeakDetector detector(N);
  Stft stft(2048, 4, 2048, 512);
  std::vector<float> signal(4096);
  for (std::size_t t = 0; t < signal.size(); ++t) {
    signal[t] = float(std::sin(0.3 * double(t)));
  }
  ondrel::testing::AllocationScope scope;
  stft.push(signal, [&](const StftFrame& frame) { detector.detect(frame, RATE); });
  detector.restart();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.locks(), 0u);
}

TEST(PeakDetectorDeathTest, RejectsFramesOfAnotherSize) {
  PeakDetector detector(N);
  std::vector<float> spectrum(1024, 0.0f);
  EXPECT_DEATH(detector.detect(StftFrame{spectrum, 0, 512}, RATE), "frame length must equal n");
}

}  // namespace
}  // namespace qel
