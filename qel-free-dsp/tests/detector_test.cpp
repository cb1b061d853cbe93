#include "qel/detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ondrel/testing/alloc_counter.hpp"

namespace qel {
namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kN = 2048;
constexpr float kBinHz = kRate / kN;

struct Tone {
  double bin;  // frequency in bins of the 2048-point frame
  double amplitude;
};

// The engine's analysis chain: an STFT (2048, hop 512) feeding a detector, run on a sum of
// sines that continues across calls.
struct Analysis {
  Stft stft{2048, 4, 2048, 512};
  PeakDetector detector{kN};
  std::uint64_t clock = 0;

  void run(const std::vector<Tone>& tones, std::size_t count) {
    std::vector<float> block(512);
    for (std::size_t done = 0; done < count; done += block.size(), clock += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) {
        double x = 0.0;
        for (const Tone& tone : tones) {
          x += tone.amplitude * std::sin(2.0 * M_PI * tone.bin * double(clock + i) / double(kN));
        }
        block[i] = float(x);
      }
      stft.push(block, [&](const StftFrame& frame) { detector.detect(frame, kRate); });
    }
  }
};

TEST(PeakDetector, FirstFrameOnlyLearnsTheLevel) {
  PeakDetector detector(kN);
  std::vector<float> spectrum(kN, 0.0f);
  spectrum[200] = 512.0f;  // bin 100
  spectrum[198] = spectrum[202] = -256.0f;
  detector.detect(StftFrame{spectrum, 0, 512}, kRate);
  EXPECT_TRUE(detector.peaks().empty());
  EXPECT_FLOAT_EQ(detector.smoothed_power()[100], 0.8f * 512.0f * 512.0f);
  EXPECT_FLOAT_EQ(detector.mean_power(), 0.8f * (512.0f * 512.0f + 2 * 256.0f * 256.0f) / 1023);
  detector.detect(StftFrame{spectrum, 1, 1024}, kRate);
  ASSERT_EQ(detector.peaks().size(), 1u);
  detector.restart();
  EXPECT_TRUE(detector.peaks().empty());
  EXPECT_EQ(detector.mean_power(), 0.0f);
  EXPECT_EQ(detector.smoothed_power()[100], 0.0f);
  detector.detect(StftFrame{spectrum, 0, 512}, kRate);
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
    EXPECT_NEAR(peak.frequency, tone.bin * kBinHz, 2e-3 * kBinHz) << tone.bin;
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
  const float prominence =
      10.0f * std::log10(std::max({power[99], power[100], power[101]}) / reference);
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
    EXPECT_NEAR(peaks[0].frequency, 40.0f * kBinHz, 0.01f) << c.threshold_db;
    if (c.kept) {
      EXPECT_NEAR(peaks[1].frequency, 100.0f * kBinHz, 0.01f) << c.threshold_db;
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
  std::vector<float> spectrum(kN, 0.0f);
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
    PeakDetector detector(kN);
    std::vector<float> previous = spectrum;
    for (float& value : previous) value *= c.previous_scale;
    detector.detect(StftFrame{previous, 0, 4096}, kRate);
    detector.detect(StftFrame{spectrum, 1, 4096 + c.distance}, kRate);
    ASSERT_EQ(detector.peaks().size(), 1u) << c.label;
    EXPECT_NEAR(detector.peaks()[0].frequency / kBinHz, c.expected_bin, 1e-3) << c.label;
  }
}

TEST(PeakDetector, DetectAllocatesNothing) {
  PeakDetector detector(kN);
  Stft stft(2048, 4, 2048, 512);
  std::vector<float> signal(4096);
  for (std::size_t t = 0; t < signal.size(); ++t) signal[t] = float(std::sin(0.3 * double(t)));
  ondrel::testing::AllocationScope scope;
  stft.push(signal, [&](const StftFrame& frame) { detector.detect(frame, kRate); });
  detector.restart();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.locks(), 0u);
}

TEST(PeakDetectorDeathTest, RejectsFramesOfAnotherSize) {
  PeakDetector detector(kN);
  std::vector<float> spectrum(1024, 0.0f);
  EXPECT_DEATH(detector.detect(StftFrame{spectrum, 0, 512}, kRate), "frame length must equal n");
}

}  // namespace
}  // namespace qel
