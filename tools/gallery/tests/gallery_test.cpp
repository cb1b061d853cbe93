// The gallery product and the preset field, driven through the editor view with raw events.

#include "ondrel/gallery/gallery.hpp"

#include <gtest/gtest.h>

#include <set>

#include "ondrel/gallery/driver.hpp"
#include "scratch_home.hpp"

namespace ondrel::gallery {
namespace {

using testing::ScratchHome;

// Whether any pixel of `rect` (logical, zoom 1) differs between two frames.
bool differs(const Pixmap& a, const Pixmap& b, const Rect& rect) {
  for (auto y = static_cast<std::uint32_t>(rect.y); y < static_cast<std::uint32_t>(rect.y + rect.height); ++y) {
    for (auto x = static_cast<std::uint32_t>(rect.x); x < static_cast<std::uint32_t>(rect.x + rect.width); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) {
        return true;
      }
    }
  }
  return false;
}

TEST(Gallery, HasOneControlOfEveryKindAndTwoFactoryCategories) {
  std::set<ControlKind::Tag> kinds;
  for (const ondrel::Control& c : layout().controls) {
    kinds.insert(c.kind.tag);
  }
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(ControlKind::Tag::Tab) + 1) << "every kind is on the faceplate";
  std::set<std::string_view> categories;
  for (const FactoryPreset& p : factory_presets()) {
    categories.insert(p.category);
    EXPECT_TRUE(Preset::parse(p.text).ok()) << p.name;
  }
  EXPECT_EQ(categories.size(), 2u);
}

TEST(PresetField, FollowsTheSessionNameModifiedMarkAndFlash) {
  ScratchHome home;
  Driver d(home.path);
  const Rect field = layout().control(PRESET).rect;
  const Pixmap init = d.render();

  ASSERT_TRUE(d.state().presets().write_user_preset("Warm", std::nullopt).ok());
  d.tick();
  const Pixmap named = d.render();
  EXPECT_TRUE(differs(init, named, field)) << "the name replaces Init";

  // An edit through the knob marks the preset modified: only the right end of the text changes.
  d.press(centre(KNOB));
  d.move({centre(KNOB).x, centre(KNOB).y - 20});
  d.release({centre(KNOB).x, centre(KNOB).y - 20});
  d.tick();
  ASSERT_TRUE(d.state().presets().modified);
  const Pixmap modified = d.render();
  const float half = field.width / 2;
  EXPECT_TRUE(differs(named, modified, {field.x + half, field.y, half, field.height})) << "the mark appears";
  EXPECT_FALSE(differs(named, modified, {field.x, field.y, half - 30, field.height})) << "the name stays put";

  d.state().presets().flash_preset("Saved \u201cWarm\u201d");
  d.tick();
  const Pixmap flashed = d.render();
  EXPECT_TRUE(differs(modified, flashed, field)) << "a flash takes the name's place";
  d.wait(FLASH_MS + 100);
  EXPECT_FALSE(d.state().presets().flash.has_value());
  EXPECT_FALSE(differs(modified, d.render(), field)) << "and gives it back when it expires";
}

}  // namespace
}  // namespace ondrel::gallery
