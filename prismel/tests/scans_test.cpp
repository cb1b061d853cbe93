/*
 * Holds the searches nearest, nearest_each and first_largest to the plain loops in reference.hpp,
 * once for each instruction set the suite is instantiated with. Each test fills a vector from a
 * small pool of awkward values, computes the expected index with the plain loop and compares it
 * with the result of the search under test. Results are indices, so a search that picks the wrong
 * one of two equal values fails.
 */
#include "prismel/scans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "isa_cases.hpp"
#include "reference.hpp"

namespace prismel {
namespace {

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

std::size_t plain_nearest(const std::vector<double>& values, double target, double limit) {
  return reference::nearest(values, target, limit);
}

class ScansOnEveryIsa : public OnEveryIsa {};
INSTANTIATE_TEST_SUITE_P(, ScansOnEveryIsa, EVERY_ISA, isa_name);

// Deterministic values drawn from a small set, so that ties are common.
struct Draw {
  std::uint32_t state;
  double next(const std::vector<double>& pool) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every platform.
    // The low bits of such a generator repeat after short periods, hence the shift by 8 before the
    // remainder.
    state = state * 1664525u + 1013904223u;
    return pool[(state >> 8) % pool.size()];
  }
};

// Every length from 0 to 40 (whole and partial vectors of every width) placed at every
// position of the awkward value, on every instruction set.
TEST_P(ScansOnEveryIsa, NearestMatchesThePlainLoop) {
  struct Case {
    const char* label;
    std::vector<double> pool;
    double target;
    double limit;
  };
  // The comparison with the limit is strict, and finding nothing gives n. With target 100 and
  // limit 70, the values 170 and 30 are both exactly 70 away, so neither counts. With an infinite
  // target, INF − INF is NaN and the other distances are infinite, so again the expected index is
  // n.
  const std::vector<Case> cases = {
      {"ties on both sides", {99.0, 101.0, 100.0 - 0x1p-40, 100.0 + 0x1p-40, 250.0}, 100.0, 5.0},
      {"equal values", {440.0, 440.0, 441.0, 500.0}, 440.5, 10.0},
      {"nothing below the limit", {10.0, 20.0, 30.0}, 100.0, 70.0},
      {"distance equal to the limit", {170.0, 30.0, 171.0}, 100.0, 70.0},
      {"NaN values", {QUIET_NAN, 101.0, QUIET_NAN, 99.5, 100.5}, 100.0, 3.0},
      {"all NaN", {QUIET_NAN}, 100.0, 3.0},
      {"NaN target", {1.0, 2.0}, QUIET_NAN, 3.0},
      {"NaN limit", {1.0, 2.0}, 1.5, QUIET_NAN},
      {"infinite limit", {-INF, 1e300, -1e300, 0.0}, 0.0, INF},
      {"signed zeros", {0.0, -0.0, 1.0, -1.0}, 0.0, 2.0},
      {"infinite values", {INF, -INF, 5.0}, INF, INF},
      {"zero limit", {1.0, 1.0}, 1.0, 0.0},
  };
  for (const Case& c : cases) {
    for (std::size_t n = 0; n <= 40; ++n) {
      // The seed depends on length and pool size, so a failure repeats exactly from the label and
      // length it prints.
      Draw draw{static_cast<std::uint32_t>(n * 7919 + c.pool.size())};
      std::vector<double> values(n);
      for (double& v : values) {
        v = draw.next(c.pool);
      }
      const std::size_t expected = plain_nearest(values, c.target, c.limit);
      const Isa isa = GetParam();
      EXPECT_EQ(nearest(isa, values.data(), n, c.target, c.limit), expected) << c.label << ", " << n << " values";
    }
  }
}

// All targets at once against one plain loop each: targets spread over and beyond the values,
// some with NaN limits or NaN targets, over every length up to 40.
TEST_P(ScansOnEveryIsa, NearestEachMatchesThePlainLoopPerTarget) {
  const std::vector<double> pool = {99.0, 100.0, 100.0, 101.0, 101.5, QUIET_NAN, 250.0, -0.0};
  for (std::size_t n = 0; n <= 40; ++n) {
    Draw draw{static_cast<std::uint32_t>(n * 31 + 5)};
    std::vector<double> values(n);
    for (double& v : values) {
      v = draw.next(pool);
    }
    std::vector<double> targets(VOICE_COUNT);
    std::vector<double> limits(VOICE_COUNT);
    for (std::size_t j = 0; j < VOICE_COUNT; ++j) {
      // Target 8 is exactly 100.0, a value in the pool.
      targets[j] = j == 7 ? QUIET_NAN : 98.0 + 0.25 * static_cast<double>(j);
      // Where j is a multiple of 4 the limit is 0 (or NaN), so even an exact hit must be refused.
      // Target 5 is 99.25 with limit 0.3, so it accepts 99.0, which is 0.25 away.
      limits[j] = j % 5 == 3 ? QUIET_NAN : 0.3 * static_cast<double>(j % 4);
    }
    const Isa isa = GetParam();
    // 999 is beyond any valid result (at most 40), so an entry left unwritten shows up as a
    // mismatch.
    std::vector<std::size_t> found(VOICE_COUNT, 999);
    nearest_each(isa, values.data(), n, targets.data(), limits.data(), found.data());
    for (std::size_t j = 0; j < VOICE_COUNT; ++j) {
      EXPECT_EQ(found[j], plain_nearest(values, targets[j], limits[j])) << n << " values, target " << j;
    }
  }
}

TEST_P(ScansOnEveryIsa, FirstLargestMatchesThePlainLoop) {
  struct Case {
    const char* label;
    std::vector<double> pool;
  };
  // The close scores differ by one unit in the last place, so a comparison in less than double
  // precision would pick the wrong index. Zeros of either sign compare equal, so the earlier one
  // wins.
  const std::vector<Case> cases = {
      {"ties", {0.25, 0.5, 0.5, 0.75, 0.75}},
      {"one value", {0.3}},
      {"NaN values", {QUIET_NAN, 0.1, 0.2, QUIET_NAN}},
      {"signed zeros", {0.0, -0.0, -1.0}},
      {"infinities", {-INF, INF, 1.0}},
      {"all -inf", {-INF}},
      {"close scores", {1.15, 1.15 + 0x1p-52, 1.0 + 0x1p-52, 1.0}},
  };
  for (const Case& c : cases) {
    // Starts at 1 because the plain loop reads values[0] before it looks at the length.
    for (std::size_t n = 1; n <= 40; ++n) {
      Draw draw{static_cast<std::uint32_t>(n * 104729 + c.pool.size())};
      std::vector<double> values(n);
      for (double& v : values) {
        v = draw.next(c.pool);
      }
      // The largest (or a QUIET_NAN) first, last and in the middle as well as where it fell.
      for (std::size_t at : {std::size_t{0}, n / 2, n - 1, n}) {
        // With at equal to n the drawn values stay as they are. A NaN placed at 0 makes the
        // expected index 0, as no later value compares greater than it.
        std::vector<double> placed = values;
        if (at < n) {
          placed[at] = c.pool.back();
        }
        const std::size_t expected = reference::first_largest(placed);
        const Isa isa = GetParam();
        EXPECT_EQ(first_largest(isa, placed.data(), n), expected) << c.label << ", " << n << " values, at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace prismel
