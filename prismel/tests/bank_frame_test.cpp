// The bank's once-per-frame decisions against their plain formulas, where the bank computes
// them in a faster way that must give the same doubles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "isa_cases.hpp"
#include "prismel/bank.hpp"
#include "reference.hpp"

namespace prismel {
namespace {

constexpr double RATE = 48000.0;

// One boost (A, ratio 1, no tilt) at full amount: a lone peak becomes one candidate of weight
// equal to its salience, at the peak's own frequency.
Bank lone_peak_bank(double focus, double width_damping) {
  Bank bank(512, 1000, RATE);
  bank.controls.width_damping = width_damping;
  bank.controls.amount_a = 1.0;
  bank.controls.amount_b = 0.0;
  bank.controls.ratio_a = 1.0;
  bank.controls.focus = focus;
  return bank;
}

using reference::Snapped;
using reference::snapped;

std::vector<double> geometric_grid(double from, double ratio, std::size_t points) {
  std::vector<double> grid;
  for (std::size_t i = 0; i < points; ++i) {
    grid.push_back(from * std::pow(ratio, static_cast<double>(i)));
  }
  return grid;
}

// Every ranked candidate is one of the expected ones, field for field, and all of them are
// ranked.
void expect_snapped(const Bank& bank, const std::vector<Snapped>& expected) {
  ASSERT_LE(expected.size(), TOP_CANDIDATES);
  ASSERT_EQ(bank.candidate_count, expected.size());
  for (std::size_t place = 0; place < bank.candidate_count; ++place) {
    const Candidate& c = bank.ranked(place);
    const auto match = std::find_if(expected.begin(), expected.end(),
                                    [&](const Snapped& s) { return s.grid_frequency == c.grid_frequency; });
    ASSERT_NE(match, expected.end()) << c.grid_frequency;
    EXPECT_EQ(c.frequency, match->frequency);
    EXPECT_EQ(c.weight, match->weight);
    EXPECT_EQ(c.mean_frequency, match->mean_frequency);
    EXPECT_EQ(c.amplitude, match->amplitude);
  }
}

class BankFrameOnEveryIsa : public OnEveryIsa {};
INSTANTIATE_TEST_SUITE_P(, BankFrameOnEveryIsa, EVERY_ISA, isa_name);

// Partials below, on, between and above the points of grids spaced 1.5 % apart, with
// reaches of about three and five points on each side; two grids of the same size take turns,
// so nothing remembered for one grid may leak into the other.
TEST_P(BankFrameOnEveryIsa, GridFocusSpreadsACandidateByTheResponseAtEachPoint) {
  const std::vector<std::vector<double>> grids = {geometric_grid(200.0, 1.015, 40),
                                                  geometric_grid(203.0, 1.015, 40)};
  const double positions[] = {-40.0, -3.0, -0.5, 0.0, 0.3, 2.5, 4.99, 10.2, 20.77, 39.0, 39.4, 42.0, 60.0};
  const Isa isa = GetParam();
  for (double k : {0.02, 0.03}) {
    for (double focus : {0.0, 0.5, 0.9}) {
      Bank bank = lone_peak_bank(focus, k);
      bank.use_isa(isa);
      std::size_t frame = 0;
      for (double position : positions) {
        for (const std::vector<double>& grid : grids) {
          const auto partial = static_cast<float>(200.0 * std::pow(1.015, position));
          const std::vector<qel::Peak> peaks = {{partial, 0.1f, 0.7f}};
          bank.frame(peaks, grid);
          SCOPED_TRACE(testing::Message()
                       << "k " << k << ", focus " << focus << ", position " << position << ", frame " << frame++);
          expect_snapped(bank, snapped(peaks, grid, k, focus));
        }
      }
    }
  }
}

// Grid points right at the edge of a voice's reach, where the response crosses 0.2, on both
// sides of the partial: the last point within reach counts and the first beyond it does not,
// however the bank decides which points it need not compute.
TEST_P(BankFrameOnEveryIsa, GridFocusReachEndsExactlyWhereTheResponseFallsBelowAFifth) {
  const double f = 1000.0;
  for (double k : {0.0001, 0.003, 0.03, 0.4}) {
    const auto within = [&](double g) {
      const double x = g / f - f / g;
      return 1.0 / std::sqrt(1.0 + x * x / (k * k)) >= 0.2;
    };
    // Bisection to the last point within reach from f towards `outside`.
    const auto edge = [&](double outside) {
      double in = f;
      double out = outside;
      while (std::nextafter(in, out) != out) {
        const double mid = in + (out - in) / 2.0;
        (within(mid) ? in : out) = mid;
      }
      return in;
    };
    const double above = edge(100.0 * f);
    const double below = edge(f / 100.0);
    ASSERT_TRUE(within(above) && !within(std::nextafter(above, HUGE_VAL)));
    ASSERT_TRUE(within(below) && !within(std::nextafter(below, 0.0)));
    const std::vector<std::vector<double>> grids = {
        {below, above},
        {std::nextafter(below, 0.0), below, above, std::nextafter(above, HUGE_VAL)},
        {std::nextafter(below, 0.0), std::nextafter(above, HUGE_VAL)},
        {above},
        {below}};
    const Isa isa = GetParam();
    for (const std::vector<double>& grid : grids) {
      Bank bank = lone_peak_bank(0.5, k);
      bank.use_isa(isa);
      const std::vector<qel::Peak> peaks = {{static_cast<float>(f), 0.1f, 0.7f}};
      bank.frame(peaks, grid);
      SCOPED_TRACE(testing::Message() << "k " << k << ", " << grid.size() << " points");
      expect_snapped(bank, snapped(peaks, grid, k, 0.5));
    }
  }
}

// Many candidates (several batches of the bank's work, the last one partial) crowding onto a
// few grid points: their responses add up in candidate order and the strongest one lends its
// amplitude.
TEST_P(BankFrameOnEveryIsa, GridFocusAddsUpManyCandidatesPerPoint) {
  const std::vector<double> grid = {300.0, 310.0, 321.0, 333.0, 340.0};
  const Isa isa = GetParam();
  for (std::size_t count : {1u, 15u, 16u, 17u, 33u, 47u}) {
    std::vector<qel::Peak> peaks;
    for (std::size_t i = 0; i < count; ++i) {
      const double f = 290.0 + 60.0 * static_cast<double>(i) / static_cast<double>(count);
      peaks.push_back(
          {static_cast<float>(f), 0.01f * static_cast<float>(i % 7 + 1), 0.3f + 0.1f * static_cast<float>(i % 5)});
    }
    Bank bank = lone_peak_bank(0.5, 0.03);
    bank.use_isa(isa);
    bank.frame(peaks, grid);
    SCOPED_TRACE(testing::Message() << count << " candidates");
    expect_snapped(bank, snapped(peaks, grid, 0.03, 0.5));
  }
}

// Voices take the nearest untaken place and trackers the nearest unassigned peak, in voice and
// tracker order: the second of two claimants whose nearest is the same must settle for the
// next nearest, and a third with nothing else in reach gets nothing.
TEST_P(BankFrameOnEveryIsa, LaterVoicesAndTrackersSettleForWhatEarlierOnesLeave) {
  const Isa isa = GetParam();
  SCOPED_TRACE(static_cast<int>(isa));
  Bank bank = lone_peak_bank(1.0, 0.03);
  bank.use_isa(isa);
  // 1010 and 1045 Hz are too far apart to merge; 1010 is nearest for all three voices, and
  // only the second reaches 1045 as well.
  const double targets[] = {1000.0, 1020.0, 995.0};
  for (std::size_t v = 0; v < 3; ++v) {
    bank.trackers.start(v, targets[v], 0.05);
    bank.start(v, Candidate{targets[v], 0.5, 0.1, targets[v], targets[v], 0, 0.5, 1.0},
               static_cast<std::uint8_t>(v));
  }
  const std::vector<qel::Peak> peaks = {{1010.0f, 0.1f, 0.6f}, {1045.0f, 0.1f, 0.5f}};
  bank.frame(peaks, {});
  EXPECT_EQ(bank.voices[0].target_frequency, 1010.0);
  EXPECT_EQ(bank.voices[1].target_frequency, 1045.0);
  EXPECT_EQ(bank.voices[2].target_frequency, 995.0);
  EXPECT_EQ(bank.voices[2].misses, 1u);
  EXPECT_EQ(bank.trackers.anchor(0), 1010.0);
  EXPECT_EQ(bank.trackers.anchor(1), 1045.0);
  EXPECT_EQ(bank.trackers.anchor(2), 995.0);
}

// With twelve voices sounding, each confirmed newcomer steals the weakest voice still active:
// the second one must not pick the voice the first one already took.
TEST(BankFrame, EachNewcomerStealsTheWeakestVoiceLeft) {
  Bank bank = lone_peak_bank(1.0, 0.03);
  bank.controls.miss_frames = 9;
  bank.controls.hold_samples = 0;
  for (std::size_t v = 0; v < TOP_CANDIDATES; ++v) {
    const double f = 200.0 + 10.0 * static_cast<double>(v);
    bank.start(v, Candidate{f, 0.5, 0.1, f, f, 0, 0.5, 1.0}, std::nullopt);
  }
  // Both newcomers are far from every voice, so all voices miss (their weight drops to 0) and
  // both are confirmed in the second frame.
  const std::vector<qel::Peak> peaks = {{3000.0f, 0.1f, 0.8f}, {5000.0f, 0.1f, 0.8f}};
  bank.frame(peaks, {});
  bank.frame(peaks, {});
  EXPECT_EQ(bank.voices[0].state, VoiceState::Crossfading);
  EXPECT_EQ(bank.voices[1].state, VoiceState::Crossfading);
  for (std::size_t v = 2; v < TOP_CANDIDATES; ++v) {
    EXPECT_EQ(bank.voices[v].state, VoiceState::Active) << v;
  }
}

// The boost weight, taper · min(1, amount · salience · 10^(log2(f / 1 kHz) · tone / 20)), at
// full focus (no grid) so that the candidate keeps it; without tone the tilt is skipped where
// it is provably 1, so the table includes 0 Hz, where it is not (the log is −∞).
TEST(BankFrame, BoostWeightIsTheTaperedTiltedSalience) {
  const float frequencies[] = {0.0f, 1e-30f, 5.0f, 999.9f, 1000.0f, 12000.0f, 13000.0f, 20159.0f};
  for (double tone : {0.0, -0.0, 3.0, -6.0}) {
    for (float f : frequencies) {
      Bank bank = lone_peak_bank(1.0, 0.03);
      bank.controls.amount_a = 0.9;
      bank.controls.tone_db_per_octave = tone;
      const std::vector<qel::Peak> peaks = {{f, 0.1f, 0.5f}};
      bank.frame(peaks, {});
      const double frequency = f;
      double taper = 1.0;
      if (frequency > 0.25 * RATE) {
        taper = 0.5 + 0.5 * std::cos(std::numbers::pi * (frequency - 0.25 * RATE) / (0.17 * RATE));
      }
      const double tilt = std::pow(10.0, std::log2(frequency / 1000.0) * tone / 20.0);
      const double weight = taper * std::min(1.0, 0.9 * static_cast<double>(0.5f) * tilt);
      SCOPED_TRACE(testing::Message() << "tone " << tone << ", " << f << " Hz");
      ASSERT_EQ(bank.candidate_count, weight > 0.001 ? 1u : 0u);
      if (bank.candidate_count == 1) {
        EXPECT_EQ(bank.ranked(0).weight, weight);
      }
    }
  }
}

}  // namespace
}  // namespace prismel
