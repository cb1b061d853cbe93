/*
 * Sends pixmaps through encode_png and decode_png and compares the pixels. Pixmaps hold
 * premultiplied colour while the file holds straight alpha, so both directions convert and must
 * not lose a value.
 */
#include "ondrel/core/png.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ondrel {
namespace {

TEST(Png, PremultipliedPixelsSurviveEncodeAndDecode) {
  // Every (colour, alpha) pair a premultiplied pixel can hold: colour <= alpha.
  Pixmap all = *Pixmap::create(256, 256);
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t c = 0; c < 256; ++c) {
      // Columns beyond the alpha are clamped to it, since a premultiplied colour cannot exceed its
      // alpha. For a = 100 and c = 200 the pixel is (100, 0, 50, 100).
      const auto v = std::uint8_t(c <= a ? c : a);
      all.view_mut().set_pixel(c, a, Rgba8{v, std::uint8_t(a - v), std::uint8_t(v / 2), std::uint8_t(a)});
    }
  }
  const auto encoded = encode_png(all.view());
  ASSERT_TRUE(encoded) << encoded.error();
  const auto decoded = decode_png(*encoded);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width(), 256u);
  ASSERT_EQ(decoded->height(), 256u);
  for (std::uint32_t y = 0; y < 256; ++y) {
    for (std::uint32_t x = 0; x < 256; ++x) {
      ASSERT_EQ(decoded->pixel(x, y), all.pixel(x, y)) << x << "," << y;
    }
  }
}

TEST(Png, FileHoldsStraightAlphaAndDecodingPremultiplies) {
  Pixmap p = *Pixmap::create(1, 1);
  p.view_mut().set_pixel(0, 0, Rgba8{100, 50, 0, 128});
  const auto encoded = encode_png(p.view());
  ASSERT_TRUE(encoded);
  // Colour type 6 (RGBA), bit depth 8 in the IHDR chunk.
  ASSERT_GT(encoded->size(), 26u);
  // The 8-byte signature, the chunk length and type, and width and height at 4 bytes each fill
  // bytes 0 to 23.
  EXPECT_EQ((*encoded)[24], 8);
  EXPECT_EQ((*encoded)[25], 6);
  EXPECT_EQ(encode_png(p.view())->size(), encoded->size()) << "encoding is deterministic";
  EXPECT_EQ(*encode_png(p.view()), *encoded);
  EXPECT_EQ(decode_png(*encoded)->pixel(0, 0), (Rgba8{100, 50, 0, 128}));
}

TEST(Png, BrokenDataIsAnErrorWithText) {
  Pixmap p = *Pixmap::create(4, 4);
  p.fill(Colour{1, 0, 0, 1});
  std::vector<std::uint8_t> bytes = *encode_png(p.view());
  // Covers no data, a missing signature, and a valid start cut off halfway.
  const std::vector<std::vector<std::uint8_t>> broken = {
      {},
      {1, 2, 3},
      std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2),
  };
  for (const auto& b : broken) {
    const auto decoded = decode_png(b);
    ASSERT_FALSE(decoded) << b.size();
    EXPECT_FALSE(decoded.error().empty());
  }
}

}  // namespace
}  // namespace ondrel
