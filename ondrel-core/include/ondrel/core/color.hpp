#pragma once
// Colours given as 8-bit RGBA (straight alpha), as the product's tables and themes state them.

#include <cstdint>

namespace ondrel {

struct Rgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;

  constexpr bool operator==(const Rgba8&) const = default;
};

}  // namespace ondrel
