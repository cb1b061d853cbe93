#include "prismel/faceplate.hpp"

#include <gtest/gtest.h>

namespace prismel::faceplate {
namespace {

TEST(Faceplate, ControlIdsEqualPositions) {
  for (std::size_t i = 0; i < CONTROLS.size(); ++i) {
    EXPECT_EQ(CONTROLS[i].control_id, i) << CONTROLS[i].id;
  }
  EXPECT_EQ(CONTROLS[0].design_name(), "knob.mix");
  EXPECT_EQ(CONTROLS[1].design_name(), "button.mono");
}

TEST(Faceplate, HitTesting) {
  struct Case {
    float x, y;
    std::optional<ondrel::ControlId> expected;
  };
  const Case cases[] = {
      {500, 100, DISPLAY_CONTROL},  // the display is a canvas and takes pointer events
      {72, 98, 0},                  // top-left corner of mix
      {152, 120, std::nullopt},     // right edge of mix
      {62, 258, 1},                 // mono key
      {10, 10, std::nullopt},       // bare faceplate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LAYOUT.hit_test_shown({}, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST(Faceplate, SkinsHaveThreeScalesAndMatchingSizes) {
  for (const ondrel::Skin* skin : {&skins::KNOB, &skins::KNOB_MEDIUM, &skins::KNOB_SMALL, &skins::KEY}) {
    for (const ondrel::Layer& layer : skin->layers) {
      ASSERT_EQ(layer.variants.size(), 3u) << skin->name;
      EXPECT_EQ(layer.variants[0].scale, 1.0f);
      EXPECT_EQ(layer.variants[1].scale, 1.5f);
      EXPECT_EQ(layer.variants[2].scale, 2.0f);
    }
  }
  EXPECT_EQ(skins::KEY.frame_count(), 2u);
  EXPECT_EQ(skins::KNOB_SMALL.layers[0].size, (ondrel::Size{48, 48}));
  // Every control drawn from a skin has the skin's size, so sprites copy 1:1.
  for (const ondrel::Control& c : CONTROLS) {
    if (c.skin != nullptr) {
      EXPECT_EQ(c.skin->layers[0].size, (ondrel::Size{c.rect.width, c.rect.height})) << c.id;
    }
  }
}

}  // namespace
}  // namespace prismel::faceplate
