/*
 * Feeds synthetic tones to a tracker that follows one partial's frequency, and checks the
 * zero-crossing interpolation beneath it. Samples go in one at a time with a running clock, and
 * the tests read back the crossing count, the latest measurement and the tracked frequency. A
 * measurement needs five crossings, that is four whole periods, and it may be recorded without
 * being accepted into the tracked value. `run` and `sine` share the absolute clock, so a tone
 * stays continuous when one test drives the tracker in several stretches.
 */
#include "qel/tracker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

#include "ondrel/testing/alloc_counter.hpp"

namespace qel {
namespace {

constexpr double RATE = 48000.0;

// The four arguments are samples at -1, 0, 1 and 2, and the root sought lies between the middle
// two. Lines and cubics are reproduced up to rounding, while the sine is merely approximated by a
// cubic and gets a wider tolerance.
TEST(CubicRoot, FindsTheZeroOfTheInterpolatingCubic) {
  struct Case {
    const char* label;
    std::function<double(double)> p;
    double root, tolerance;
  };
  const Case cases[] = {
      {"straight line", [](double t) { return t - 0.5; }, 0.5, 0.0},
      {"cubic", [](double t) { return (t - 0.3) * (t + 2.0) * (t - 3.0); }, 0.3, 1e-12},
      {"sine segment", [](double t) { return std::sin(0.4 * (t - 0.7)); }, 0.7, 1e-4},
      {"root at the upper sample", [](double t) { return 2.0 * t - 2.0 + 1e-300; }, 1.0, 1e-12},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(cubic_root(c.p(-1.0), c.p(0.0), c.p(1.0), c.p(2.0)), c.root, c.tolerance) << c.label;
  }
}

// Drives `tracker` with samples of `signal(clock)` from `clock` on, for `count` samples.
template <typename Signal>
std::uint64_t run(PartialTracker& tracker, std::uint64_t clock, int count, Signal signal) {
  // Returns the first clock value not yet used, so a caller can go on from there without a gap or
  // a repeated sample.
  for (int i = 0; i < count; ++i, ++clock) {
    tracker.tick(signal(clock), clock);
  }
  return clock;
}

auto sine(double frequency) {
  return [frequency](std::uint64_t clock) {
    return std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(clock) / RATE);
  };
}

TEST(PartialTracker, MeasuresASteadySineExactlyOnceSettled) {
  PartialTracker tracker(RATE);
  tracker.start(440.0, 0.1);
  EXPECT_TRUE(tracker.is_active());
  std::uint64_t clock = 0;
  auto tone = sine(440.0);
  int measurements = 0;
  double worst_settling = 0.0;
  double worst_settled = 0.0;
  std::uint32_t last_count = 0;
  while (clock < 48000) {
    tracker.tick(tone(clock), clock);
    ++clock;
    // The count changes at a crossing and not on each sample, so each new measurement is judged
    // once.
    if (tracker.crossing_count() != last_count) {
      last_count = tracker.crossing_count();
      // Four crossings span just three periods, so the measurement is still at its initial zero.
      if (last_count < 5) {
        EXPECT_EQ(tracker.latest_measurement(), 0.0);
      } else {
        ++measurements;
        // The filter's start transient and the retunes that follow it settle within
        // about 100 ms; after that every measurement is exact to a few µHz.
        const double error = std::abs(tracker.latest_measurement() - 440.0);
        // Crossing 100 comes about 227 ms into a 440 Hz tone, well after the settling time, so the
        // strict bound applies to settled values alone.
        double& worst = last_count < 100 ? worst_settling : worst_settled;
        worst = std::max(worst, error);
      }
    }
  }
  // One second holds about 440 rising crossings, less the few needed before the first measurement.
  EXPECT_GT(measurements, 400);
  EXPECT_LT(worst_settling, 0.25);
  EXPECT_LT(worst_settled, 1e-3);
  EXPECT_NEAR(tracker.tracked(), 440.0, 1e-6);
  EXPECT_LT(tracker.jitter(), 1.0);
  EXPECT_TRUE(tracker.is_strong());
  EXPECT_TRUE(tracker.is_reliable());
  EXPECT_EQ(tracker.anchor(), 440.0);
}

// A partial an octave away produces crossings, but its measurements are refused while the
// bandwidth (damping k) stays below 2 (at 2 exactly the octave sits on the acceptance edge).
TEST(PartialTracker, RefusesOctaveErrors) {
  for (const double k : {0.02, 0.1, 0.25, 1.9}) {
    PartialTracker tracker(RATE);
    tracker.start(440.0, k);
    run(tracker, 0, 24000, sine(880.0));
    // The refused value is still visible as the latest measurement, while the tracked frequency
    // stays exactly at its starting value.
    EXPECT_NEAR(tracker.latest_measurement(), 880.0, 1.0) << k;
    EXPECT_EQ(tracker.tracked(), 440.0) << k;
  }
}

TEST(PartialTracker, FollowsASlowGlide) {
  PartialTracker tracker(RATE);
  tracker.start(440.0, 0.1);
  // 440 → 460 Hz linearly over two seconds, then steady.
  double phase = 0.0;
  std::uint64_t clock = 0;
  for (; clock < 3 * 48000; ++clock) {
    const double t = static_cast<double>(clock) / RATE;
    const double frequency = t < 2.0 ? 440.0 + 10.0 * t : 460.0;
    tracker.tick(std::sin(phase), clock);
    // The phase is accumulated step by step because the frequency changes. Computing
    // sin(2π·f(t)·t) instead would sweep at 440 + 20t and reach 460 Hz after one second, not 450.
    phase += 2.0 * std::numbers::pi * frequency / RATE;
    if (clock == 48000) {
      // The wide tolerance leaves room for lag, since the tracker is following a moving target
      // here.
      EXPECT_NEAR(tracker.tracked(), 450.0, 0.5);
    }
  }
  EXPECT_NEAR(tracker.tracked(), 460.0, 0.01);
  EXPECT_NEAR(tracker.filter().frequency(), tracker.tracked(), 0.01);
}

TEST(PartialTracker, SnapNeedsFiveNewCrossings) {
  PartialTracker tracker(RATE);
  tracker.start(440.0, 0.1);
  // 9600 samples are 0.2 s, or 88 periods, enough to have a measurement in place before the snap.
  std::uint64_t clock = run(tracker, 0, 9600, sine(440.0));
  const double before = tracker.latest_measurement();
  ASSERT_GT(before, 0.0);
  // A snap moves the tracked frequency at once and restarts the crossing count, but keeps the
  // damping and the old measurement.
  tracker.snap(441.0);
  EXPECT_EQ(tracker.tracked(), 441.0);
  EXPECT_EQ(tracker.crossing_count(), 0u);
  EXPECT_EQ(tracker.filter().damping(), 0.1);
  auto tone = sine(440.0);
  while (tracker.crossing_count() < 5) {
    // Checked before each tick, so the old value must hold right up to the sample that brings the
    // fifth crossing.
    EXPECT_EQ(tracker.latest_measurement(), before);
    tracker.tick(tone(clock), clock);
    ++clock;
  }
  // The retune's transient still shows in the first four periods.
  EXPECT_NE(tracker.latest_measurement(), before);
  EXPECT_NEAR(tracker.latest_measurement(), 440.0, 1.0);
}

TEST(PartialTracker, SilenceRecordsNothing) {
  PartialTracker tracker(RATE);
  tracker.start(440.0, 0.1);
  // A constant zero never changes sign, so there is nothing to count and the starting frequency
  // stands.
  run(tracker, 0, 4800, [](std::uint64_t) { return 0.0; });
  EXPECT_EQ(tracker.crossing_count(), 0u);
  EXPECT_EQ(tracker.tracked(), 440.0);
  EXPECT_FALSE(tracker.is_reliable());
}

TEST(PartialTracker, StartClearsAPreviousRun) {
  PartialTracker tracker(RATE);
  EXPECT_FALSE(tracker.is_active());
  // Before any start the tracker is inactive and rests at 1000 Hz.
  EXPECT_EQ(tracker.tracked(), 1000.0);
  EXPECT_EQ(tracker.filter().frequency(), 1000.0);
  tracker.start(440.0, 0.1);
  run(tracker, 0, 9600, sine(440.0));
  tracker.deactivate();
  EXPECT_FALSE(tracker.is_active());
  // Frequency and damping both differ from the first run, so a value left over from it would be
  // noticed.
  tracker.start(1000.0, 0.05);
  EXPECT_TRUE(tracker.is_active());
  EXPECT_EQ(tracker.crossing_count(), 0u);
  EXPECT_EQ(tracker.latest_measurement(), 0.0);
  EXPECT_EQ(tracker.previous_measurement(), 0.0);
  EXPECT_EQ(tracker.jitter(), 0.0);
  EXPECT_EQ(tracker.envelope(), 0.0);
  EXPECT_EQ(tracker.filter().ic1(), 0.0);
  EXPECT_EQ(tracker.filter().ic2(), 0.0);
  EXPECT_EQ(tracker.filter().damping(), 0.05);
  EXPECT_EQ(tracker.anchor(), 1000.0);
}

TEST(PartialTracker, LowSampleRateStartsBelowOneKilohertz) {
  PartialTracker tracker(2000.0);
  // 1000 Hz is exactly half of this sample rate, so the filter is held lower while the tracked
  // value keeps its default.
  EXPECT_EQ(tracker.filter().frequency(), 900.0);
  EXPECT_EQ(tracker.tracked(), 1000.0);
}

TEST(PartialTracker, TickAllocatesNothing) {
  PartialTracker tracker(RATE);
  tracker.start(440.0, 0.1);
  ondrel::testing::AllocationScope scope;
  run(tracker, 0, 4800, sine(440.0));
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.locks(), 0u);
  // Shows that the counted stretch went past the fifth crossing and so included the measuring
  // work, not just filtering.
  EXPECT_GT(tracker.crossing_count(), 5u);
}

TEST(PartialTrackerDeathTest, RejectsSampleRatesWithoutValidFrequency) {
  EXPECT_DEATH(PartialTracker(2.0), "is too low for a resonator");
}

}  // namespace
}  // namespace qel
