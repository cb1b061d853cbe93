// The drop-down menu, opened from its control with raw events through the editor view.

#include <gtest/gtest.h>

#include "ondrel/list.hpp"
#include "panel_rig.hpp"

namespace ondrel {
namespace {

using namespace testing;

// The heights follow 18 units a row plus 6 in all: 150 for eight rows, 114 for six and 42 for two.
// A gap of 2 separates control and menu, so the menu of MENU_TOP, which ends at 20 + 16 = 36,
// opens at 38, and six rows above MENU_LOW start at 130 - 2 - 114 = 14.
TEST(DropDownMenu, OpensBelowOrAboveAndStaysInsideTheFaceplate) {
  const struct {
    ControlId control;
    float x;      // NaN: not checked
    float right;  // NaN: not checked
    float top;
    float height;
    const char* why;
  } cases[] = {
      {MENU_TOP, 20, 100, 38, 150, "room below: all eight rows under the control, as wide as it"},
      {MENU_LOW, 120, 180, 14, 114, "two rows fit below, more above: six rows above"},
      {MENU_LOW_TWO, 200, NAN, 148, 42, "two labels fit below: it stays below"},
      {MENU_RIGHT, NAN, 398, 38, 150, "at the right edge: its right side 2 units inside"},
      {MENU_LEFT, 2, NAN, 78, 114, "at x = 0: moved to x = 2"},
      {MENU_TALL, 170, NAN, 142, 42, "few rows fit below but fewer above: below, cut to two rows"},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case, so that no menu left open by the case before can receive the
    // click.
    PanelRig rig;
    rig.click(c.control);
    List* menu = rig.top<List>();
    ASSERT_NE(menu, nullptr) << c.why;
    const Rect r = menu->rect();
    // NaN compares unequal even to itself, so an unchecked edge has to be skipped here; comparing
    // against it would fail.
    if (!std::isnan(c.x)) {
      EXPECT_EQ(r.x, c.x) << c.why;
    }
    if (!std::isnan(c.right)) {
      EXPECT_FLOAT_EQ(r.x + r.width, c.right) << c.why;
    }
    EXPECT_EQ(r.y, c.top) << c.why;
    EXPECT_EQ(r.height, c.height) << c.why;
  }
}

TEST(DropDownMenu, ShowsTheLabelsWithTheCurrentOneSelectedAndCentred) {
  PanelRig rig;
  rig.click(MENU_LOW);
  List* menu = rig.top<List>();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->items(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_EQ(menu->selected(), 3u);
  // With 18-unit rows, row 3 has its centre at 3 * 18 + 9 = 63 and the six visible rows have
  // theirs at 54, hence a scroll of 63 - 54 = 9.
  EXPECT_EQ(menu->scroll(), 9.0f) << "row 3 of six visible rows, as near the middle as it goes";

  PanelRig flag;
  flag.click(MENU_FLAG);
  ASSERT_NE(flag.top<List>(), nullptr);
  EXPECT_EQ(flag.top<List>()->items(), (std::vector<std::string>{"Off", "On"}));
  EXPECT_EQ(flag.top<List>()->selected(), 0u);
}

TEST(DropDownMenu, TheSelectedRowIsDrawnHighlighted) {
  PanelRig rig;
  rig.click(MENU_TOP);
  List* menu = rig.top<List>();
  ASSERT_NE(menu, nullptr);
  const auto [w, h] = rig.view->frame_size();
  Pixmap frame = *Pixmap::create(w, h);
  rig.view->render(rig.state, frame.view_mut());
  // Takes the row's rectangle directly as frame pixels, which holds only while the frame has one
  // pixel per faceplate unit.
  const auto pixel = [&](std::size_t row) {
    const Rect r = menu->row_rect(row);
    const auto x = static_cast<std::uint32_t>(r.x + r.width - 4);
    const auto y = static_cast<std::uint32_t>(r.y + r.height / 2);
    return frame.view().pixel(x, y);
  };
  const Rgba8 selected = pixel(3);
  const Rgba8 other = pixel(4);
  EXPECT_GT(selected.r, selected.g + 40) << "the emphasis colour fills the selected row";
  EXPECT_LT(other.r, other.g + 10) << "the next row has the plain background";
}

TEST(DropDownMenu, EachChoiceIsOneUndoableEditAndClosesTheMenu) {
  PanelRig rig;
  rig.click(MENU_TOP);
  List* menu = rig.top<List>();
  ASSERT_NE(menu, nullptr);
  // Copied before the click, because choosing a row closes the menu that `menu` points to.
  const Rect row = menu->row_rect(5);
  rig.click({row.x + 10, row.y + 9});
  EXPECT_EQ(rig.state.model().value(EIGHT), 5.0f);
  EXPECT_EQ(rig.view->panel_count(), 0u);
  EXPECT_TRUE(rig.state.undo());
  EXPECT_EQ(rig.state.model().value(EIGHT), 3.0f);
  EXPECT_FALSE(rig.state.undo()) << "the choice was a single step";

  // From the keyboard: down one row from the current value, then Enter.
  rig.click(MENU_TOP);
  // The undo above put the value back to 3, so the menu opens on row 3 and one step down gives 4.
  rig.key(Key::Code::ArrowDown);
  rig.key(Key::Code::Enter);
  EXPECT_EQ(rig.state.model().value(EIGHT), 4.0f);
  EXPECT_EQ(rig.view->panel_count(), 0u);

  // Escape closes it without a change.
  rig.click(MENU_TOP);
  // Moves only the menu's selection; the parameter keeps its 4 because Enter never follows.
  rig.key(Key::Code::ArrowDown);
  rig.key(Key::Code::Escape);
  EXPECT_EQ(rig.view->panel_count(), 0u);
  EXPECT_EQ(rig.state.model().value(EIGHT), 4.0f);
}

}  // namespace
}  // namespace ondrel
