/*
 * Pins down the three frequency grids by size, end points and spacing. The irregular grid is
 * checked against known points and its density, the linear one against the analysis bins, and the
 * tempered one against a constant semitone ratio.
 */
#include "prismel/grids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace prismel {
namespace {

TEST(Grids, IrregularGridIsFixedAndPlacedByTheDensity) {
  const std::vector<double> grid = grids::irregular();
  ASSERT_EQ(grid.size(), 120u);
  EXPECT_TRUE(std::is_sorted(grid.begin(), grid.end()));
  EXPECT_NEAR(grid[0], 44.3, 0.1);
  EXPECT_NEAR(grid[1], 47.9, 0.1);
  EXPECT_NEAR(grid[2], 56.6, 0.1);
  EXPECT_NEAR(grid.back(), 17500.0, 100.0);
  EXPECT_GT(grid.front(), 40.0);
  EXPECT_LT(grid.back(), 18000.0);
  EXPECT_EQ(grids::irregular(), grid);

  // The bump around 1 kHz: an octave there holds more points than an octave at the bottom.
  const auto in_octave = [&](double low) {
    return std::count_if(grid.begin(), grid.end(), [&](double f) { return f >= low && f < 2 * low; });
  };
  EXPECT_GT(in_octave(700.0), 2 * in_octave(50.0));
}

TEST(Grids, LinearGridHoldsTheAnalysisBinsFrom40HzTo18kHz) {
  struct Case {
    double sample_rate;
    std::size_t size;
    double first;
  };
  // At 48 kHz a bin is 23.4375 Hz wide: bin 2 is the first above 40 Hz and bin 768 lands on 18
  // kHz, giving 767 points. At 44.1 kHz, bins 2 to 835 give 834.
  for (const Case c : {Case{48000.0, 767, 46.875}, Case{44100.0, 834, 43.06640625}}) {
    SCOPED_TRACE(c.sample_rate);
    const std::vector<double> grid = grids::linear(c.sample_rate);
    const double bin = c.sample_rate / 2048.0;
    ASSERT_EQ(grid.size(), c.size);
    EXPECT_EQ(grid.front(), c.first);
    EXPECT_LE(grid.back(), 18000.0);
    EXPECT_GT(grid.back() + bin, 18000.0);
    for (std::size_t i = 1; i < grid.size(); ++i) {
      EXPECT_DOUBLE_EQ(grid[i] - grid[i - 1], bin);
    }
  }
}

TEST(Grids, TemperedGridIsTwelveToneOnA440) {
  const std::vector<double> grid = grids::tempered();
  // From 41 semitones below 440 Hz to 64 above, with 440 itself: 41 + 64 + 1 = 106.
  ASSERT_EQ(grid.size(), 106u);
  EXPECT_NEAR(grid.front(), 41.2034, 1e-3);
  EXPECT_NEAR(grid.back(), 17739.69, 1e-2);
  EXPECT_NE(std::find(grid.begin(), grid.end(), 440.0), grid.end());
  for (std::size_t i = 1; i < grid.size(); ++i) {
    EXPECT_NEAR(grid[i] / grid[i - 1], std::pow(2.0, 1.0 / 12.0), 1e-12);
  }
}

}  // namespace
}  // namespace prismel
