/*
 * Follows audio samples to what a scope and meters show: where the scope window starts, how bar
 * and peak fall over time, and how Live picks up blocks written at the other end of the telemetry
 * pair. Time is an argument in milliseconds, so nothing waits on a clock and expected levels
 * follow from the elapsed time. Updates are given in rising time order, as each continues from the
 * state the last one left.
 */
#include "ondrel/core/telemetry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ondrel {
namespace {

constexpr float SILENT = MeterReading::SILENT;

TEST(Trigger, FindsTheLastRisingCrossingAfterADip) {
  struct Case {
    const char* label;
    std::vector<float> samples;
    std::size_t window;
    float level;
    std::size_t expected;
  };
  std::vector<float> positive(4096, 0.3f);
  std::vector<float> shallow(4096);
  for (std::size_t i = 0; i < shallow.size(); ++i) {
    shallow[i] = 0.005f * std::sin(static_cast<float>(i) * 0.1f);
  }
  // The result is the index where the window starts. Without a counted crossing it is size -
  // window, such as 4096 - 1024 = 3072. In the shallow dip case, -0.5 arms and index 1 crosses;
  // -0.001 stays above -0.01, so the rise at index 3 is passed over.
  const Case cases[] = {
      {"no negative samples: the newest window", positive, 1024, 0.01f, 3072},
      {"a sine that never dips below -level never arms", shallow, 1024, 0.01f, 3072},
      {"no more samples than the window", {-1, 1, -1}, 3, 0.01f, 0},
      {"the most recent of several crossings", {0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f}, 2, 0.1f, 4},
      {"a crossing after a shallow dip does not count", {-0.5f, 0.5f, -0.001f, 0.5f, 0.5f}, 1, 0.01f, 1},
      {"the dip arms; the crossing may come later", {-0.5f, -0.001f, 0.2f, 0.3f, 0.4f}, 1, 0.01f, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trigger(c.samples, c.window, c.level), c.expected) << c.label;
  }
}

// Amplitude of a level in dB.
float amplitude(float db) { return std::pow(10.0f, db / 20.0f); }

TEST(Ballistics, BarReleasesAndPeakHoldsThenFalls) {
  const MeterStyle style;
  Ballistics b;
  EXPECT_FALSE(b.update(0, {0, 0}, style, 0)) << "no channels yet: nothing to show";
  EXPECT_TRUE(b.update(1, {amplitude(-12), 0}, style, 0)) << "a channel appeared";
  EXPECT_FALSE(b.update(1, {amplitude(-12), 0}, style, 100)) << "a steady level changes nothing";

  struct Checkpoint {
    double now_ms;
    float bar, peak;
  };
  // Silence from t = 100 ms: the bar falls 24 dB/s; the peak, raised last at 100 ms, holds for
  // 1.5 s and then falls at 24 dB/s; below floor - 1 a level is shown as nothing.
  const Checkpoint checkpoints[] = {
      {200, -14.4f, -12},  {1100, -36, -12},    {1600, -48, -12},       {1700, SILENT, -14.4f},
      {2100, SILENT, -24}, {2600, SILENT, -36}, {3200, SILENT, SILENT},
  };
  double t = 100;
  for (const Checkpoint& c : checkpoints) {
    while (t < c.now_ms) {
      t += 100;
      b.update(1, {0, 0}, style, t);
    }
    const MeterReading& r = b.reading();
    // Two equal infinities have no usable difference, so a silent level is compared exactly and
    // not within a tolerance.
    if (std::isinf(c.bar)) {
      EXPECT_EQ(r.bar_db[0], c.bar) << c.now_ms;
    } else {
      EXPECT_NEAR(r.bar_db[0], c.bar, 1e-3) << c.now_ms;
    }
    if (std::isinf(c.peak)) {
      EXPECT_EQ(r.peak_db[0], c.peak) << c.now_ms;
    } else {
      EXPECT_NEAR(r.peak_db[0], c.peak, 1e-3) << c.now_ms;
    }
  }
  EXPECT_EQ(b.reading().channels, 1);
}

TEST(Ballistics, PeakNeverFallsBelowTheBar) {
  const MeterStyle style;
  Ballistics b;
  b.update(2, {amplitude(-6), amplitude(-30)}, style, 0);
  for (double t = 100; t <= 5000; t += 100) {
    b.update(2, {amplitude(-20), amplitude(-30)}, style, t);
    EXPECT_GE(b.reading().peak_db[0], b.reading().bar_db[0]) << t;
  }
  // The bar needs 14 / 24 s, about 0.6 s, to fall from -6 to -20. The peak starts falling at 1500
  // ms and meets the bar near 2083 ms, where it must stop.
  EXPECT_NEAR(b.reading().bar_db[0], -20, 1e-3);
  EXPECT_NEAR(b.reading().peak_db[0], -20, 1e-3);
  EXPECT_NEAR(b.reading().peak_db[1], -30, 1e-3);
  EXPECT_FALSE(b.update(1, {amplitude(-20), amplitude(-30)}, style, 5100)) << "channels seen never shrink";
  EXPECT_EQ(b.reading().channels, 2);
}

// An engine that reports one frame and one meter pair.
class FakeEngine final : public Engine {
 public:
  void process(std::span<const std::span<float>>) noexcept override {}
  void reset() noexcept override {}
  // The sink runs during the call and gets a view of frame_, not a copy.
  void frame(FunctionRef<void(std::span<const float>)> sink) noexcept override { sink(frame_); }
  void meters(FunctionRef<void(std::size_t, float, float)> sink) noexcept override { sink(1, 0.5f, 0.25f); }
  void set_param(std::size_t, float) noexcept override {}

