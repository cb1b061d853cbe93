#include "qel/resonator.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "ondrel/testing/alloc_counter.hpp"

namespace qel {
namespace {

constexpr double RATE = 48000.0;
constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// Steady-state amplitude of the band-pass output for a unit sine at a whole number of Hz,
// measured by correlation over one second (a whole number of periods) after settling.
double band_pass_gain(Resonator& filter, double frequency) {
  const double w = 2.0 * std::numbers::pi * frequency / RATE;
  const int settle = 48000 * 2;
  const int measure = 48000;
  double in_phase = 0.0;
  double quadrature = 0.0;
  for (int i = 0; i < settle + measure; ++i) {
    const double y = filter.tick(std::sin(w * i));
    if (i >= settle) {
      in_phase += y * std::sin(w * i);
      quadrature += y * std::cos(w * i);
    }
  }
  return 2.0 / measure * std::hypot(in_phase, quadrature);
}

TEST(Resonator, ClampsFrequencyToUsableRange) {
  struct Case {
    double requested, expected;
  };
  for (const Case c : {Case{30000.0, 21600.0}, Case{0.2, 1.0}, Case{440.0, 440.0}, Case{21600.0, 21600.0},
                       Case{QUIET_NAN, 1.0}}) {
    Resonator filter(RATE, c.requested);
    EXPECT_EQ(filter.frequency(), c.expected) << c.requested;
    filter.set_frequency(1000.0);
    filter.set_frequency(c.requested);
    EXPECT_EQ(filter.frequency(), c.expected) << c.requested;
    EXPECT_DOUBLE_EQ(filter.g(), std::tan(std::numbers::pi * c.expected / RATE));
  }
}

// The band-pass of a trapezoidal SVF is the bilinear image of s·k/(s² + k·s + 1) / k, so
// its gain at a frequency whose warped ratio to the centre is x is 1/√(k² + (x − 1/x)²).
TEST(Resonator, BandPassMatchesWarpedAnalogResponse) {
  struct Case {
    double centre, k, probe;
  };
  for (const Case c : {Case{1000.0, 1.0, 1000.0}, Case{1000.0, 0.1, 1000.0}, Case{440.0, 0.0289, 440.0},
                       Case{1000.0, 0.5, 2000.0}, Case{5000.0, 0.2, 4000.0}, Case{15000.0, 1.0, 500.0}}) {
    Resonator filter(RATE, c.centre);
    filter.set_damping(c.k);
    const double x = std::tan(std::numbers::pi * c.probe / RATE) / filter.g();
    const double expected = 1.0 / std::sqrt(c.k * c.k + (x - 1.0 / x) * (x - 1.0 / x));
    EXPECT_NEAR(band_pass_gain(filter, c.probe), expected, 2e-3 * expected)
        << c.centre << " Hz, k " << c.k << ", probe " << c.probe;
  }
}

TEST(Resonator, RetuningKeepsStatesAndDampingSignDecidesGrowth) {
  Resonator filter(RATE, 1000.0);
  filter.set_state(0.1, 0.0);
  filter.set_frequency(1200.0);
  EXPECT_EQ(filter.ic1(), 0.1);
  filter.set_damping(-0.01);
  for (int i = 0; i < 4800; ++i) {
    filter.tick(0.0);
  }
  const double grown = filter.oscillation_amplitude();
  EXPECT_GT(grown, 0.1);
  filter.set_damping(0.01);
  for (int i = 0; i < 4800; ++i) {
    filter.tick(0.0);
  }
  EXPECT_LT(filter.oscillation_amplitude(), grown);
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Every value a filter's tick depends on, bit for bit.
void expect_same_filter(const Resonator& actual, const Resonator& expected) {
  EXPECT_EQ(bits(actual.frequency()), bits(expected.frequency()));
  EXPECT_EQ(bits(actual.g()), bits(expected.g()));
  EXPECT_EQ(bits(actual.damping()), bits(expected.damping()));
  EXPECT_EQ(bits(actual.a1()), bits(expected.a1()));
  EXPECT_EQ(bits(actual.a2()), bits(expected.a2()));
  EXPECT_EQ(bits(actual.a3()), bits(expected.a3()));
  EXPECT_EQ(bits(actual.ic1()), bits(expected.ic1()));
  EXPECT_EQ(bits(actual.ic2()), bits(expected.ic2()));
}

// Retuning to where a filter already is, or setting the damping it already has, skips the
// recomputation; applying a tuning and a damping at once computes the coefficients once. All
// must leave exactly the filter that a fresh one set up the plain way would be.
TEST(Resonator, RetuningAndDampingInAnyWayGiveTheFreshFiltersCoefficients) {
  struct Case {
    double from, from_k, to, to_k;
  };
  const Case cases[] = {
      {1000.0, 0.1, 1000.0, 0.1},    // nothing changes
      {1000.0, 0.1, 1000.0, 0.2},    // only the damping
      {1000.0, 0.1, 1234.5, 0.1},    // only the frequency
      {0.2, 1.0, 1.0, 1.0},          // both clamp to 1 Hz, the initial frequency
      {1.0, 0.1, QUIET_NAN, 0.1},    // a NaN request lands where the filter is
      {30000.0, 0.1, 25000.0, 0.1},  // both clamp to 0.45·rate
      {500.0, 0.0, 500.0, -0.0},     // −0 is a damping of its own
      {500.0, -0.0, 500.0, 0.0},
      {500.0, QUIET_NAN, 500.0, QUIET_NAN},  // a NaN damping poisons both ways alike
      {500.0, QUIET_NAN, 700.0, 0.05},
      {700.0, 0.05, 500.0, -0.01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " Hz, k " << c.from_k << " -> " << c.to << " Hz, k " << c.to_k);
    Resonator fresh(RATE, c.to);
    fresh.set_damping(c.to_k);
    fresh.set_state(0.25, -0.5);
    // The documented formulas, so that a filter whose state was never computed fails too.
    const double g = std::tan(std::numbers::pi * fresh.frequency() / RATE);
    const double a1 = 1.0 / (1.0 + g * (g + c.to_k));
    EXPECT_EQ(bits(fresh.g()), bits(g));
    EXPECT_EQ(bits(fresh.a1()), bits(a1));
    EXPECT_EQ(bits(fresh.a3()), bits(g * (g * a1)));

    Resonator stepwise(RATE, c.from);
    stepwise.set_damping(c.from_k);
    stepwise.set_state(0.25, -0.5);
    Resonator at_once = stepwise;
    stepwise.set_frequency(c.to);
    stepwise.set_damping(c.to_k);
    expect_same_filter(stepwise, fresh);

    const Resonator::Tuning t = at_once.tuning(c.to);
    EXPECT_EQ(bits(at_once.frequency()), bits(Resonator(RATE, c.from).frequency()))
        << "tuning() changed the filter";
    at_once.set_tuning(t, c.to_k);
    expect_same_filter(at_once, fresh);
    Resonator again = at_once;
    again.set_tuning(again.tuning(), c.to_k);
    expect_same_filter(again, fresh);
  }
}

TEST(Resonator, OscillationAmplitudeIsSteadyForAFreeOscillation) {
  Resonator filter(RATE, 700.0);
  filter.set_damping(0.0);
  filter.set_state(0.0, 0.5 * std::sqrt(filter.g() * filter.g() + 1.0));
  EXPECT_NEAR(filter.oscillation_amplitude(), 0.5, 1e-15);
  double peak = 0.0;
  for (int i = 0; i < 9600; ++i) {
    filter.tick(0.0);
    EXPECT_NEAR(filter.oscillation_amplitude(), 0.5, 1e-9);
    peak = std::max(peak, std::abs(filter.ic2()));
  }
  EXPECT_GT(peak, 0.45);
}

TEST(Resonator, HoldingDampingPullsTowardsTarget) {
  // At 1 kHz, 48 kHz, n = 32: the free step is 0.5/(32·2π·1000/48000) ≈ 0.119.
  const double free_step = 0.5 / (32.0 * 2.0 * std::numbers::pi * 1000.0 / RATE);
  struct Case {
    const char* label;
    double amplitude, target, max_step, min_frequency, upper, expected;
  };
  const Case cases[] = {
      {"on target", 1.0, 1.0, 0.05, QUIET_NAN, 0.03, 0.0},
      {"silent: full negative step", 0.0, 1.0, 0.05, QUIET_NAN, 0.03, -0.05},
      {"twice the target: capped by upper", 2.0, 1.0, 0.05, QUIET_NAN, 0.03, 0.03},
      {"slightly loud", 1.1, 1.0, 0.05, QUIET_NAN, 1.0, 0.05 * (1.21 - 1.0)},
      {"no step cap", 0.0, 1.0, QUIET_NAN, QUIET_NAN, 1.0, -free_step},
      {"step set by a higher min frequency", 0.0, 1.0, QUIET_NAN, 2000.0, 1.0, -free_step / 2},
      {"lower min frequency ignored", 0.0, 1.0, QUIET_NAN, 10.0, 1.0, -free_step},
      {"silent filter holding silence decays", 0.0, 0.0, 0.05, QUIET_NAN, 0.03, 0.03},
  };
  for (const Case& c : cases) {
    Resonator filter(RATE, 1000.0);
    filter.set_state(0.0, c.amplitude * std::sqrt(filter.g() * filter.g() + 1.0));
    EXPECT_NEAR(filter.holding_damping(32.0, c.target, c.max_step, c.min_frequency, c.upper), c.expected, 1e-12)
        << c.label;
  }
}

TEST(Resonator, HeldOscillationSettlesAtTarget) {
  Resonator filter(RATE, 500.0);
  filter.set_state(0.0, 1e-3);
  for (int block = 0; block < 3000; ++block) {
    filter.set_damping(filter.holding_damping(32.0, 0.25, 0.05, QUIET_NAN, 0.05));
    for (int i = 0; i < 32; ++i) {
      filter.tick(0.0);
    }
  }
  EXPECT_NEAR(filter.oscillation_amplitude(), 0.25, 0.01);
}

TEST(Resonator, TickAllocatesNothing) {
  Resonator filter(RATE, 1000.0);
  ondrel::testing::AllocationScope scope;
  double sum = 0.0;
  for (int i = 0; i < 1000; ++i) {
    sum += filter.tick(i % 7 == 0 ? 1.0 : 0.0);
  }
  sum += filter.holding_damping(32.0, 1.0, 0.05, QUIET_NAN, 0.03);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

TEST(ResonatorDeathTest, RejectsSampleRatesWithoutValidFrequency) {
  EXPECT_DEATH(Resonator(2.0, 1.0), "sample rate 2 is too low for a resonator");
  EXPECT_DEATH(Resonator(QUIET_NAN, 1.0), "is too low for a resonator");
}

TEST(ResonatorDeathTest, HoldingDampingRejectsUpperBelowNegativeStep) {
  Resonator filter(RATE, 1000.0);
  EXPECT_DEATH(filter.holding_damping(32.0, 1.0, 0.05, QUIET_NAN, -0.06),
               "holding damping's upper bound -0.06 is below -0.05");
}

}  // namespace
}  // namespace qel
