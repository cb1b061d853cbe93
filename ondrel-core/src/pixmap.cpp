// Pixmaps: premultiplied pixel storage and views of it.

#include <cstring>
#include <optional>

#include "ondrel/core/raster.hpp"
#include "raster_pixel.hpp"

namespace ondrel {
namespace {

using raster::clamp01;
using raster::to_byte;

}  // namespace

// Clamping before multiplying keeps each colour channel at or below alpha, even for out-of-range
// input: red 7 with alpha 0.5 is stored as 0.5 in both.
Rgba8 premultiply(Colour colour) noexcept {
  const float a = clamp01(colour.a);
  return Rgba8{to_byte(clamp01(colour.r) * a), to_byte(clamp01(colour.g) * a), to_byte(clamp01(colour.b) * a),
               to_byte(a)};
}

Rgba8 PixmapView::pixel(std::uint32_t x, std::uint32_t y) const noexcept {
  // Rows are packed with no padding. The caller must keep x < width and y < height; widening y
  // first keeps the offset from wrapping at 32 bits.
  const std::uint8_t* p = data + (std::size_t(y) * width + x) * 4;
  return Rgba8{p[0], p[1], p[2], p[3]};
}

// The result only points into `bytes`, which must outlive it. The length must match exactly: 2 x 3
// pixels need 24 bytes, and a longer buffer is refused too.
std::optional<PixmapMut> PixmapMut::over(std::span<std::uint8_t> bytes, std::uint32_t width,
                                         std::uint32_t height) noexcept {
  if (width == 0 || height == 0 || width > Pixmap::MAX_SIDE || height > Pixmap::MAX_SIDE ||
      bytes.size() != std::size_t{width} * height * 4) {
    return std::nullopt;
  }
  return PixmapMut{bytes.data(), width, height};
}

Rgba8 PixmapMut::pixel(std::uint32_t x, std::uint32_t y) const noexcept { return view().pixel(x, y); }

// Stores the value as given, with no blending, so it must already be premultiplied.
void PixmapMut::set_pixel(std::uint32_t x, std::uint32_t y, Rgba8 value) noexcept {
  std::uint8_t* p = data + (std::size_t(y) * width + x) * 4;
  p[0] = value.r;
  p[1] = value.g;
  p[2] = value.b;
  p[3] = value.a;
}

void PixmapMut::fill(Colour colour) noexcept {
  const Rgba8 p = premultiply(colour);
  const std::size_t count = std::size_t{width} * height;
  for (std::size_t i = 0; i < count; ++i) {
    // Copying the struct whole relies on Rgba8 being four bytes in r, g, b, a order.
    std::memcpy(data + i * 4, &p, 4);
  }
}

std::optional<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) {
    return std::nullopt;
  }
  // All-zero bytes are transparent pixels in premultiplied form.
  return Pixmap(std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0), width, height);
}

// Takes over the buffer instead of copying it; one moved in is lost when the size check fails.
std::optional<Pixmap> Pixmap::from_bytes(std::vector<std::uint8_t> bytes, std::uint32_t width,
                                         std::uint32_t height) {
  if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE ||
      bytes.size() != std::size_t{width} * height * 4) {
    return std::nullopt;
  }
  return Pixmap(std::move(bytes), width, height);
}

}  // namespace ondrel
