/*
 * Exercises a streaming short-time Fourier transform by pushing in samples and inspecting the
 * frames handed to a callback. The helper `stream` copies those frames out, so whole runs can be
 * compared by value: against a directly computed transform, against a run cut into other pieces,
 * or against a fresh object. Index and position count from the start of the stream, so a transform
 * used for a second run must be restarted first. The remaining tests cover peak height,
 * allocations and refused sizes.
 */
#include "qel/stft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ondrel/testing/alloc_counter.hpp"

namespace qel {
namespace {

// Owns a copy of the spectrum, so a frame can be compared after its callback has returned. The
// defaulted equality compares floats exactly, with no tolerance.
struct Delivered {
  std::uint64_t index;
  std::uint64_t position;
  std::vector<float> spectrum;
  bool operator==(const Delivered&) const = default;
};

// Pushes `signal` in pieces of `piece` samples and records every frame.
std::vector<Delivered> stream(Stft& stft, const std::vector<float>& signal, std::size_t piece) {
  std::vector<Delivered> frames;
  // `piece` must be above zero, or `at` would never advance.
  for (std::size_t at = 0; at < signal.size(); at += piece) {
    // The last piece may be shorter: 12388 samples in pieces of 777 give 15 full pieces and one of
    // 733.
    const std::size_t count = std::min(piece, signal.size() - at);
    stft.push(std::span(signal).subspan(at, count), [&](const StftFrame& frame) {
      frames.push_back({frame.index, frame.position, {frame.spectrum.begin(), frame.spectrum.end()}});
    });
  }
  return frames;
}

// The same seed gives the same signal, so two runs within a test can be fed identical input.
std::vector<float> noise(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  std::vector<float> signal(count);
  for (float& x : signal) {
    x = sample(random);
  }
  return signal;
}

// Frame k is the transform of the Hann-windowed samples [(k+1)·hop − window, (k+1)·hop),
// zeros before the stream's start.
TEST(Stft, FramesAreWindowedTransformsOfTheirSpans) {
  struct Case {
    std::size_t window, hop;
  };
  const std::vector<float> signal = noise(5000, 7);
  for (const Case c : {Case{2048, 512}, Case{1024, 256}, Case{128, 128}, Case{256, 64}, Case{512, 512}}) {
    // Built for the largest window and then configured down, so one capacity serves each smaller
    // size in the list.
    Stft stft(2048, 4, 2048, 512);
    stft.configure(c.window, c.hop);
    const std::vector<Delivered> frames = stream(stft, signal, 32);
    // Samples after the last full hop yield no frame: 5000 samples at hop 512 give 9 frames and
    // leave 392 over.
    ASSERT_EQ(frames.size(), signal.size() / c.hop) << c.window << "/" << c.hop;
    const RealPackedFft fft(c.window);
    for (std::size_t k = 0; k < frames.size(); ++k) {
      const std::uint64_t end = (k + 1) * c.hop;
      std::vector<float> expected(c.window, 0.0f);
      for (std::size_t j = 0; j < c.window; ++j) {
        // Signed because early frames reach back before the stream: with window 2048 and hop 512,
        // frame 0 ends at 512 and its first sample is at t = -1536.
        const std::int64_t t = std::int64_t(end) - std::int64_t(c.window) + std::int64_t(j);
        // The periodic Hann window, divided by the length and not by the length minus one. It is
        // computed in float because the spectra are compared exactly below, so even a rounding
        // difference would show.
        const float w = 0.5f - 0.5f * std::cos(float(j) * 6.2831855f / float(c.window));
        expected[j] = t < 0 ? 0.0f : w * signal[std::size_t(t)];
      }
      // Transforms in place: `expected` holds windowed samples before this call and the packed
      // spectrum after it.
      fft.forward(expected);
      EXPECT_EQ(frames[k].index, k);
      EXPECT_EQ(frames[k].position, end);
      EXPECT_EQ(frames[k].spectrum, expected) << c.window << "/" << c.hop << " frame " << k;
    }
  }
}

TEST(Stft, PieceSizeDoesNotChangeTheFrames) {
  const std::vector<float> signal = noise(3 * 4096 + 100, 11);
  Stft stft(2048, 4, 2048, 512);
  const std::vector<Delivered> reference = stream(stft, signal, 1);
  ASSERT_EQ(reference.size(), signal.size() / 512);
  // 32 divides the hop of 512, 4096 completes eight frames in one push, and 777 falls out of step
  // with the hops.
  for (const std::size_t piece : {32u, 4096u, 777u}) {
    stft.restart();
    EXPECT_EQ(stream(stft, signal, piece), reference) << piece;
  }
}

TEST(Stft, DeliversFramesAtHopBoundaries) {
  Stft stft(2048, 4, 2048, 512);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  auto record = [&](const StftFrame& frame) { seen.emplace_back(frame.index, frame.position); };
  stft.push({}, record);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(stft.position(), 0u);
  const std::vector<float> samples(1300, 0.25f);
  stft.push(samples, record);
  // 1300 samples contain two hops of 512 and leave 276 pending. A frame's position is the end of
  // its own span, not the number of samples pushed so far.
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 512}, {1, 1024}}));
  EXPECT_EQ(stft.position(), 1300u);
  EXPECT_EQ(stft.frames(), 2u);
  // The total reaches 1600 and passes 1536, so the 276 pending samples must have carried over from
  // the previous push.
  stft.push(std::span(samples).first(300), record);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back(), (std::pair<std::uint64_t, std::uint64_t>{2, 1536}));
}

