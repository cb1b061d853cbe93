/*
 * Checks the geometry and lookup rules of the layout types: which points a rect contains, how
 * lengths become pixels, which control a point hits, and how tabs, groups and names are resolved.
 * The geometry tests run tables of labelled inputs, while most layout tests query one constant
 * LAYOUT whose overlaps and tab order are arranged to make each rule visible. No test changes
 * shared state, so they do not depend on their order.
 */
#include "ondrel/core/layout.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace ondrel {
namespace {

using Tag = ControlKind::Tag;

// Left and top edges belong to the rect, right and bottom edges do not, so two rects that touch
// never both claim a point. This one covers x from 10 up to but not including 40, and y from 20 up
// to 60. NaN counts as outside.
TEST(Rect, ContainsIsHalfOpen) {
  const Rect r{10, 20, 30, 40};
  struct Case {
    float x, y;
    bool inside;
    const char* label;
  };
  const Case cases[] = {
      {10, 20, true, "top-left corner"},   {10, 30, true, "left edge"},
      {25, 20, true, "top edge"},          {40, 30, false, "right edge"},
      {25, 60, false, "bottom edge"},      {39.999f, 59.999f, true, "just inside bottom-right"},
      {9.999f, 30, false, "left of rect"}, {std::nanf(""), 30, false, "NaN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.contains(c.x, c.y), c.inside) << c.label;
  }
}

// The near edges are floored, the far edges ceiled, and the size is their difference. At 1.25, y
// 98 gives 122.5 and so 122, the bottom 178 gives 222.5 and so 223, which makes the height 101.
// Each edge is clamped to int32 before subtracting, which is why a rect at minus infinity ends up
// with width 0, and the difference is clamped again.
TEST(Rect, ToPhysicalCoversTheRectAndSaturates) {
  constexpr float INF = std::numeric_limits<float>::infinity();
  constexpr std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
  struct Case {
    Rect rect;
    float scale;
    PixelRect expected;
    const char* label;
  };
  const Case cases[] = {
      {{72, 98, 80, 80}, 1.0f, {72, 98, 80, 80}, "whole units at scale 1"},
      {{72, 98, 80, 80}, 1.25f, {90, 122, 100, 101}, "scale 1.25: 122.5 floors, 222.5 ceils"},
      {{0.5f, 0.5f, 1, 1}, 1.0f, {0, 0, 2, 2}, "fractional rect widens to cover"},
      {{-1.5f, 2, 1, 1}, 2.0f, {-3, 4, 2, 2}, "negative origin"},
      {{5, 5, -3, 2}, 1.0f, {5, 5, 0, 2}, "negative width gives 0"},
      {{std::nanf(""), 0, 10, 10}, 1.0f, {0, 0, 0, 10}, "NaN x converts to 0"},
      {{0, 0, INF, 10}, 1.0f, {0, 0, I32_MAX, 10}, "infinite width saturates"},
      {{-INF, 0, 10, 10}, 1.0f, {I32_MIN, 0, 0, 10}, "-inf x saturates low"},
      {{-3e9f, 0, 6e9f, 1}, 1.0f, {I32_MIN, 0, I32_MAX, 1}, "span wider than int32 saturates"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rect.to_physical(c.scale), c.expected) << c.label;
  }
}

// The minimum of 1 also covers negative and NaN lengths, so a raster side computed this way is
// never zero.
TEST(Geom, ScaledSizeRoundsHalvesAwayAndIsAtLeastOne) {
  struct Case {
    float length, scale;
    std::uint32_t expected;
    const char* label;
  };
  const Case cases[] = {
      {330, 1.25f, 413, "412.5 goes to 413"},
      {1000, 1.25f, 1250, "exact"},
      {330, 1.5f, 495, "1.5 variant height"},
      {80, 0.75f, 60, "zoom 0.75"},
      {0.2f, 1.0f, 1, "rounds to 0, at least 1"},
      {-5, 1.0f, 1, "negative gives 1"},
      {std::nanf(""), 1.0f, 1, "NaN gives 1"},
      {1e10f, 1.0f, 4294967295u, "saturates"},
      {2.4999998f, 1.0f, 2, "just below a half rounds down"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled_length(c.length, c.scale), c.expected) << c.label;
  }
  // Each side is scaled on its own: 1000 gives 1250 and 330 gives 412.5, rounded to 413.
  EXPECT_EQ(scaled_size({1000, 330}, 1.25f), (RasterSize{1250, 413}));
}

// A small editor: two overlapping buttons, a scope over a knob, a canvas, and two tabs of a
// page group "tabs" with a control on each page.
constexpr std::array<Layer, 3> PAGES{};
// The position in this array is the group index that ControlPage and tabs() use: "tabs" is 0 and
// "empty" is 1.
constexpr std::array<PageGroup, 2> GROUPS{{
    {"tabs", PAGES, {0, 0, 100, 100}},
    {"empty", {}, {0, 0, 10, 10}},
}};
// The order matters, because later controls win where they overlap. The tabs are listed out of
// page order, with pages 1, 0 and 1 at positions 5 to 7, so that sorting them makes a difference.
constexpr std::array<Control, 9> CONTROLS{{
    {{0, 0, 20, 20}, "low", nullptr, ControlKind::of(Tag::Button), 0, {}},
    {{10, 10, 20, 20}, "high", nullptr, ControlKind::of(Tag::Button), 1, {}},
    {{50, 0, 20, 20}, "knob", nullptr, ControlKind::of(Tag::Knob), 2, {}},
    {{50, 0, 20, 20}, "scope", nullptr, ControlKind::of(Tag::Scope), 3, {}},
    {{80, 0, 10, 10}, "meter", nullptr, ControlKind::of(Tag::Meter), 4, {}},
    {{0, 40, 10, 10}, "second", nullptr, ControlKind::tab(1, "tabs"), 5, {}},
    {{10, 40, 10, 10}, "first", nullptr, ControlKind::tab(0, "tabs"), 6, {}},
    {{20, 40, 10, 10}, "also_second", nullptr, ControlKind::tab(1, "tabs"), 7, {}},
    {{0, 60, 10, 10}, "on_page_1", nullptr, ControlKind::of(Tag::Knob), 8, ControlPage{0, 1}},
}};
constexpr Layout LAYOUT{CONTROLS, GROUPS, {100, 100}};

// The point (15,15) lies in both buttons and goes to the later one, id 1. At (55,5) the scope is
// later than the knob but takes no events, so the search goes on to the knob, id 2.
TEST(Layout, HitTestShown) {
  // Entry i is the page shown in group i. Only group 0 is listed here; "empty" has no entry.
  const std::vector<std::uint16_t> page0{0};
  const std::vector<std::uint16_t> page1{1};
  struct Case {
    float x, y;
    const std::vector<std::uint16_t>* pages;
    std::optional<ControlId> expected;
    const char* label;
  };
  const Case cases[] = {
      {0, 0, &page0, 0, "left/top edge hits"},
      {20, 5, &page0, std::nullopt, "right edge misses"},
      {5, 20, &page0, std::nullopt, "bottom edge misses"},
      {15, 15, &page0, 1, "overlap: later control wins"},
      {55, 5, &page0, 2, "scope over a knob: the knob"},
      {85, 5, &page0, std::nullopt, "only a meter: nothing"},
      {5, 65, &page0, std::nullopt, "control of a hidden page"},
      {5, 65, &page1, 8, "control of the shown page"},
      {99, 99, &page0, std::nullopt, "empty faceplate"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LAYOUT.hit_test_shown(*c.pages, c.x, c.y), c.expected) << c.label;
  }
  // A group beyond the shown-pages list counts as showing page 0.
  EXPECT_EQ(LAYOUT.hit_test_shown({}, 5, 65), std::nullopt);
  // Group 7 has no entry in the one-element list, so it counts as showing page 0, which is this
  // control's page. The 1 in page1 applies to group 0 only.
  const Control page0_of_unknown{{0, 0, 1, 1}, "x", nullptr, ControlKind::of(Tag::Knob), 0, ControlPage{7, 0}};
  EXPECT_TRUE(Layout::is_shown(page0_of_unknown, page1));
}

// Two tabs open page 1, and they must keep their array order: positions 5, 6 and 7 come out as 6,
// 5, 7.
TEST(Layout, TabsSortByPageStably) {
  const std::vector<const Control*> tabs = LAYOUT.tabs(0);
  std::vector<std::string_view> ids;
  for (const Control* c : tabs) {
    ids.push_back(c->id);
  }
  EXPECT_EQ(ids, (std::vector<std::string_view>{"first", "second", "also_second"}));
  EXPECT_TRUE(LAYOUT.tabs(1).empty()) << "group with no tabs";
  EXPECT_TRUE(LAYOUT.tabs(2).empty()) << "group index out of range";
}

TEST(Layout, PageGroupByName) {
  EXPECT_EQ(LAYOUT.page_group("tabs"), 0);
  EXPECT_EQ(LAYOUT.page_group("empty"), 1);
  EXPECT_EQ(LAYOUT.page_group("Tabs"), std::nullopt) << "byte-for-byte comparison";
  EXPECT_EQ(LAYOUT.page_group("missing"), std::nullopt);
}

TEST(Layout, DesignNames) {
  // A radio is named by its group and value, so its id does not appear in the result. The knob and
  // the tab below are named by kind and id.
  const Control radio{{}, "ignored", nullptr, ControlKind::radio(3, "mode"), 0, {}};
  EXPECT_EQ(radio.design_name(), "radio.mode.3");
  EXPECT_EQ(CONTROLS[2].design_name(), "knob.knob");
  EXPECT_EQ(CONTROLS[5].design_name(), "tab.second");
}

// Equal tags are not enough: the page number of a tab and the group name of a radio take part in
// the comparison too.
TEST(Layout, KindsCompareWithTheirPayload) {
  EXPECT_EQ(ControlKind::tab(1, "tabs"), ControlKind::tab(1, "tabs"));
  EXPECT_NE(ControlKind::tab(1, "tabs"), ControlKind::tab(2, "tabs"));
  EXPECT_NE(ControlKind::radio(1, "a"), ControlKind::radio(1, "b"));
  EXPECT_NE(ControlKind::of(Tag::Toggle), ControlKind::of(Tag::Button));
}

TEST(LayoutDeathTest, ControlIdOutOfRangeAborts) {
  // Nine controls have ids 0 to 8, so 9 is the first invalid one. EXPECT_DEATH runs the call in a
  // child process and matches the text against its error output.
  EXPECT_DEATH((void)LAYOUT.control(9), "control id out of range");
}

}  // namespace
}  // namespace ondrel
