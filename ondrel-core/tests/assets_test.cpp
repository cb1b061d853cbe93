/*
 * Checks how faceplate pictures are chosen, scaled and cached, and how skins share rasters. Most
 * tests encode solid-coloured PNGs in memory, wrap them in a Layer and read the pixels an
 * EmbeddedRaster returns from faceplate(), so the colour tells which picture was used. One test
 * gets its pictures from thread_store() instead, which outlives it, so it takes its entries out
 * again at the end.
 */
#include "ondrel/core/assets.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "ondrel/core/png.hpp"

namespace ondrel {
namespace {

std::vector<std::uint8_t> solid_png(std::uint32_t w, std::uint32_t h, Colour colour) {
  Pixmap p = *Pixmap::create(w, h);
  p.fill(colour);
  return *encode_png(p.view());
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

void expect_uniform(const Pixmap& p, Rgba8 colour) {
  for (std::uint32_t y = 0; y < p.height(); ++y) {
    for (std::uint32_t x = 0; x < p.width(); ++x) {
      ASSERT_EQ(p.pixel(x, y), colour) << x << "," << y;
    }
  }
}

// Keeps the cache's own order, least recently used first; each entry stores the float's bit
// pattern, so the cast gives back the exact scale.
std::vector<float> cached_scales(const EmbeddedRaster& raster) {
  std::vector<float> scales;
  for (const RasterCacheEntry& e : raster.cache()) {
    scales.push_back(std::bit_cast<float>(e.scale_bits));
  }
  return scales;
}

// A faceplate-sized layer whose three variants are told apart by colour.
struct ThreeScales {
  std::vector<std::uint8_t> one = solid_png(1000, 330, Colour{1, 0, 0, 1});
  std::vector<std::uint8_t> one_half = solid_png(1500, 495, Colour{0, 1, 0, 1});
  std::vector<std::uint8_t> two = solid_png(2000, 660, Colour{0, 0, 1, 1});
  // The variants view the vectors above and the layer views the variants, so these members must
  // stay in this order and the fixture in one place.
  Variant variants[3] = {{1.0f, one}, {1.5f, one_half}, {2.0f, two}};
  Layer layer{LayerSource::Embedded, variants, {1000.0f, 330.0f}};
};

const ThreeScales& three_scales() {
  static const ThreeScales FIXTURE;
  return FIXTURE;
}

TEST(Assets, VariantChoicePrefersTheSmallestScaleThatCovers) {
  struct Case {
    std::vector<float> scales;
    float scale;
    std::optional<std::size_t> chosen;
  };
  const std::vector<float> product = {1.0f, 1.5f, 2.0f};
  // chosen is an index, not a scale: for 2, 1, 1.5 and a wanted 1.25, both 2 and 1.5 cover it, and
  // the smaller one sits at index 2. When none covers, as with 3.0, the largest is taken.
  const Case cases[] = {
      {product, 1.0f, 0},
      {product, 1.25f, 1},
      {product, 1.75f, 2},
      {product, 2.0f, 2},
      {product, 3.0f, 2},
      {product, 0.5f, 0},
      {{2.0f, 1.0f, 1.5f}, 1.25f, 2},
      {{2.0f, 1.0f}, 3.0f, 0},
      {{1.0f, 1.5f, 1.5f}, 1.25f, 1},  // equal scales: the first listed
      {{}, 1.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_variant(c.scales, c.scale), c.chosen) << c.scale;
  }
}

TEST(Assets, InBetweenScaleIsMadeFromTheNextLargerPicture) {
  EmbeddedRaster raster(three_scales().layer, Colour{});
  const Pixmap& p = raster.faceplate(1.25f);
  EXPECT_EQ(p.width(), 1250u);
  EXPECT_EQ(p.height(), 413u);  // 412.5 rounds away from zero
  // Green proves the 1.5 picture was used, and checking to the edges proves that shrinking 495
  // rows to 413 blends in no transparent border.
  expect_uniform(p, Rgba8{0, 255, 0, 255});
}

TEST(Assets, ExactScaleUsesThePictureAsDecoded) {
  EmbeddedRaster raster(three_scales().layer, Colour{});
  const Pixmap& p = raster.faceplate(2.0f);
  EXPECT_EQ(p, *decode_png(three_scales().two));
  EXPECT_EQ(&raster.faceplate(2.0f), &p) << "second call comes from the cache";
}

TEST(Assets, CacheKeepsTheTwoMostRecentlyUsedScales) {
  EmbeddedRaster raster(three_scales().layer, Colour{});
  raster.faceplate(1.0f);
  raster.faceplate(2.0f);
  raster.faceplate(1.5f);
  // 1.0 was the oldest of three and is gone. The hit on 2.0 then makes 1.5 the oldest, so asking
  // for 1.0 drops 1.5.
  EXPECT_EQ(cached_scales(raster), (std::vector<float>{2.0f, 1.5f}));
  raster.faceplate(2.0f);  // a hit moves to the most recent end
  raster.faceplate(1.0f);
  EXPECT_EQ(cached_scales(raster), (std::vector<float>{2.0f, 1.0f}));
  expect_uniform(raster.faceplate(1.0f), Rgba8{255, 0, 0, 255});
}

TEST(Assets, LayerWithoutVariantsIsTheBackgroundColour) {
  const Layer empty{LayerSource::Embedded, {}, {10.0f, 4.0f}};
  EmbeddedRaster raster(empty, Colour::from_rgba8(32, 32, 36));
  const Pixmap& p = raster.faceplate(1.5f);
  EXPECT_EQ(p.width(), 15u);
  EXPECT_EQ(p.height(), 6u);
  expect_uniform(p, Rgba8{32, 32, 36, 255});
}

TEST(AssetsDeathTest, CorruptPictureStopsWithItsScaleAndSource) {
  const std::uint8_t garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  const Variant variants[] = {{1.5f, garbage}};
  const Layer layer{LayerSource::Embedded, variants, {4.0f, 4.0f}};
  // Building the raster succeeds; the bad bytes are found on the first faceplate() call. The
  // message names the picture's own scale, 1.5, not the requested 1.0.
  EmbeddedRaster raster(layer, Colour{});
  EXPECT_DEATH(raster.faceplate(1.0f), "faceplate PNG for scale 1.5 \\(embedded\\) is corrupt: ");
}

TEST(Assets, AssetLayerFallsBackAndFollowsTheStore) {
  // For an Asset layer the bytes are the key under which the store holds the picture, not the
  // picture itself.
  const Variant variants[] = {{1.0f, bytes_of("panel@1")}, {2.0f, bytes_of("panel@2")}};
  const Layer layer{LayerSource::Asset, variants, {4.0f, 2.0f}};
  EmbeddedRaster raster(layer, Colour{0, 0, 0, 1});

  EXPECT_EQ(raster.faceplate(2.0f).pixel(0, 0), (Rgba8{0, 0, 0, 255})) << "nothing stored yet";
  raster.want(2.0f);
  raster.want(1.0f);
  {
    // The braces end the borrow before faceplate() has to read the store again.
    auto store = thread_store().try_borrow();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->take_wanted(), (std::vector<std::string>{"panel@2", "panel@1"}));
    store->insert("panel@1", solid_png(4, 2, Colour{1, 1, 1, 1}));
  }
  // Only the 1x picture exists: scale 2 is made from it, and remade when the 2x one arrives.
  const Pixmap& upscaled = raster.faceplate(2.0f);
  EXPECT_EQ(upscaled.width(), 8u);
  expect_uniform(upscaled, Rgba8{255, 255, 255, 255});
  ASSERT_EQ(raster.cache().size(), 1u);
  EXPECT_TRUE(raster.cache()[0].from_asset);
  {
    auto store = thread_store().try_borrow();
    // want() wasn't called since the list was last taken: faceplate(2.0f) asked for the missing
    // picture itself.
    EXPECT_EQ(store->take_wanted(), (std::vector<std::string>{"panel@2"}));
    store->insert("panel@2", solid_png(8, 4, Colour{0, 0, 1, 1}));
  }
  expect_uniform(raster.faceplate(2.0f), Rgba8{0, 0, 255, 255});
  auto store = thread_store().try_borrow();
  store->remove("panel@1");
  store->remove("panel@2");
  store->take_wanted();
}

TEST(Assets, SkinCacheSharesOneRasterPerSkin) {
  // Both skins hold the same layers, so the cache must tell them apart by something other than
  // their pictures.
  const Layer layers[] = {three_scales().layer, three_scales().layer};
  const Skin first{"first", layers, 270.0f, 6.0f};
  const Skin second{"second", layers, 270.0f, 6.0f};
  SkinCache cache;
  const Shared<SkinRaster> a = cache.get(first);
  EXPECT_TRUE(cache.get(first).same_as(a));
  EXPECT_FALSE(cache.get(second).same_as(a));
  EXPECT_EQ(cache.size(), 2u);
  auto raster = a.try_borrow();
  ASSERT_TRUE(raster);
  EXPECT_EQ(raster->layer_count(), 2u);
  EXPECT_EQ(&raster->skin(), &first);
  EXPECT_FALSE(raster->wanted_scale());
  raster->prefetch(1.5f);
  EXPECT_EQ(raster->wanted_scale(), 1.5f);
}

TEST(AssetsDeathTest, LayerIndexOutsideTheSkinStops) {
  const Layer layers[] = {Layer{LayerSource::Embedded, {}, {4.0f, 4.0f}}};
  const Skin skin{"one", layers, 0.0f, 0.0f};
  SkinRaster raster(skin);
  EXPECT_DEATH(raster.layer(1), "skin layer index out of range");
}

}  // namespace
}  // namespace ondrel
