#pragma once
// Editor geometry. Layout geometry is in logical faceplate units: origin at the faceplate's
// top-left corner, x to the right, y downwards, one unit = one pixel at scale 1. The display
// scale is applied only when pixels are produced, always through the rules below, so every
// module agrees on which pixels a logical rect covers.

#include <cmath>
#include <cstdint>
#include <limits>

namespace ondrel {

// Float to int32 that saturates instead of invoking undefined behaviour: NaN gives 0, values
// beyond the int32 range give its nearest end.
constexpr std::int32_t saturate_i32(float value) noexcept {
  if (value != value) {
    return 0;
  }
  // 2^31 is exactly representable; every float below it fits after truncation.
  if (value >= 2147483648.0f) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < -2147483648.0f) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// Float to uint32 with the same saturation: NaN and negatives give 0.
constexpr std::uint32_t saturate_u32(float value) noexcept {
  if (!(value > 0.0f)) {
    return 0;
  }
  if (value >= 4294967296.0f) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

// A rectangle of physical pixels of the frame.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  constexpr bool is_empty() const noexcept { return width <= 0 || height <= 0; }
  constexpr bool operator==(const PixelRect&) const = default;
};

// A point or a movement in logical units.
struct Point {
  float x = 0.0f;
  float y = 0.0f;

  constexpr Point operator-(Point other) const noexcept { return Point{x - other.x, y - other.y}; }
  constexpr bool operator==(const Point&) const = default;
};

// A width and height in logical units.
struct Size {
  float width = 0.0f;
  float height = 0.0f;

  constexpr bool operator==(const Size&) const = default;
};

// A rectangle in logical faceplate units. Containment is half-open: the left and top edges
// belong to the rect, the right and bottom edges do not, so adjacent rects never share a point.
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  constexpr bool contains(float px, float py) const noexcept {
    return x <= px && px < x + width && y <= py && py < y + height;
  }

  // The smallest pixel rect that covers this rect at `scale`. The one rule for turning logical
  // rects into pixels (damage, widget placement, clipping).
  PixelRect to_physical(float scale) const noexcept {
    const std::int32_t x0 = saturate_i32(std::floor(x * scale));
    const std::int32_t y0 = saturate_i32(std::floor(y * scale));
    const std::int32_t x1 = saturate_i32(std::ceil((x + width) * scale));
    const std::int32_t y1 = saturate_i32(std::ceil((y + height) * scale));
    // Differences are taken in 64 bits: both ends may sit at opposite saturation limits.
    const std::int64_t w = std::int64_t{x1} - x0;
    const std::int64_t h = std::int64_t{y1} - y0;
    const auto fit = [](std::int64_t v) {
      return static_cast<std::int32_t>(
          v < 0 ? 0
                : (v > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max() : v));
    };
    return PixelRect{x0, y0, fit(w), fit(h)};
  }

  constexpr bool operator==(const Rect&) const = default;
};

// The pixel count of one logical length rendered at a scale: to the nearest integer, halves
// away from zero, computed in single precision (add 0.49999997 with the value's sign, then
// truncate); NaN gives 1, and the result is at least 1 so no pixmap is ever empty.
inline std::uint32_t scaled_length(float length, float scale) noexcept {
  const float v = length * scale;
  if (v != v) {
    return 1;
  }
  const float rounded = std::trunc(v + std::copysign(0.49999997f, v));
  const std::uint32_t n = saturate_u32(rounded);
  return n < 1 ? 1 : n;
}

// Pixel size of a raster made from a logical size at `scale`.
struct RasterSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;

  constexpr bool operator==(const RasterSize&) const = default;
};

inline RasterSize scaled_size(Size size, float scale) noexcept {
  return RasterSize{scaled_length(size.width, scale), scaled_length(size.height, scale)};
}

}  // namespace ondrel
