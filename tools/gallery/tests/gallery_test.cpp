// The gallery product and the preset field, driven through the editor view with raw events.

#include "ondrel/gallery/gallery.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "ondrel/core/png.hpp"
#include "ondrel/gallery/driver.hpp"
#include "ondrel/gallery/gallery_tool.hpp"
#include "ondrel/gallery/scenes.hpp"
#include "scratch_home.hpp"

namespace ondrel::gallery {
namespace {

using testing::ScratchHome;

// Whether any pixel of `rect` (logical, zoom 1) differs between two frames.
bool differs(const Pixmap& a, const Pixmap& b, const Rect& rect) {
  // Edges are truncated to whole pixels and the far edge is excluded: x 10.5 with width 4 covers
  // columns 10 to 13. The rect must not reach below zero, since the cast to unsigned is undefined
  // there, and an empty rect counts as equal.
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
  // Tab + 1 equals the number of kinds only while Tab is the last enumerator and the values run
  // from 0 without gaps.
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(ControlKind::Tag::Tab) + 1) << "every kind is on the faceplate";
  std::set<std::string_view> categories;
  for (const FactoryPreset& p : factory_presets()) {
    categories.insert(p.category);
    EXPECT_TRUE(Preset::parse(p.text).ok()) << p.name;
  }
  EXPECT_EQ(categories.size(), 2u);
}

// Each frame is compared with an earlier one, so the order of the steps matters; tick() runs
// between a session change and the render that should show it.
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
  // Releasing where the move ended adds no further travel to the drag.
  d.release({centre(KNOB).x, centre(KNOB).y - 20});
  d.tick();
  ASSERT_TRUE(d.state().presets().modified);
  const Pixmap modified = d.render();
  const float half = field.width / 2;
  EXPECT_TRUE(differs(named, modified, {field.x + half, field.y, half, field.height})) << "the mark appears";
  // The strip stops 30 short of the middle, leaving a gap neither check looks at: with a field 200
  // wide, the left check covers 0 to 70 and the right one 100 to 200.
  EXPECT_FALSE(differs(named, modified, {field.x, field.y, half - 30, field.height})) << "the name stays put";

  d.state().presets().flash_preset("Saved \u201cWarm\u201d");
  d.tick();
  const Pixmap flashed = d.render();
  EXPECT_TRUE(differs(modified, flashed, field)) << "a flash takes the name's place";
  d.wait(FLASH_MS + 100);
  EXPECT_FALSE(d.state().presets().flash.has_value());
  EXPECT_FALSE(differs(modified, d.render(), field)) << "and gives it back when it expires";
}

TEST(GalleryScenes, EveryPanelSceneOpensItsPanel) {
  const std::map<std::string_view, std::size_t> panels{
      {"none", 0},    {"browser", 1}, {"search", 1}, {"row-menu", 2}, {"text-field", 2},
      {"confirm", 2}, {"message", 1}, {"drag", 1},   {"save-as", 1},  {"menu", 1},
  };
  // Together with at() below, which throws for a scene missing from the table, this also catches a
  // table entry whose scene is gone.
  EXPECT_EQ(scenes().size(), panels.size());
  for (const Scene& scene : scenes()) {
    // A new folder and driver per scene keep files and open panels from carrying over. The driver
    // is declared second, so it is destroyed before its folder is removed.
    ScratchHome home;
    Driver d(home.path);
    ASSERT_EQ(seed_examples(d), std::nullopt);
    EXPECT_EQ(scene.open(d), std::nullopt) << scene.name;
    EXPECT_EQ(d.view().panel_count(), panels.at(scene.name)) << scene.name;
  }
}

TEST(GalleryTool, WritesThePictureAtTheZoomAndRefusesUnknownPanels) {
  ScratchHome home;
  const std::string png = (home.path / "browser.png").string();
  const auto run = [](std::vector<std::string> args, std::string& err) {
    // The views point into args, which is held by value and outlives the call.
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out, errors;
    const int code = run_gallery_tool(views, out, errors);
    err = errors.str();
    return code;
  };
  std::string err;
  ASSERT_EQ(run({png, "--panel", "browser", "--zoom", "2", "--home", (home.path / "h").string()}, err), 0) << err;
  std::ifstream file(png, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto picture = decode_png(bytes);
  ASSERT_TRUE(picture.ok());
  // At zoom 2 this means a logical size of 560 by 340.
  EXPECT_EQ(picture->width(), 1120u);
  EXPECT_EQ(picture->height(), 680u);
  EXPECT_TRUE(std::filesystem::exists(store_root(home.path / "h") / "Pads" / "Warm Pad.preset"))
      << "--home keeps them";

  EXPECT_EQ(run({png, "--panel", "nonsense"}, err), 1);
  // Comparing the whole text also proves that nothing else was written to the error stream.
  EXPECT_EQ(err, "ondrel-gallery: unknown panel \"nonsense\" (see --help)\n");
}

}  // namespace
}  // namespace ondrel::gallery
