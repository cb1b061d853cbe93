// The bank's once-per-frame decisions against their plain formulas, where the bank computes
// them in a faster way that must give the same doubles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "prismel/bank.hpp"

namespace prismel {
namespace {

constexpr double RATE = 48000.0;

// One boost (A, ratio 1, no tilt) at full amount: a lone peak becomes one candidate of weight
// equal to its salience, at the peak's own frequency.
Bank lone_peak_bank(double focus, double width_damping) {
  Bank bank(512, 1000, RATE);
  bank.width_damping = width_damping;
  bank.amount_a = 1.0;
  bank.amount_b = 0.0;
  bank.ratio_a = 1.0;
  bank.focus = focus;
  return bank;
}

struct Snapped {
  double frequency;
  double weight;
  double grid_frequency;
  double mean_frequency;
};

// Grid focus of one candidate, straight from its definition: the band-pass response at each
// grid point outwards from the first point not below f, until it falls below 0.2.
std::vector<Snapped> snapped(double f, double weight, const std::vector<double>& grid,
                             double k, double focus) {
  const double log_f = std::log(f);
  std::vector<double> spread(grid.size(), 0.0);
  const auto feed = [&](std::size_t l) {
    const double x = grid[l] / f - f / grid[l];
    const double r = 1.0 / std::sqrt(1.0 + x * x / (k * k));
    if (r < 0.2) {
      return false;
    }
    spread[l] = r * weight;
    return true;
  };
  const auto first = static_cast<std::size_t>(std::lower_bound(grid.begin(), grid.end(), f) - grid.begin());
  for (std::size_t l = first; l-- > 0 && feed(l);) {
  }
  for (std::size_t l = first; l < grid.size() && feed(l); ++l) {
  }
  std::vector<Snapped> out;
  for (std::size_t l = 0; l < grid.size(); ++l) {
    const double u = spread[l];
    if (u > 0.001) {
      const double m = u * log_f / u;
      const double log_g = std::log(grid[l]);
      out.push_back({std::exp(log_g + (m - log_g) * focus), std::min(u, 1.0), grid[l], std::exp(m)});
    }
  }
  return out;
}

std::vector<double> geometric_grid(double from, double ratio, std::size_t points) {
  std::vector<double> grid;
  for (std::size_t i = 0; i < points; ++i) {
    grid.push_back(from * std::pow(ratio, static_cast<double>(i)));
  }
  return grid;
}

// Partials below, on, between and above the points of grids spaced 1.5 % apart, with
// reaches of about three and five points on each side; two grids of the same size take turns,
// so nothing remembered for one grid may leak into the other.
TEST(BankFrame, GridFocusSpreadsACandidateByTheResponseAtEachPoint) {
  const std::vector<std::vector<double>> grids = {geometric_grid(200.0, 1.015, 40),
                                                  geometric_grid(203.0, 1.015, 40)};
  const double positions[] = {-40.0, -3.0, -0.5, 0.0, 0.3, 2.5, 4.99, 10.2, 20.77, 39.0, 39.4, 42.0, 60.0};
  for (double k : {0.02, 0.03}) {
    for (double focus : {0.0, 0.5, 0.9}) {
      Bank bank = lone_peak_bank(focus, k);
      std::size_t frame = 0;
      for (double position : positions) {
        for (const std::vector<double>& grid : grids) {
          const auto partial = static_cast<float>(200.0 * std::pow(1.015, position));
          const std::vector<qel::Peak> peaks = {{partial, 0.1f, 0.7f}};
          bank.frame(peaks, grid);
          const std::vector<Snapped> expected =
              snapped(partial, static_cast<double>(0.7f), grid, k, focus);
          SCOPED_TRACE(testing::Message() << "k " << k << ", focus " << focus << ", position "
                                          << position << ", frame " << frame++);
          ASSERT_LE(expected.size(), TOP_CANDIDATES);
          ASSERT_EQ(bank.candidate_count, expected.size());
          for (std::size_t place = 0; place < bank.candidate_count; ++place) {
            const Candidate& c = bank.ranked(place);
            const auto match = std::find_if(expected.begin(), expected.end(), [&](const Snapped& s) {
              return s.grid_frequency == c.grid_frequency;
            });
            ASSERT_NE(match, expected.end()) << c.grid_frequency;
            EXPECT_EQ(c.frequency, match->frequency);
            EXPECT_EQ(c.weight, match->weight);
            EXPECT_EQ(c.mean_frequency, match->mean_frequency);
          }
        }
      }
    }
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
      bank.amount_a = 0.9;
      bank.tone = tone;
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