  std::array<float, 4> frame_{1, 2, 3, 4};
};

TEST(Live, DigestsScopeFrameAndMeters) {
  static constexpr std::array<Control, 2> CONTROLS{{
      {{0, 0, 10, 10}, "knob", nullptr, ControlKind::of(ControlKind::Tag::Knob), 0, {}},
      {{10, 0, 10, 10}, "meter", nullptr, ControlKind::of(ControlKind::Tag::Meter), 1, {}},
  }};
  static constexpr Layout LAYOUT{CONTROLS, {}, {20, 10}};
  Live live(LAYOUT);
  ASSERT_EQ(live.meters().size(), 1u);
  // The argument is the index in CONTROLS, not a position among the meters: the only meter is
  // control 1, and the knob has none.
  ASSERT_NE(live.meter_of(1), nullptr);
  EXPECT_EQ(live.meter_of(0), nullptr);

  TelemetryEnds ends = telemetry_with_frame(4);
  FakeEngine engine;
  // A sine of period 64 at -12 dB: every 4096-sample block leaves the scope ring the same.
  std::vector<float> left(4096);
  std::vector<float> right(4096, 0.0f);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // 4096 samples are 64 whole periods, so consecutive blocks join without a jump.
    left[i] = amplitude(-12) * std::sin(2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / 64.0f);
  }
  const std::array<std::span<float>, 2> channels{left, right};
  ends.tap.write_block(engine, channels, 2);

  live.update(ends.reader, 0);
  ASSERT_EQ(live.scope_window().size(), Live::SCOPE_WINDOW);
  EXPECT_EQ(live.scope_sequence(), 1u);
  EXPECT_GE(live.scope_window()[0], 0.0f) << "the window starts at a rising crossing";
  EXPECT_EQ(std::vector<float>(live.frame().begin(), live.frame().end()), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(live.frame_sequence(), 1u);
  EXPECT_EQ(live.engine_peaks()[1], (std::pair<float, float>{0.5f, 0.25f}));
  const LiveMeterRecord& meter = *live.meter_of(1);
  EXPECT_EQ(meter.sequence, 1u);
  EXPECT_EQ(meter.published.channels, 2);
  EXPECT_NEAR(meter.published.bar_db[0], -12, 0.01);
  EXPECT_EQ(meter.published.bar_db[1], SILENT);

  // Nothing new: no capture, no new frame, the meter only decays.
  live.update(ends.reader, 16);
  EXPECT_EQ(live.captures(), 1u);
  EXPECT_EQ(live.frame_sequence(), 1u);

  // The same signal again: a capture, but an identical window is no change.
  ends.tap.write_block(engine, channels, 2);
  live.update(ends.reader, 32);
  EXPECT_EQ(live.captures(), 2u);
  EXPECT_EQ(live.scope_sequence(), 1u);
  // The frame count rises although the engine sent the same four values; unlike the scope window,
  // a frame is not compared with the last one.
  EXPECT_EQ(live.frame_sequence(), 2u);

  // A meter fed from an engine slot shows that pair as two channels.
  live.meters()[0].engine_slot = 1;
  ends.tap.write_block(engine, channels, 2);
  live.update(ends.reader, 48);
  // The slot's second value, 0.25, is about -12.04 dB. This channel was silent before, so the bar
  // has to rise at once, without easing.
  EXPECT_NEAR(live.meter_of(1)->published.bar_db[1], 20.0f * std::log10(0.25f), 1e-4);
}

}  // namespace
}  // namespace ondrel
