// The preset browser's layout, rows and labels over an in-memory store; its behaviour with a
// real store and raw events is tested with the framework gallery (tools/gallery/tests).

#include "ondrel/browser.hpp"

#include <gtest/gtest.h>

#include "ondrel/dialog.hpp"
#include "panel_rig.hpp"

namespace ondrel {
namespace {

using testing::PanelRig;
using Strings = std::vector<std::string>;

// The factory presets here share this text. Its name, x, differs from the names expected in the
// lists, which shows that those come from the FactoryPreset itself.
constexpr std::string_view PRESET_TEXT = "name = x\n";

// Gives the place rows as the user reads them, indents included, so one comparison covers order,
// headers and text.
Strings labels(const PresetBrowser& browser) {
  Strings out;
  for (const PlaceRow& row : browser.place_rows()) {
    out.push_back(place_label(row));
  }
  return out;
}

TEST(PresetBrowserRows, PlacesFollowTheFactoryCategoriesAndTheStore) {
  struct Case {
    const char* label;
    std::vector<FactoryPreset> factory;
    std::vector<std::string> folders;
    Strings rows;
    std::optional<std::size_t> selected_row;  // the place row of the selected place
    Strings presets;                          // listed for it
  };
  const std::vector<Case> cases{
      {"no factory presets, empty store: the root is chosen",
       {},
       {},
       {"USER", "   Uncategorised", "   + New Folder"},
       1,
       {}},
      {"categories in order of first appearance, the first chosen",
       {{"Bass", "One", PRESET_TEXT}, {"Pads", "Two", PRESET_TEXT}, {"Bass", "Three", PRESET_TEXT}},
       {"Drafts"},
       {"FACTORY", "   Bass", "   Pads", "USER", "   Uncategorised", "   Drafts", "   + New Folder"},
       1,
       {"One", "Three"}},
  };
  for (const Case& c : cases) {
    PanelRig rig;
    for (const std::string& folder : c.folders) {
      // Indexing the map is enough to create an empty folder.
      rig.memory->folders[folder];
    }
    PresetBrowser browser({10, 10, 380, 180}, *rig.state.presets().store, c.factory, rig.state);
    EXPECT_EQ(labels(browser), c.rows) << c.label;
    ASSERT_TRUE(c.selected_row.has_value());
    // Row 0 is a header in both cases, so the chosen place sits at row 1; a row of another kind
    // would make get_if return null.
    const auto* chosen = std::get_if<place_row::Place>(&browser.place_rows()[*c.selected_row]);
    ASSERT_NE(chosen, nullptr) << c.label;
    EXPECT_EQ(browser.selected_place(), chosen->place) << c.label;
    Strings listed;
    for (const Entry& e : browser.entries()) {
      listed.push_back(e.name);
    }
    // Bass is chosen in the second case, and lists One and Three in their given order although Two
    // stands between them.
    EXPECT_EQ(listed, c.presets) << c.label;
  }
}

// What counts is whether the query is empty, not whether it is blank: a single space already adds
// the place.
TEST(PresetBrowserRows, EntryLabelsNameThePlaceOnlyWhileAQueryIsTyped) {
  struct Case {
    Entry entry;
    std::string_view query;
    std::string label;
  };
  const Case cases[] = {
      {{"Warm", UserPlace{}}, "", "Warm"},
      {{"Warm", UserPlace{}}, "wa", "Warm  \u00b7  User \u00b7 Uncategorised"},
      {{"Warm", UserPlace{"Pads"}}, " ", "Warm  \u00b7  User \u00b7 Pads"},  // blank, yet a query
      {{"Glass", FactoryPlace{"Pads"}}, "a", "Glass  \u00b7  Factory \u00b7 Pads"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_label(c.entry, c.query), c.label);
  }
}

TEST(PresetBrowserLayout, TheProductFaceplateGeometry) {
  const Rect rect = dialog::faceplate_panel_rect({1000, 330});
  EXPECT_EQ(rect, (Rect{240, 8, 520, 314}));
  // The two lists tile the rect with gaps of 4: 240 + 4 = 244, 244 + 170 + 4 = 418, and 418 + 338
  // = 756 stops 4 short of the right edge at 760.
  const BrowserGeometry g(rect);
  EXPECT_EQ(g.column, 170.0f);
  EXPECT_EQ(g.places, (Rect{244, 35, 170, 258}));
  EXPECT_EQ(g.presets, (Rect{418, 35, 338, 258}));
  EXPECT_EQ(g.search, (Rect{245, 13, 484, 18}));
  EXPECT_EQ(g.close_box, (Rect{737, 13, 18, 18}));
  EXPECT_EQ(BrowserGeometry({0, 0, 200, 100}).column, 100.0f) << "never narrower than 100";
}

TEST(PresetBrowserLayout, FooterButtonsShrinkTogetherAndStayRightAligned) {
  PanelRig rig;
  const auto buttons = [&](const Rect& rect) {
    // Built straight from a rect and not opened in the view, so that only the geometry is in play.
    PresetBrowser browser(rect, *rig.state.presets().store, {}, rig.state);
    std::vector<Rect> out;
    for (std::size_t i = 0; i < browser.footer_labels().size(); ++i) {
      out.push_back(browser.footer_button(i));
    }
    return out;
  };
  const std::vector<Rect> wide = buttons({10, 10, 380, 180});
  const std::vector<Rect> narrow = buttons({10, 10, 120, 180});
  ASSERT_EQ(wide.size(), 4u) << "Random, Init, Save, Save As… without an import/export service";
  // Natural size: the last button ends 4 units before the right edge less one.
  EXPECT_NEAR(wide.back().x + wide.back().width, 10 + 380 - 1 - 4, 1.0f);
  // The factor is measured on the last button and then demanded of the others, within one unit.
  // The trailing gap of 4 shrinks by it too, while the height of 20 and the offset of 25 from the
  // bottom stay.
  const float g = narrow.back().width / wide.back().width;
  EXPECT_LT(g, 1.0f);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    EXPECT_NEAR(narrow[i].width, g * wide[i].width, 1.0f) << "one factor for all, button " << i;
    EXPECT_EQ(narrow[i].y, 10 + 180 - 25);
    EXPECT_EQ(narrow[i].height, 20);
    if (i > 0) {
      EXPECT_LE(narrow[i - 1].x + narrow[i - 1].width, narrow[i].x) << "no overlap";
    }
  }
  EXPECT_GE(narrow.front().x, 10 + 3) << "inside the browser";
  EXPECT_NEAR(narrow.back().x + narrow.back().width, 10 + 120 - 1 - 4 * g, 1.0f);
}

}  // namespace
}  // namespace ondrel
