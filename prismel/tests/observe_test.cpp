#include "prismel/observe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace prismel {
namespace {

Observation sample_observation() {
  Observation o = Observation::empty();
  o.total = (std::uint64_t{1} << 24) + 12345;
  o.sample_rate = 44100.0f;
  o.width = 0.04f;
  o.input_gain = 0.7f;
  o.wet_gain = 0.5f;
  o.peak_count = 2;
  o.peaks[0] = {220.0f, 0.9f};
  o.peaks[1] = {330.0f, 0.4f};
  o.voices[3] = {440.0f, 0.25f, 0.01f, 2};
  o.voices[23] = {660.0f, 0.5f, 0.03f, 3};
  for (std::size_t i = 0; i < SPECTRUM_POINTS; ++i) {
    o.spectrum[i] = -100.0f + static_cast<float>(i) * 0.5f;
  }
  return o;
}

TEST(Observation, FrameRoundTripKeepsTheLow24BitsOfTotal) {
  const Observation o = sample_observation();
  std::vector<float> frame(FRAME_WORDS, -1.0f);
  o.to_frame(frame);
  EXPECT_EQ(frame[0], 12345.0f);
  EXPECT_EQ(frame[2], 2.0f);
  EXPECT_EQ(frame[70 + 3 * 4], 440.0f);
  EXPECT_EQ(frame[70 + 3 * 4 + 3], 2.0f);
  EXPECT_EQ(frame[166], -100.0f);

  const std::optional<Observation> back = Observation::from_frame(frame);
  ASSERT_TRUE(back.has_value());
  Observation expected = o;
  expected.total = 12345;
  EXPECT_EQ(*back, expected);
}

TEST(Observation, FromFrameRejectsOtherSizesAndClampsCounts) {
  EXPECT_FALSE(Observation::from_frame(std::vector<float>(FRAME_WORDS - 1)).has_value());
  EXPECT_FALSE(Observation::from_frame(std::vector<float>(FRAME_WORDS + 1)).has_value());

  struct Case {
    float written;
    std::uint8_t state;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case c :
       {Case{7.0f, 0}, Case{-3.0f, 0}, Case{3.0f, 3}, Case{2.9f, 2}, Case{300.0f, 0}, Case{nan, 0}}) {
    std::vector<float> frame(FRAME_WORDS, 0.0f);
    frame[70 + 3] = c.written;
    EXPECT_EQ(Observation::from_frame(frame)->voices[0].state, c.state) << c.written;
  }

  std::vector<float> frame(FRAME_WORDS, 0.0f);
  frame[0] = -5.0f;
  frame[2] = 1000.0f;
  const Observation o = *Observation::from_frame(frame);
  EXPECT_EQ(o.total, 0u);
  EXPECT_EQ(o.peak_count, 32u);
}

std::vector<qel::Peak> peaks_with(std::vector<float> saliences) {
  std::vector<qel::Peak> peaks;
  for (std::size_t i = 0; i < saliences.size(); ++i) {
    peaks.push_back({100.0f + 10.0f * static_cast<float>(i), 0.1f, saliences[i]});
  }
  return peaks;
}

TEST(Observation, KeepsTheMostSalientPeaksInFrequencyOrder) {
  Observation o;
  // Exactly 32: all are copied, whatever their salience.
  o.take_peaks(peaks_with(std::vector<float>(32, 0.0f)));
  EXPECT_EQ(o.peak_count, 32u);

  // 40 well separated saliences: the 32 highest survive, still in frequency order.
  std::vector<float> saliences;
  for (int i = 0; i < 40; ++i) {
    saliences.push_back(static_cast<float>((i * 7) % 40) / 40.0f);
  }
  o.take_peaks(peaks_with(saliences));
  ASSERT_EQ(o.peak_count, 32u);
  float previous = 0.0f;
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_GE(o.peaks[i].salience, 8.0f / 40.0f);
    EXPECT_GT(o.peaks[i].frequency, previous);
    previous = o.peaks[i].frequency;
  }

  // More than 32 at salience 1: the 32 lowest in frequency.
  o.take_peaks(peaks_with(std::vector<float>(50, 1.0f)));
  ASSERT_EQ(o.peak_count, 32u);
  EXPECT_EQ(o.peaks[31].frequency, 410.0f);

  // Fewer peaks than before: the tail is cleared.
  o.take_peaks(peaks_with({0.5f}));
  EXPECT_EQ(o.peak_count, 1u);
  EXPECT_EQ(o.peaks[1], Observation::PeakView{});
}

TEST(Observation, SpectrumInterpolatesNarrowStepsAndTakesMaximaOfWideOnes) {
  // A ramp of amplitudes: bin k holds the power of a Hann-windowed sine of amplitude k/1000.
  std::vector<float> power(ANALYSIS_SIZE / 2);
  for (std::size_t k = 0; k < power.size(); ++k) {
    const float amplitude = static_cast<float>(k) / 1000.0f;
    const float magnitude = amplitude * static_cast<float>(ANALYSIS_SIZE) / 4.0f;
    power[k] = magnitude * magnitude;
  }
  Observation o;
  o.take_spectrum(power, 48000.0f);

  // 40 Hz lies between bins 1 and 2 (bin width 23.4375 Hz): linear interpolation in power.
  const float x = 40.0f / 23.4375f;
  const float interpolated = power[1] + (power[2] - power[1]) * (x - 1.0f);
  const float expected_db = 20.0f * std::log10(std::sqrt(interpolated) * 4.0f / 2048.0f);
  EXPECT_NEAR(o.spectrum[0], expected_db, 1e-4);

  // 16 kHz covers bins 670 … 695 here (±half a display step): the highest is the top one.
  EXPECT_NEAR(o.spectrum[159], 20.0f * std::log10(695.0f / 1000.0f), 1e-4);

  // Silence reads −120 dB everywhere.
  o.take_spectrum(std::vector<float>(ANALYSIS_SIZE / 2, 0.0f), 48000.0f);
  for (float db : o.spectrum) {
    EXPECT_EQ(db, -120.0f);
  }
}

TEST(Observation, ResponseAddsEachSoundingVoiceToTheInputGain) {
  Observation o = Observation::empty();
  o.input_gain = 0.8f;
  for (double f : {50.0, 1000.0, 15000.0}) {
    EXPECT_FLOAT_EQ(o.response(f), 0.8f) << f;
  }

  // A voice at plain Width damping and full weight adds 4 × the input at its centre (the
  // band-pass gain 1/d times width times level 4) in phase.
  o.input_gain = 1.0f;
  o.wet_gain = 1.0f;
  o.voices[5] = {1000.0f, 1.0f, o.width, 1};
  EXPECT_NEAR(o.response(1000.0), 5.0f, 1e-3);
  EXPECT_NEAR(o.response(20.0), 1.0f, 1e-2);
  // Idle voices and voices without level do not count; a NaN damping counts as the floor.
  o.voices[5].state = 0;
  EXPECT_FLOAT_EQ(o.response(1000.0), 1.0f);
  o.voices[5] = {1000.0f, 1.0f, std::numeric_limits<float>::quiet_NaN(), 1};
  EXPECT_NEAR(o.response(1000.0), 17.0f, 1e-3);
}

}  // namespace
}  // namespace prismel
