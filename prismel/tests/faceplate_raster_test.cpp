/*
 * Checks the embedded pictures and the pixmaps made from them. Each PNG is examined twice, by its
 * header bytes and by decoding it, against the layer's size times the variant's scale. The raster
 * is then asked for scales with and without a picture of their own.
 */
#include "prismel/faceplate_raster.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "ondrel/core/png.hpp"
#include "prismel/faceplate.hpp"

namespace prismel::faceplate {
namespace {

// Colour type and bit depth from a PNG's IHDR chunk.
std::pair<int, int> png_format(std::span<const std::uint8_t> png) {
  // After the 8-byte signature, the chunk's length and type, and the width and height, byte 24 is
  // the bit depth and byte 25 the colour type. Data too short gives −1.
  return {png.size() > 25 ? png[25] : -1, png.size() > 24 ? png[24] : -1};
}

TEST(FaceplateRaster, EveryEmbeddedPictureIsRgba8AtItsScaledSize) {
  std::vector<const ondrel::Layer*> layers = {&FACEPLATE};
  for (const ondrel::Skin* skin : {&skins::KNOB, &skins::KNOB_MEDIUM, &skins::KNOB_SMALL, &skins::KEY}) {
    for (const ondrel::Layer& layer : skin->layers) {
      layers.push_back(&layer);
    }
  }
  for (const ondrel::Layer* layer : layers) {
    ASSERT_EQ(layer->variants.size(), 3u);
    for (const ondrel::Variant& variant : layer->variants) {
      EXPECT_EQ(png_format(variant.data), (std::pair<int, int>{6, 8}));
      const auto decoded = ondrel::decode_png(variant.data);
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->width(), std::uint32_t(layer->size.width * variant.scale));
      EXPECT_EQ(decoded->height(), std::uint32_t(layer->size.height * variant.scale));
    }
  }
}

TEST(FaceplateRaster, MediumKnobAtOneAndAHalfIsTheSmallKnobAtTwo) {
  for (std::size_t i = 0; i < skins::KNOB_SMALL.layers.size(); ++i) {
    // Compares addresses, so the two skins must share one picture: 48 × 2 = 96, which is also 64 ×
    // 1.5.
    EXPECT_EQ(skins::KNOB_MEDIUM.layers[i].variants[1].data.data(),
              skins::KNOB_SMALL.layers[i].variants[2].data.data());
  }
}

TEST(FaceplateRaster, ScalesBetweenPicturesAreMadeToSize) {
  const auto raster = faceplate_raster();
  EXPECT_EQ(raster->size(), (ondrel::Size{1000.0f, 330.0f}));
  const ondrel::Pixmap& at_125 = raster->faceplate(1.25f);
  EXPECT_EQ(at_125.width(), 1250u);
  // 330 × 1.25 = 412.5, so the half pixel rounds up.
  EXPECT_EQ(at_125.height(), 413u);
  const ondrel::Pixmap& at_2 = raster->faceplate(2.0f);
  EXPECT_EQ(at_2, *ondrel::decode_png(pictures::FACEPLATE[2].data));
  // The panel is opaque everywhere, also after scaling.
  const ondrel::Pixmap& at_175 = raster->faceplate(1.75f);
  for (std::uint32_t y = 0; y < at_175.height(); y += 7) {
    for (std::uint32_t x = 0; x < at_175.width(); x += 7) {
      ASSERT_EQ(at_175.pixel(x, y).a, 255) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace prismel::faceplate
