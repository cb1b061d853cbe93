/*
 * Checks how arbitrary zoom factors and window sizes are mapped to the fixed zoom levels,
 * including ties, NaN and out-of-range input.
 */
#include "ondrel/clap/zoom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ondrel::clap {
namespace {

TEST(Zoom, NearestLevelWithTiesToTheSmaller) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 1.75 lies halfway between 1.5 and 2 and goes down, while 1.8 is nearer to 2. NaN ends at the
  // smallest level.
  const struct {
    float z, level;
  } cases[] = {
      {1.125f, 1.0f}, {1.8f, 2.0f},  {0.1f, 0.75f}, {1.3f, 1.25f}, {1.375f, 1.25f}, {0.875f, 0.75f},
      {1.75f, 1.5f},  {100.f, 2.0f}, {-3.f, 0.75f}, {1.5f, 1.5f},  {nan, 0.75f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_zoom(c.z), c.level) << c.z;
  }
}

TEST(Zoom, SizesSnapToTheLevelOfTheirAreaRatio) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A width of 0 gives ratio 0 and the smallest level, but a NaN width falls back to 1.0.
  const struct {
    double width, height;
    SnappedSize snapped;
  } cases[] = {
      {1200, 400, {1.25f, 1250, 413}},  // sqrt(1.2 * 400/330) ~ 1.206
      {10, 10, {0.75f, 750, 248}},      // 247.5 rounds up
      {5000, 5000, {2.0f, 2000, 660}}, {1500, 495, {1.5f, 1500, 495}},
      {0, 330, {0.75f, 750, 248}},     {nan, 330, {1.0f, 1000, 330}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snap(c.width, c.height, 1000, 330), c.snapped) << c.width << " x " << c.height;
  }
  EXPECT_EQ(zoom_for_size(0, 330, 1000, 330), 1.0f);  // a zero base gives no ratio
  // Lengths are clamped to the 32-bit unsigned range at both ends.
  EXPECT_EQ(zoomed_length(1e12, 2.0f), 4294967295u);
  EXPECT_EQ(zoomed_length(-5, 1.0f), 0u);
}

}  // namespace
}  // namespace ondrel::clap
