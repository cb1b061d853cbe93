#pragma once
// Four 8-bit channels: the colours of palettes and themes as the tables write them (straight
// alpha), and the pixels of pixmaps (premultiplied; see raster.hpp). One type for both, so any
// module can use the two side by side; which meaning applies is said where it is used.

#include <cstdint>

namespace ondrel {

struct Rgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;  // zero-initialised means fully transparent

  constexpr bool operator==(const Rgba8&) const = default;
};

}  // namespace ondrel