TEST(Stft, RestartForgetsThePast) {
  const std::vector<float> signal = noise(4096, 3);
  Stft fresh(2048, 4, 2048, 512);
  const std::vector<Delivered> expected = stream(fresh, signal, 100);
  Stft reused(2048, 4, 2048, 512);
  // 3000 samples leave both a filled history and an unfinished hop of 440. The first frames after
  // the restart look back before the stream's start, so any remnant would alter them.
  stream(reused, noise(3000, 4), 64);
  reused.restart();
  EXPECT_EQ(reused.position(), 0u);
  EXPECT_EQ(reused.frames(), 0u);
  EXPECT_EQ(stream(reused, signal, 100), expected);
}

// A full-scale cosine at bin 100 of a 2048-point frame: |X[100]| = 2048/4 after the window.
TEST(Stft, HannWindowedCosineHasQuarterLengthPeak) {
  Stft stft(2048, 1, 2048, 2048);
  std::vector<float> cosine(2048);
  for (std::size_t t = 0; t < cosine.size(); ++t) {
    cosine[t] = float(std::cos(2.0 * M_PI * 100.0 * double(t) / 2048.0));
  }
  const std::vector<Delivered> frames = stream(stft, cosine, 2048);
  ASSERT_EQ(frames.size(), 1u);
  const std::vector<float>& x = frames[0].spectrum;
  // Bin k is stored as a real and imaginary pair at 2k and 2k+1, so bin 100 is at 200 and 201.
  EXPECT_NEAR(std::hypot(x[200], x[201]), 512.0f, 0.01f);
  EXPECT_NEAR(std::hypot(x[198], x[199]), 256.0f, 0.01f);  // the Hann side bins
  EXPECT_NEAR(std::hypot(x[202], x[203]), 256.0f, 0.01f);
  // Bin 103. A cosine with a whole number of periods in the frame reaches just its own bin and the
  // two beside it through a Hann window.
  EXPECT_NEAR(std::hypot(x[206], x[207]), 0.0f, 0.01f);
}

TEST(Stft, PushAllocatesNothing) {
  Stft stft(2048, 4, 2048, 512);
  const std::vector<float> signal = noise(4096, 5);
  float sum = 0.0f;
  // Opened after the transform and the signal are built, so their allocations are not counted.
  ondrel::testing::AllocationScope scope;
  for (std::size_t at = 0; at < signal.size(); at += 32) {
    stft.push(std::span(signal).subspan(at, 32), [&](const StftFrame& frame) { sum += frame.spectrum[0]; });
  }
  stft.configure(1024, 256);
  stft.restart();
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.locks(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

TEST(StftDeathTest, RejectsInconsistentSizes) {
  struct Case {
    std::size_t window, hop;
    std::string message;
  };
  // The texts are matched as patterns against the death output. 384 does not divide 2048, 256
  // divides it 8 times, and 4096 exceeds the capacity given to the constructor.
  const Case cases[] = {
      {2048, 384, "hop 384 must divide window 2048, at most 4 times"},
      {2048, 256, "hop 256 must divide window 2048, at most 4 times"},
      {2048, 0, "hop 0 must divide window 2048, at most 4 times"},
      {4096, 1024, "window 4096 must be a power of two from 128 to 2048"},
      {64, 64, "window 64 must be a power of two from 128 to 2048"},
      {1000, 500, "window 1000 must be a power of two from 128 to 2048"},
  };
  Stft stft(2048, 4, 2048, 512);
  stft.configure(2048, 512);
  for (const Case& c : cases) {
    // The death happens in a child process, so `stft` keeps its valid configuration for the next
    // case.
    EXPECT_DEATH(stft.configure(c.window, c.hop), c.message) << c.message;
  }
  for (const std::size_t largest : {64u, 1000u}) {
    EXPECT_DEATH(
        Stft(largest, 4, 128, 128),
        "an STFT's largest window must be a power of two of at least 128, not " + std::to_string(largest));
  }
}

}  // namespace
}  // namespace qel
