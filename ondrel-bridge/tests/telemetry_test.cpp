#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "fake_engine.hpp"
#include "ondrel/bridge/telemetry.hpp"

namespace ondrel {
namespace {

struct Channel {
  // One capacity sizes both the telemetry frame and the engine, so a stamped frame fits exactly
  // unless a test resizes the engine's words.
  explicit Channel(std::size_t capacity = 326) : ends(telemetry_with_frame(capacity)), engine(capacity) {}
  // An empty `data` gives a block of zero channels, which still publishes the engine's meters and
  // frame.
  void write(std::vector<std::vector<float>>& data) {
    std::vector<std::span<float>> spans(data.begin(), data.end());
    ends.tap.write_block(engine, spans, spans.size());
  }
  // Returns a reference to `out`, so a second call overwrites what the first one returned.
  std::array<float, SCOPE_SAMPLES>& scope() {
    ends.reader.scope(out);
    return out;
  }
  TelemetryEnds ends;
  test::StampEngine engine;
  std::array<float, SCOPE_SAMPLES> out{};
};

TEST(Telemetry, BeforeAnyAudio) {
  Channel ch;
  EXPECT_FALSE(ch.ends.reader.poll_frame());
  EXPECT_EQ(ch.ends.reader.take_peaks().count, 0u);
  std::array<float, SCOPE_SAMPLES> out;
  // Filled with ones so that the zeros checked below must have been written by the reader.
  out.fill(1.0f);
  ch.ends.reader.scope(out);
  EXPECT_FALSE(ch.ends.reader.scope(out));
  for (float s : out) {
    ASSERT_EQ(s, 0.0f);
  }
}

TEST(Telemetry, StereoBlockScopeAndPeaks) {
  Channel ch;
  std::vector<std::vector<float>> data = {std::vector<float>(128, 0.5f), std::vector<float>(128, -0.25f)};
  ch.write(data);
  const auto& scope = ch.scope();
  for (std::size_t i = 0; i < SCOPE_SAMPLES - 128; ++i) {
    ASSERT_EQ(scope[i], 0.0f);
  }
  for (std::size_t i = SCOPE_SAMPLES - 128; i < SCOPE_SAMPLES; ++i) {
    // The scope holds the mean of the channels: (0.5 - 0.25) / 2 = 0.125. Peaks stay per channel
    // and use magnitudes, so -0.25 reads as 0.25.
    ASSERT_EQ(scope[i], 0.125f);
  }
  const auto peaks = ch.ends.reader.take_peaks();
  EXPECT_EQ(peaks.count, 2u);
  EXPECT_EQ(peaks.peak[0], 0.5f);
  EXPECT_EQ(peaks.peak[1], 0.25f);
}

TEST(Telemetry, MonoBlockWithNaN) {
  Channel ch;
  std::vector<std::vector<float>> data = {{0.1f, -0.7f, std::numeric_limits<float>::quiet_NaN(), 0.3f}};
  ch.write(data);
  const auto& scope = ch.scope();
  EXPECT_EQ(scope[SCOPE_SAMPLES - 4], 0.1f);
  // The NaN is the third of four samples and reaches the scope unchanged, while the peak skips it
  // and stays at |-0.7| = 0.7.
  EXPECT_TRUE(std::isnan(scope[SCOPE_SAMPLES - 2]));
  const auto peaks = ch.ends.reader.take_peaks();
  EXPECT_EQ(peaks.count, 1u);
  EXPECT_EQ(peaks.peak[0], 0.7f);
  EXPECT_EQ(peaks.peak[1], 0.0f);
}

TEST(Telemetry, PeaksAccumulateUntilTaken) {
  Channel ch;
  std::vector<std::vector<float>> loud = {{0.9f, 0.1f}, {0.2f, 0.2f}};
  std::vector<std::vector<float>> quiet = {{0.3f}, {0.6f}};
  ch.write(loud);
  ch.write(quiet);
  auto peaks = ch.ends.reader.take_peaks();
  // Each channel keeps its maximum over both blocks: 0.9 from the first, 0.6 from the second.
  // Taking them resets both to zero.
  EXPECT_EQ(peaks.peak[0], 0.9f);
  EXPECT_EQ(peaks.peak[1], 0.6f);
  peaks = ch.ends.reader.take_peaks();
  EXPECT_EQ(peaks.peak[0], 0.0f);
  EXPECT_EQ(peaks.peak[1], 0.0f);
}

TEST(Telemetry, EngineMetersKeepLargestMagnitudes) {
  Channel ch;
  ch.engine.meter_values[1] = {-0.5f, 0.25f};
  ch.engine.meter_values[4] = {9.0f, 9.0f};  // index above 3 is ignored
  std::vector<std::vector<float>> none;
  ch.write(none);
  ch.engine.meter_values[1] = {0.1f, 0.75f};
  ch.write(none);
  // Left is max(|-0.5|, 0.1) = 0.5 and right is max(0.25, 0.75) = 0.75, so the two sides may come
  // from different blocks.
  EXPECT_EQ(ch.ends.reader.take_engine_peaks(1), std::make_pair(0.5f, 0.75f));
  EXPECT_EQ(ch.ends.reader.take_engine_peaks(1), std::make_pair(0.0f, 0.0f));
  EXPECT_EQ(ch.ends.reader.take_engine_peaks(7), std::make_pair(0.0f, 0.0f));
}

TEST(Telemetry, OnlyTheNewestFrameIsRead) {
  Channel ch(4);
  std::vector<std::vector<float>> none;
  for (float stamp : {1.0f, 2.0f, 3.0f}) {
    ch.engine.stamp(stamp);
    ch.write(none);
  }
  ASSERT_TRUE(ch.ends.reader.poll_frame());
  const auto frame = ch.ends.reader.frame();
  ASSERT_EQ(frame.size(), 4u);
  for (float w : frame) {
    EXPECT_EQ(w, 3.0f);
  }
  // Frames 1 and 2 were overwritten before the poll and are not queued, so nothing is left to
  // read.
  EXPECT_FALSE(ch.ends.reader.poll_frame());
}

TEST(Telemetry, LongFramesAreCutToCapacity) {
  Channel ch(4);
  ch.engine.words().assign(10, 5.0f);
  std::vector<std::vector<float>> none;
  ch.write(none);
  ASSERT_TRUE(ch.ends.reader.poll_frame());
  EXPECT_EQ(ch.ends.reader.frame().size(), 4u);
}

TEST(Telemetry, SequenceWrapsToTwo) {
  // Words whose sequence stands at the last number, as a very long session leaves them.
  auto words = std::make_shared<AtomicWords>(telemetry_words::FIXED + 2 * 2);
  words->store(telemetry_words::CAPACITY, 2);
  words->store(telemetry_words::SEQUENCE, 0xFFFF'FFFEu);
  TelemetryTap tap(words, 0, 2);
  auto reader = TelemetryReader::over(reader_words(words), 0);
  test::StampEngine engine(2);
  engine.stamp(1.0f);
  tap.write_engine(engine);
  EXPECT_EQ(words->load(telemetry_words::SEQUENCE), 0xFFFF'FFFFu);
  ASSERT_TRUE(reader.poll_frame());
  engine.stamp(2.0f);
  tap.write_engine(engine);
  // The sequence skips 0 and 1 when it wraps. Going from odd 0xFFFFFFFF to 2 also keeps odd and
  // even numbers alternating.
  EXPECT_EQ(words->load(telemetry_words::SEQUENCE), 2u);
  ASSERT_TRUE(reader.poll_frame());
  EXPECT_EQ(reader.frame()[0], 2.0f);
}

TEST(Telemetry, ScopeKeepsTheNewest4096OldestFirst) {
  Channel ch;
  std::vector<std::vector<float>> data = {std::vector<float>(5000)};
  for (std::size_t i = 0; i < 5000; ++i) {
    data[0][i] = static_cast<float>(i);
  }
  ch.write(data);
  const auto& scope = ch.scope();
  // Of 5000 samples the first 5000 - 4096 = 904 fall out, so the oldest one kept has the value
  // 904.
  EXPECT_EQ(scope[0], 904.0f);
  EXPECT_EQ(scope[SCOPE_SAMPLES - 1], 4999.0f);
}

TEST(Telemetry, ReaderOverASmallArrayLimitsCapacity) {
  auto words = std::make_shared<AtomicWords>(telemetry_words::FIXED + 2 * 10);
  words->store(telemetry_words::CAPACITY, 500);  // claims more than fits
  // The 20 words after the fixed part hold two frames, so the capacity is 20 / 2 = 10, whatever
  // the stored number claims.
  EXPECT_EQ(TelemetryReader::over(reader_words(words), 0).capacity(), 10u);
}

TEST(TelemetryDeathTest, FrameCapacityLimit) {
  EXPECT_DEATH(telemetry_with_frame(65537), "a frame of 65537 words is over MAX_FRAME");
  EXPECT_EQ(telemetry_with_frame(65536).reader.capacity(), 65536u);
}

TEST(WordsDeathTest, IndexBeyondTheArray) {
  AtomicWords words(4);
  EXPECT_DEATH(words.store(4, 1), "shared word 4 is beyond the array of 4");
  std::array<std::uint32_t, 2> out;
  // Index 3 is valid, but two words from there would reach index 4, so the whole range must be
  // checked and not just its start.
  EXPECT_DEATH(words.load_range(3, out), "beyond the array");
}

TEST(Words, FetchMaxIsUnsignedAndSwapClears) {
  AtomicWords words(2);
  // Non-negative floats sort in the same order as their bit patterns read as unsigned integers, so
  // an integer maximum keeps 0.5 over 0.25.
  words.fetch_max(0, std::bit_cast<std::uint32_t>(0.5f));
  words.fetch_max(0, std::bit_cast<std::uint32_t>(0.25f));
  EXPECT_EQ(std::bit_cast<float>(words.swap(0, 0)), 0.5f);
  EXPECT_EQ(words.load(0), 0u);
  EXPECT_EQ(words.compare_exchange(1, 0, 7), 0u);
  // The return value is the word's previous content: 0 meant the first exchange succeeded, 7 means
  // this one failed and left the word alone.
  EXPECT_EQ(words.compare_exchange(1, 0, 9), 7u);
  EXPECT_EQ(words.load(1), 7u);
}

}  // namespace
}  // namespace ondrel
