// The list panel on the editor view's stack, driven with raw events.

#include <gtest/gtest.h>

#include "ondrel/list.hpp"
#include "panel_rig.hpp"

namespace ondrel {
namespace {

using namespace testing;

std::vector<std::string> rows(std::size_t n) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < n; ++i) {
    items.push_back("Row " + std::to_string(i));
  }
  return items;
}

// A list at (100, 20), 150 high, on the view's stack; records the rows its action receives.
struct ListRig {
  // The view takes ownership of the panel, so list is a borrowed pointer, taken before the move.
  // The action captures this, so a rig must stay where it was built.
  explicit ListRig(std::size_t n) {
    auto made = std::make_unique<List>(
        Rect{100, 20, 120, 150}, rows(n),
        [this](std::size_t row, EditorState&) {
          chosen.push_back(row);
          return Reply::redraw();
        },
        shared_font());
    list = made.get();
    rig.view->open_panel(rig.state, std::move(made));
  }
  // Rows are 18 high, so 9 down is the middle of the row.
  Point on_row(std::size_t row) const {
    const Rect r = list->row_rect(row);
    return {r.x + 20, r.y + 9};
  }

  PanelRig rig;
  List* list = nullptr;
  std::vector<std::size_t> chosen;
};

TEST(List, ScrollGeometry) {
  ListRig few(3);
  EXPECT_FALSE(few.list->scrollable());
  EXPECT_EQ(few.list->row_rect(0).width, 118.0f) << "no scroll bar: rows use the full width";
  few.rig.wheel(few.on_row(1), -2);
  EXPECT_EQ(few.list->scroll(), 0.0f) << "the wheel does nothing";

  // 20 rows of 18 make 360 of content in a view of 144, which leaves 216 to scroll. The thumb
  // takes 56 of the 140 track, so it can travel 84.
  ListRig many(20);
  EXPECT_TRUE(many.list->scrollable());
  EXPECT_EQ(many.list->max_scroll(), 216.0f);
  EXPECT_EQ(many.list->row_rect(0).width, 110.0f) << "the bar takes the right-hand side";
  EXPECT_EQ(many.list->thumb_rect(), (Rect{212, 25, 5, 56})) << "140 * 144 / 360 long, at the top";
  // A wheel unit is one row of 18, and negative values scroll down.
  many.rig.wheel(many.on_row(1), -2);
  EXPECT_EQ(many.list->scroll(), 36.0f);
  many.rig.wheel({150, 60}, -100);
  EXPECT_EQ(many.list->scroll(), 216.0f) << "clamped at the end";
  EXPECT_EQ(many.list->thumb_rect().y, 25.0f + 84.0f) << "the thumb at the bottom of the track";
}

TEST(List, KeysMoveTheSelectionAndScrollItIntoView) {
  ListRig many(20);
  // The steps share one list, so each starts from the state the last one left. Row 8 ends at 162,
  // and 162 - 144 gives scroll 18; row 7 is then already in view, so the scroll stays. Paging up
  // from 19 lands on 11, above the view, so its top, 11 * 18 = 198, becomes the scroll.
  const struct {
    Key::Code key;
    std::size_t selected;
    float scroll;
  } steps[] = {
      {Key::Code::ArrowDown, 0, 0},  // without a selection: the first row
      {Key::Code::PageDown, 8, 18},  // eight rows a page; row 8 scrolled just into view
      {Key::Code::ArrowUp, 7, 18},  {Key::Code::End, 19, 216},  {Key::Code::PageUp, 11, 198},
      {Key::Code::Home, 0, 0},      {Key::Code::ArrowUp, 0, 0},
  };
  for (const auto& s : steps) {
    many.rig.key(s.key);
    EXPECT_EQ(many.list->selected(), s.selected) << static_cast<int>(s.key);
    EXPECT_EQ(many.list->scroll(), s.scroll) << static_cast<int>(s.key);
  }
  many.rig.key(Key::Code::Enter);
  EXPECT_EQ(many.chosen, std::vector<std::size_t>{0});
  many.rig.key(Key::character(U'x'));
  EXPECT_EQ(many.list->selected(), 0u) << "other keys change nothing";
}

TEST(List, AChoiceNeedsPressAndReleaseOnTheSameRow) {
  ListRig rig(5);
  rig.rig.press(rig.on_row(1));
  rig.rig.release(rig.on_row(2));
  EXPECT_EQ(rig.list->selected(), 1u) << "the pressed row is selected";
  EXPECT_TRUE(rig.chosen.empty()) << "released on another row: no choice";
  rig.rig.press(rig.on_row(3));
  rig.rig.release(rig.on_row(3));
  EXPECT_EQ(rig.chosen, std::vector<std::size_t>{3});
  // Five rows fill 90 of the list's 150, so this point is where a sixth row would be, and a click
  // there must add no choice.
  rig.rig.press({rig.on_row(4).x, rig.on_row(4).y + 18});  // below the last row, inside the list
  rig.rig.release({rig.on_row(4).x, rig.on_row(4).y + 18});
  EXPECT_EQ(rig.chosen, std::vector<std::size_t>{3});
}

TEST(List, HoverDamagesOnlyTheRowsThatChange) {
  // Calls input directly on a list that never joins the view, because the test needs the Reply
  // itself.
  PanelRig rig;
  std::vector<Rect> damaged;
  auto list = std::make_unique<List>(
      Rect{100, 20, 120, 150}, rows(5), [](std::size_t, EditorState&) { return Reply::nothing(); }, shared_font());
  List& l = *list;
  EditorState& state = rig.state;
  const auto move = [&](Point p) {
    const Reply reply = l.input(RawEvent{raw::Move{{}, p}, 0}, state);
    const auto* d = std::get_if<reply::Damage>(&reply.kind);
    return d == nullptr ? std::vector<Rect>{} : d->rects;
  };
  EXPECT_EQ(move({120, 30}), (std::vector<Rect>{l.row_rect(0)}));
  EXPECT_TRUE(move({150, 35}).empty()) << "within the same row";
  // The row left behind is damaged too, or its highlight would stay on screen.
  EXPECT_EQ(move({150, 45}), (std::vector<Rect>{l.row_rect(0), l.row_rect(1)}));
  EXPECT_EQ(l.hovered(), 1u);
}

TEST(List, TheThumbDragsAndTheTrackPages) {
  ListRig many(20);
  const Rect thumb = many.list->thumb_rect();
  many.rig.press({thumb.x + 2, thumb.y + 5});
  many.rig.move({thumb.x + 2, thumb.y + 5 + 42});
  EXPECT_EQ(many.list->scroll(), 108.0f) << "42 of 84 units of travel: half the range";
  many.rig.release({thumb.x + 2, thumb.y + 47});
  EXPECT_TRUE(many.chosen.empty());

  // Read again because the drag moved it: at scroll 108 the thumb spans 67 to 123, so the press at
  // 133 lands on the track.
  const Rect moved = many.list->thumb_rect();
  many.rig.press({moved.x + 2, moved.y + moved.height + 10});  // on the track below the thumb
  EXPECT_EQ(many.list->scroll(), 216.0f) << "a page of 126 down, clamped";
  // Paging happens on the press, with no release needed. A page is the view less one row, 144 - 18
  // = 126, so 216 goes back to 90.
  many.rig.press({moved.x + 2, 30});  // above the thumb
  EXPECT_EQ(many.list->scroll(), 90.0f);
}

}  // namespace
}  // namespace ondrel
