/*
 * Builds the three frequency grids that the engine makes once at construction and passes to its
 * bank, one at a time, with each new analysis frame. Each grid is in hertz, ascending, and kept
 * between 40 and 18000 Hz. Only the linear one depends on the sample rate.
 */
#include "prismel/grids.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace prismel::grids {
namespace {

constexpr double LOWEST_HZ = 40.0;
constexpr double HIGHEST_HZ = 18000.0;
constexpr std::size_t ANALYSIS_SIZE = 2048;

}  // namespace

std::vector<double> linear(double sample_rate) {
  const double bin = sample_rate / static_cast<double>(ANALYSIS_SIZE);
  // Rounding inwards keeps both ends within the limits: at 48000 Hz a bin is 23.4375 Hz, so k runs
  // from 2 (46.875 Hz) to 768 (18000 Hz).
  const auto first = static_cast<std::int64_t>(std::ceil(LOWEST_HZ / bin));
  const auto last = static_cast<std::int64_t>(std::floor(HIGHEST_HZ / bin));
  std::vector<double> grid;
  if (last >= first) {
    grid.reserve(static_cast<std::size_t>(last - first + 1));
  }
  for (std::int64_t k = first; k <= last; ++k) {
    grid.push_back(static_cast<double>(k) * bin);
  }
  return grid;
}

std::vector<double> irregular() {
  constexpr std::size_t STEPS = 4096;
  constexpr std::size_t POINTS = 120;
  const double log_low = std::log(LOWEST_HZ);
  const double log_span = std::log(450.0);  // ln(18000 / 40)
  const double log_centre = std::log(1000.0);
  const double bump_width = 1.3 * std::numbers::ln2;

  // Cumulative density over the log-frequency axis: a flat floor plus a Gaussian bump.
  std::vector<double> cumulative(STEPS + 1, 0.0);
  for (std::size_t i = 1; i <= STEPS; ++i) {
    const double x = log_low + (static_cast<double>(i) - 0.5) * log_span / static_cast<double>(STEPS);
    const double a = (x - log_centre) / bump_width;
    cumulative[i] = cumulative[i - 1] + 0.25 + std::exp(-a * a / 2.0);
  }
  const double total = cumulative[STEPS];

  // A fixed linear congruential sequence: the grid is part of the sound, so it never changes.
  std::uint32_t state = 27663;
  const double log_range = std::log(HIGHEST_HZ) - log_low;
  std::vector<double> grid;
  grid.reserve(POINTS);
  for (std::size_t j = 0; j < POINTS; ++j) {
    state = state * 1664525u + 1013904223u;
    const double u = static_cast<double>(state >> 8) * 0x1p-24;
    // Point j falls in the middle 70% of its own equal share of the total density, so points crowd
    // around 1000 Hz yet neighbours stay at least 0.3 of a share apart.
    const double e = (static_cast<double>(j) + 0.15 + 0.7 * u) * total / static_cast<double>(POINTS);
    auto below =
        static_cast<std::size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), e) - cumulative.begin());
    // At least 1, so that idx - 1 is valid; the 0.25 floor keeps the sums rising, so the division
    // below never meets a zero.
    const std::size_t idx = std::clamp<std::size_t>(below, 1, STEPS);
    const std::size_t a = idx - 1;
    const double position = static_cast<double>(a) + (e - cumulative[a]) / (cumulative[idx] - cumulative[a]);
    grid.push_back(std::exp(log_low + position * log_range / static_cast<double>(STEPS)));
  }
  std::sort(grid.begin(), grid.end());
  return grid;
}

std::vector<double> tempered() {
  std::vector<double> grid;
  for (int i = -60; i <= 79; ++i) {
    const double f = 440.0 * std::pow(2.0, static_cast<double>(i) / 12.0);
    // The loop overshoots at both ends; this keeps i = -41 (about 41.2 Hz) to i = 64 (about 17740
    // Hz).
    if (f >= LOWEST_HZ && f <= HIGHEST_HZ) {
      grid.push_back(f);
    }
  }
  return grid;
}

}  // namespace prismel::grids
