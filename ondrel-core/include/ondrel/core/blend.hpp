#pragma once
// One premultiplied pixel blended source-over, in exactly the rasteriser's arithmetic: for
// drawing done beside the rasteriser (a widget's own fast paths) that must give the same bytes.

#include <cstdint>

namespace ondrel {

// x / 255 rounded to nearest, exact for 0 <= x <= 255 * 255.
constexpr std::uint32_t div255(std::uint32_t x) noexcept {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Source-over of a premultiplied colour (channels 0-255, none above alpha) at coverage 0-255
// into the four bytes at `d`.
inline void blend_over(std::uint8_t* d, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a,
                       std::uint32_t cover) noexcept {
  if (cover < 255) {
    r = div255(r * cover);
    g = div255(g * cover);
    b = div255(b * cover);
    a = div255(a * cover);
  }
  if (a == 0) {
    return;
  }
  const std::uint32_t keep = 255 - a;
  d[0] = static_cast<std::uint8_t>(r + div255(d[0] * keep));
  d[1] = static_cast<std::uint8_t>(g + div255(d[1] * keep));
  d[2] = static_cast<std::uint8_t>(b + div255(d[2] * keep));
  d[3] = static_cast<std::uint8_t>(a + div255(d[3] * keep));
}

}  // namespace ondrel
