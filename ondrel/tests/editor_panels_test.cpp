// The panel basics: replies, placement, the theme, the tooltip and the drop-down field.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "ondrel/dialog.hpp"
#include "ondrel/dropdown.hpp"
#include "ondrel/panel.hpp"
#include "ondrel/theme.hpp"
#include "ondrel/tooltip.hpp"

namespace ondrel {
namespace {

// An inert panel: it draws nothing and ignores input, and has just the rect and opaque area a test
// gives it.
class BoxPanel final : public Panel {
 public:
  explicit BoxPanel(Rect rect, std::optional<Rect> opaque = std::nullopt) : rect_(rect), opaque_(opaque) {}
  Rect rect() const override { return rect_; }
  void draw(PixmapMut, const Transform&) override {}
  Cursor cursor(Point) const override { return Cursor::Arrow; }
  Reply input(const RawEvent&, EditorState&) override { return Reply::nothing(); }
  std::optional<Rect> opaque() const override { return opaque_; }

 private:
  Rect rect_;
  std::optional<Rect> opaque_;
};

// What a reply is, for comparing: its kind's index and, for Damage, its rects.
std::pair<std::size_t, std::vector<Rect>> shape(const Reply& r) {
  const auto* d = std::get_if<reply::Damage>(&r.kind);
  return {r.kind.index(), d != nullptr ? d->rects : std::vector<Rect>{}};
}

// The order must follow the alternatives of Reply's variant, because the test compares these
// values with kind.index().
enum Kind : std::size_t { NOTHING, REDRAW, DAMAGE, CLOSE, PUSH, REPLACE };

// The rect matters only for DAMAGE. Push and replace carry panels of different sizes, 1 x 1 and 2
// x 2, so a test can tell whose panel came through.
Reply make(Kind kind, Rect damage = {1, 2, 3, 4}) {
  switch (kind) {
    case NOTHING:
      return Reply::nothing();
    case REDRAW:
      return Reply::redraw();
    case DAMAGE:
      return Reply::damage({damage});
    case CLOSE:
      return Reply::close();
    case PUSH:
      return Reply::push(std::make_unique<BoxPanel>(Rect{0, 0, 1, 1}));
    case REPLACE:
      return Reply::replace(std::make_unique<BoxPanel>(Rect{0, 0, 2, 2}));
  }
  // Reached only by a value outside the enumerators; each of those returns above.
  return Reply::nothing();
}

TEST(Reply, CombineKeepsTheFirstStackChangeElseTheStrongerRepaint) {
  // Two distinct rects make the order of joined damage visible.
  const Rect a{1, 1, 1, 1};
  const Rect b{2, 2, 2, 2};
  const struct {
    Kind first;
    Kind second;
    Kind result;
    std::vector<Rect> rects;
    const char* why;
  } cases[] = {
      {DAMAGE, DAMAGE, DAMAGE, {a, b}, "damage joins, first rects first"},
      {REDRAW, DAMAGE, REDRAW, {}, "redraw covers damage"},
      {DAMAGE, REDRAW, REDRAW, {}, "either order"},
      {NOTHING, CLOSE, CLOSE, {}, "nothing gives way"},
      {NOTHING, DAMAGE, DAMAGE, {b}, "nothing gives way to damage"},
      {DAMAGE, NOTHING, DAMAGE, {a}, "and damage stays"},
      {REDRAW, NOTHING, REDRAW, {}, "redraw stays"},
      {PUSH, CLOSE, PUSH, {}, "a push is kept and what follows dropped"},
      {PUSH, REDRAW, PUSH, {}, "even a repaint"},
      {CLOSE, PUSH, CLOSE, {}, "the first stack change wins"},
      {REPLACE, DAMAGE, REPLACE, {}, "replace too"},
      {DAMAGE, PUSH, PUSH, {}, "a later stack change beats a repaint"},
      {REDRAW, REPLACE, REPLACE, {}, "and beats a redraw"},
  };
  for (const auto& c : cases) {
    // The first reply gets a and the second b; kinds other than DAMAGE ignore them.
    Reply combined = make(c.first, a).combine(make(c.second, b));
    EXPECT_EQ(shape(combined), (std::pair<std::size_t, std::vector<Rect>>{c.result, c.rects})) << c.why;
  }
  // The panel carried by a kept push is the first one's.
  Reply push = make(PUSH).combine(make(REPLACE));
  // The std::get below throws on another kind, so this has to stop the test first.
  ASSERT_TRUE(std::holds_alternative<reply::Push>(push.kind));
  EXPECT_EQ(std::get<reply::Push>(push.kind).panel->rect(), (Rect{0, 0, 1, 1}));
}

TEST(Dialog, CentredOverKeepsThePopUpInsideTheFaceplate) {
  const Size bounds{1000, 330};
  // The pop-up's centre is put on that of the area, then kept 2 units from the edges. In the first
  // case x is 400 + 100 - 140 = 360 and y is 100 + 15 - 65 = 50. At the bottom right the limits
  // are 1000 - 280 - 2 = 718 and 330 - 130 - 2 = 198. When both edges can't be kept, the top left
  // wins.
  const struct {
    Rect over;
    Size size;
    Rect expected;
    const char* why;
  } cases[] = {
      {{400, 100, 200, 30}, {280, 130}, {360, 50, 280, 130}, "centred"},
      {{401, 100, 200, 31}, {280, 130}, {361, 51, 280, 130}, "halves round away from zero"},
      {{0, 0, 10, 10}, {280, 130}, {2, 2, 280, 130}, "kept 2 units from the top left"},
      {{990, 320, 10, 10}, {280, 130}, {718, 198, 280, 130}, "and from the bottom right"},
      {{400, 100, 200, 30}, {1200, 400}, {2, 2, 1200, 400}, "larger than the bounds: at 2, 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog::centred_over(c.over, c.size, bounds), c.expected) << c.why;
  }
}

TEST(DialogDeathTest, CentredOverRefusesANaNBound) {
  // One NaN is enough: the height is an ordinary number.
  EXPECT_DEATH((void)dialog::centred_over({0, 0, 1, 1}, {1, 1}, {std::numeric_limits<float>::quiet_NaN(), 10}),
               "centred_over needs bounds that are numbers");
}

TEST(Theme, WithSetsTheThreadsThemeAndRestoresItEvenWhenRenderFails) {
  Theme dark = DEFAULT_THEME;
  dark[theme::TEXT] = Rgba8{1, 2, 3, 255};
  EXPECT_EQ(theme::current(), DEFAULT_THEME);
  // The callable's result comes back through with, so the colour seen inside can be checked
  // outside.
  const Rgba8 seen = theme::with(dark, [] { return theme::current()[theme::TEXT]; });
  EXPECT_EQ(seen, (Rgba8{1, 2, 3, 255}));
  EXPECT_EQ(theme::current(), DEFAULT_THEME);

  // This theme differs from the default in one colour, so the check after the exception can tell
  // the two apart.
  Theme outer = DEFAULT_THEME;
  outer[0] = Rgba8{9, 9, 9, 255};
  theme::with(outer, [&] {
    EXPECT_THROW(theme::with(dark, []() -> int { throw std::runtime_error("render failed"); }),
                 std::runtime_error);
    EXPECT_EQ(theme::current(), outer) << "the previous theme comes back, not the default";
  });
  EXPECT_EQ(theme::current(), DEFAULT_THEME);
}

TEST(PanelOverlay, ReportsTheOpaqueAreaOnlyWhenTheViewSaysSo) {
  const SharedPanel panel =
      SharedPanel::make(std::make_unique<BoxPanel>(Rect{10, 10, 50, 40}, Rect{13, 13, 44, 34}));
  // The second argument is what the view derives from its theme: true when the background has an
  // alpha of 255. It has no bearing on the rect.
  EXPECT_EQ(PanelOverlay(panel, true).rect(), (Rect{10, 10, 50, 40}));
  EXPECT_EQ(PanelOverlay(panel, true).opaque(), (Rect{13, 13, 44, 34}));
  EXPECT_EQ(PanelOverlay(panel, false).opaque(), std::nullopt);
}

TEST(PanelOverlayDeathTest, ABorrowedPanelCannotBeDrawn) {
  const SharedPanel panel = SharedPanel::make(std::make_unique<BoxPanel>(Rect{0, 0, 5, 5}));
  // The named handle keeps the first borrow alive until the overlay asks for the second.
  EXPECT_DEATH(
      {
        auto held = panel.try_borrow();
        (void)PanelOverlay(panel, false).rect();
      },
      "a panel is borrowed twice");
}

TEST(Tip, SitsBelowItsControlOrAboveItAtTheBottomEdgeAndStaysInside) {
  const SharedFont& font = shared_font();
  const Size bounds{200, 110};
  const LineMetrics m = font.face->line_metrics(11);
  // Descent is negative, being measured from the baseline up, so subtracting it adds; the 6 is 3
  // units of padding above the text and 3 below.
  const float height = m.ascent - m.descent + 6;

  const Tip middle("Gain  50 %", {80, 20, 40, 40}, bounds, font, 1.0f);
  const float width = middle.rect().width;
  // Padding alone is 6 on each side, so more than 12 means that the text was measured.
  EXPECT_GT(width, 12.0f);
  EXPECT_FLOAT_EQ(middle.rect().height, height);
  EXPECT_FLOAT_EQ(middle.rect().y, 64.0f) << "4 below the control";
  EXPECT_FLOAT_EQ(middle.rect().x, 100 - width / 2) << "centred on the control";
  EXPECT_FLOAT_EQ(middle.origin().x, middle.rect().x + 6);
  EXPECT_FLOAT_EQ(middle.origin().y, 64 + 3 + m.ascent);

  // Below the control the tip would start at 90 + 20 + 4 = 114, past the bounds' height of 110.
  const Tip bottom("Gain  50 %", {80, 90, 40, 20}, bounds, font, 1.0f);
  EXPECT_FLOAT_EQ(bottom.rect().y, 90 - 4 - height) << "no room below: above the control";

  // Centred on x = 5, a box wider than 12 would start left of 0, so it is moved in to 2.
  const Tip left("Gain  50 %", {0, 20, 10, 10}, bounds, font, 1.0f);
  EXPECT_FLOAT_EQ(left.rect().x, 2.0f) << "at the left edge";
  const Tip right("Gain  50 %", {195, 20, 5, 10}, bounds, font, 1.0f);
  EXPECT_FLOAT_EQ(right.rect().x + right.rect().width, 198.0f) << "2 inside the right edge";

  const Tip top_and_bottom("Tall", {0, 0, 200, 110}, bounds, font, 1.0f);
  EXPECT_FLOAT_EQ(top_and_bottom.rect().y, 2.0f) << "no room either side: at the top";
}

TEST(Tip, PaintsItsBoxInTheThemeColours) {
  const SharedFont& font = shared_font();
  Tip tip("x", {20, 0, 20, 10}, {100, 60}, font, 2.0f);
  // 100 x 60 units at a scale of 2 make 200 x 120 pixels.
  Pixmap pixmap = *Pixmap::create(200, 120);
  Theme custom = DEFAULT_THEME;
  custom[theme::BACKGROUND] = Rgba8{0, 0, 255, 255};
  // The tip takes its colours from the thread's current theme, so it has to be drawn inside with.
  theme::with(custom, [&] { tip.draw(pixmap.view_mut(), Transform::from_scale(2, 2)); });
  const Rect box = tip.rect();
  // Just inside the top-left corner's rounding, above the text.
  const auto x = static_cast<std::uint32_t>((box.x + 3) * 2);
  const auto y = static_cast<std::uint32_t>((box.y + 1.5f) * 2);
  EXPECT_EQ(pixmap.pixel(x, y), (Rgba8{0, 0, 255, 255}));
  // Two pixels are one unit left of the box. The box keeps at least 2 units from the edge, 4
  // pixels here, so the unsigned subtraction doesn't wrap.
  EXPECT_EQ(pixmap.pixel(static_cast<std::uint32_t>(box.x * 2) - 2, y), (Rgba8{0, 0, 0, 0})) << "nothing outside";
}

TEST(DropDownField, TheLabelIsClippedBeforeTheChevron) {
  const SharedFont& font = shared_font();
  const Rect rect{0, 0, 60, 16};
  const auto draw = [&](std::vector<std::string_view> labels, float value, std::uint16_t steps) {
    Pixmap pixmap = *Pixmap::create(60, 16);
    DropDownField(std::move(labels), font)
        .draw(pixmap.view_mut(), rect, Transform::identity(), ControlState{value, 0, steps});
    return pixmap;
  };
  // Drawn without labels, this is the reference: what differs from it is label, not background or
  // chevron.
  const Pixmap empty = draw({}, 0, 0);
  // With 2 steps the value 1 picks the second label and 0 the first. The long one would run past x
  // = 60 - 16 = 44, where the chevron's part begins.
  const Pixmap wide = draw({"Short", "WWWWWWWWWWWWWWWW"}, 1, 2);
  const Pixmap narrow = draw({"Short", "WWWWWWWWWWWWWWWW"}, 0, 2);

  const auto differs = [&](const Pixmap& p, std::uint32_t x0, std::uint32_t x1) {
    for (std::uint32_t y = 0; y < 16; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        if (p.pixel(x, y) != empty.pixel(x, y)) {
          return true;
        }
      }
    }
    return false;
  };
  EXPECT_TRUE(differs(wide, 6, 44)) << "the label is drawn";
  EXPECT_FALSE(differs(wide, 44, 60)) << "but never under the chevron (the last min(h, 16) units)";
  EXPECT_TRUE(differs(narrow, 6, 20));
  EXPECT_FALSE(differs(narrow, 40, 60)) << "a short label ends early";
  EXPECT_NE(wide, narrow) << "the value picks the label";

  // There are two steps but one label, so the value 1 asks for index 1, which doesn't exist.
  EXPECT_EQ(draw({"Short"}, 1, 2), empty) << "an index beyond the labels draws none";
  EXPECT_EQ(draw({"Short"}, std::numeric_limits<float>::quiet_NaN(), 2), empty) << "nor does a NaN value";
}

TEST(DropDownField, IsHotInTheHoverColourOverTheBackground) {
  const SharedFont& font = shared_font();
  Pixmap pixmap = *Pixmap::create(60, 16);
  ControlState hovered{};
  hovered.hovered = true;
  // For a channel of 24 the blend is 255 * 18 + 24 * 237 + 127 = 10405, and 10405 / 255 is cut to
  // 40. For the blue of 27 it is 11116, cut to 43.
  DropDownField({}, font).draw(pixmap.view_mut(), {0, 0, 60, 16}, Transform::identity(), hovered);
  // Colour 5 (255, 255, 255, 18) over colour 0 (24, 24, 27): (255 * 18 + c * 237 + 127) / 255.
  EXPECT_EQ(pixmap.pixel(20, 8), (Rgba8{40, 40, 43, 255}));
}

}  // namespace
}  // namespace ondrel
