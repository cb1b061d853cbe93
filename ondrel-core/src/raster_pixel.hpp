#pragma once
// One premultiplied pixel blended into the target's bytes: the arithmetic every paint of the
// rasteriser ends in, exact by construction (integer rounding, no channel above alpha).

#include <cmath>
#include <cstdint>

#include "ondrel/core/blend.hpp"
#include "ondrel/core/raster.hpp"

namespace ondrel::raster {

inline float clamp01(float v) noexcept {
  if (!(v > 0.0f)) {
    return 0.0f;  // also NaN
  }
  return v < 1.0f ? v : 1.0f;
}

inline std::uint8_t to_byte(float unit) noexcept {
  return static_cast<std::uint8_t>(std::lround(clamp01(unit) * 255.0f));
}

// Blends one premultiplied source pixel with coverage 0-255 into the destination bytes.
inline void blend_pixel(std::uint8_t* d, Rgba8 s, std::uint32_t cover, BlendMode mode) noexcept {
  if (mode == BlendMode::Source) {
    if (cover >= 255) {
      d[0] = s.r;
      d[1] = s.g;
      d[2] = s.b;
      d[3] = s.a;
      return;
    }
    const std::uint32_t keep = 255 - cover;
    d[0] = static_cast<std::uint8_t>(div255(s.r * cover + d[0] * keep));
    d[1] = static_cast<std::uint8_t>(div255(s.g * cover + d[1] * keep));
    d[2] = static_cast<std::uint8_t>(div255(s.b * cover + d[2] * keep));
    d[3] = static_cast<std::uint8_t>(div255(s.a * cover + d[3] * keep));
    return;
  }
  blend_over(d, s.r, s.g, s.b, s.a, cover);
}

// Source pixel scaled by an opacity byte (colour and alpha alike, so it stays premultiplied).
inline Rgba8 fade(Rgba8 s, std::uint32_t opacity) noexcept {
  if (opacity >= 255) {
    return s;
  }
  return Rgba8{static_cast<std::uint8_t>(div255(s.r * opacity)), static_cast<std::uint8_t>(div255(s.g * opacity)),
               static_cast<std::uint8_t>(div255(s.b * opacity)), static_cast<std::uint8_t>(div255(s.a * opacity))};
}

}  // namespace ondrel::raster
