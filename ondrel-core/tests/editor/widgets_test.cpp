// Widget geometry checked by sampling pixels where the geometry puts (or must not put) paint,
// not by comparing whole pictures, so the rasteriser's edge coverage does not matter.

#include "ondrel/core/widgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "editor/editor_fixture.hpp"
#include "ondrel/core/telemetry_widgets.hpp"

namespace ondrel {
namespace {

using test::test_editor;

constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// Each instantiation is a plain function, so the WidgetFor table can store its address as the
// expected type. A class derived from T would match too.
template <typename T>
bool is_a(const Widget& w) {
  return dynamic_cast<const T*>(&w) != nullptr;
}

// Also serves as the reference picture for a widget that must leave no paint.
Pixmap blank(std::uint32_t w, std::uint32_t h) { return *Pixmap::create(w, h); }

// The rect is in layout units and goes through the scale, while w and h are the pixmap's size in
// pixels; the caller keeps the scaled rect within them. Each call starts from a blank pixmap, so
// two results can be compared whole even when the same widget drew both.
Pixmap drawn(Widget& widget, const Rect& rect, const ControlState& state, std::uint32_t w, std::uint32_t h,
             float scale = 1.0f) {
  Pixmap p = blank(w, h);
  widget.draw(p.view_mut(), rect, Transform::from_scale(scale, scale), state);
  return p;
}

ControlState with_value(float value, float origin = 0.0f) {
  ControlState s;
  s.value = value;
  s.origin = origin;
  return s;
}

// The pixel at `degrees` clockwise from 12 o'clock and `radius` around (cx, cy).
Rgba8 at_angle(const Pixmap& p, float cx, float cy, float radius, float degrees) {
  // Zero degrees is straight up and y grows downwards, hence sine for x and minus cosine for y.
  // Around (100, 100) with radius 88, 0 degrees gives pixel (100, 12) and 90 degrees gives (188,
  // 100). The casts cut off the fraction, so the point must stay at non-negative coordinates.
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  return p.pixel(std::uint32_t(cx + radius * std::sin(a)), std::uint32_t(cy - radius * std::cos(a)));
}

TEST(KnobGeometry, ValueArcSpansFromOriginToValue) {
  // A 200-unit knob: the arcs run on radius 88 with width 12 (round caps reach 6 units, about
  // 4 degrees, past the ends), so samples 5 degrees inside or outside an end are unambiguous.
  const Knob::Palette palette;
  struct Case {
    float value;
    float origin;
    float accent_from;  // the value arc's span; equal ends: no arc
    float accent_to;
    const char* label;
  };
  // The sweep runs from -135 to 135 degrees, so a value v sits at 270 v - 135: 0.25 gives -67.5
  // and 0.75 gives 67.5. The arc joins that angle to the origin's, in ascending order whichever of
  // the two is larger.
  const Case cases[] = {
      {0.5f, 0.5f, 0.0f, 0.0f, "bipolar at its origin: no arc"},
      {0.25f, 0.5f, -67.5f, 0.0f, "bipolar below the origin: arc from -67.5 to 0"},
      {0.75f, 0.5f, 0.0f, 67.5f, "bipolar above the origin: arc from 0 to 67.5"},
      {1.0f, 0.0f, -135.0f, 135.0f, "unipolar at 1: the whole sweep"},
      {0.0f, 0.0f, 0.0f, 0.0f, "unipolar at 0: no arc"},
      {1.7f, 0.0f, -135.0f, 135.0f, "above 1 draws like 1"},
      {-0.3f, 0.5f, -135.0f, 0.0f, "below 0 draws like 0"},
  };
  for (const Case& c : cases) {
    Knob knob;
    const Pixmap p = drawn(knob, Rect{0, 0, 200, 200}, with_value(c.value, c.origin), 200, 200);
    // The track has ends of its own at -135 and 135, so sampling stops 5 degrees short of them.
    for (float deg = -130.0f; deg <= 130.0f; deg += 1.0f) {
      // Angles within 5 degrees of an arc end are neither inside nor outside and go unchecked,
      // because the round cap may or may not reach them. For the arc from -67.5 to 0, accent is
      // demanded from -62 to -6 and track up to -73 and from 6 on.
      const bool inside = c.accent_to > c.accent_from && deg > c.accent_from + 5.0f && deg < c.accent_to - 5.0f;
      const bool outside = deg < c.accent_from - 5.0f || deg > c.accent_to + 5.0f || c.accent_to == c.accent_from;
      const Rgba8 got = at_angle(p, 100.0f, 100.0f, 88.0f, deg);
      if (inside) {
        ASSERT_EQ(got, palette.accent) << c.label << " at " << deg;
      } else if (outside) {
        ASSERT_EQ(got, palette.track) << c.label << " at " << deg;
      }
    }
  }
}

TEST(KnobGeometry, PointerPointsAtTheValue) {
  const Knob::Palette palette;
  for (float value : {0.0f, 0.1f, 0.5f, 0.8f, 1.0f}) {
    Knob knob;
    const Pixmap p = drawn(knob, Rect{0, 0, 200, 200}, with_value(value), 200, 200);
    // The same mapping as for the arc: 0.1 points to -108 degrees and 0.8 to 81.
    const float theta = value * 270.0f - 135.0f;
    // The pointer runs from radius 18 to 56 with width 9: on it, and 20 degrees aside on the body.
    EXPECT_EQ(at_angle(p, 100, 100, 40, theta), palette.pointer) << value;
    // At radius 40, 20 degrees is about 13.7 units off the pointer's axis, well past its half
    // width of 4.5.
    EXPECT_EQ(at_angle(p, 100, 100, 40, theta + 20.0f), palette.body) << value;
    EXPECT_EQ(at_angle(p, 100, 100, 40, theta - 20.0f), palette.body) << value;
  }
  Knob knob;
  // Value 0.5 puts the pointer at 0 degrees, so the pressed colours are read straight up and 30
  // degrees aside.
  ControlState pressed = with_value(0.5f);
  pressed.pressed = true;
  const Pixmap p = drawn(knob, Rect{0, 0, 200, 200}, pressed, 200, 200);
  EXPECT_EQ(at_angle(p, 100, 100, 40, 0), palette.accent) << "pressed: accent pointer";
  EXPECT_EQ(at_angle(p, 100, 100, 40, 30), palette.body_hot) << "pressed: hot body";
}

TEST(KnobGeometry, ValuesOutsideTheRangeDrawLikeTheirClamp) {
  struct Case {
    float value;
    float clamped;
  };
  // NaN counts as the low end, not the high one. 1e30 is finite but far too large to be used as a
  // position unclamped.
  const Case cases[] = {{1.5f, 1.0f}, {-0.5f, 0.0f}, {QUIET_NAN, 0.0f}, {1e30f, 1.0f}};
  for (const Case& c : cases) {
    // The vector widgets that place or light something by value, built anew for each case.
    std::vector<std::unique_ptr<Widget>> widgets;
    widgets.push_back(std::make_unique<Knob>());
    widgets.push_back(std::make_unique<Fader>());
    widgets.push_back(std::make_unique<Selector>());
    widgets.push_back(std::make_unique<Bat>());
    widgets.push_back(std::make_unique<Lamp>());
    widgets.push_back(std::make_unique<Tab>());
    for (auto& w : widgets) {
      const Rect rect{3, 2, 30, 60};
      // Whole pictures may be compared here because both come from the same widget, rect and
      // rasteriser. One object draws both, so a value remembered from the first draw would show up
      // as a difference too.
      EXPECT_EQ(drawn(*w, rect, with_value(c.value), 40, 70), drawn(*w, rect, with_value(c.clamped), 40, 70))
          << c.value;
    }
  }
}

TEST(KnobGeometry, ArcSegmentsFollowTheDrawnSize) {
  struct Case {
    float radius;
    float scale;
    float span;
    std::size_t points;
    const char* label;
  };
  // Segments are the arc's drawn length in pixels over 3, rounded up and held to 2..512; the path
  // has one point more. Radius 10 over 270 degrees is 47.1 long, giving 16 segments and 17 points.
  // Radius 0.1 would need one and gets 2, and radius 1000 at scale 2 would need 3142 and gets 512.
  const Case cases[] = {
      {10.0f, 1.0f, 270.0f, 17, "ceil(4.712 * 10 / 3) = 16 segments"},
      {10.0f, 2.0f, 270.0f, 33, "twice the scale, twice the segments: 32"},
      {0.1f, 1.0f, 270.0f, 3, "at least 2 segments"},
      {1000.0f, 2.0f, 270.0f, 513, "at most 512 segments"},
      {40.0f, 1.0f, 0.0f, 3, "an empty span still has 2 segments"},
  };
  for (const Case& c : cases) {
    // The span is centred on 12 o'clock, so 270 degrees runs from -135 to 135 as on a knob.
    const Path arc = Knob::arc(50, 50, c.radius, -c.span / 2, c.span / 2, c.scale);
    ASSERT_EQ(arc.vertices().size(), c.points) << c.label;
    // The tolerance grows with the radius, since single-precision error in the position does.
    // Radius 10 should start near x = 42.93.
    EXPECT_NEAR(arc.vertices().front().x, 50 + c.radius * std::sin(-c.span / 2 * std::numbers::pi_v<float> / 180),
                1e-3f * c.radius)
        << c.label;
  }
}

TEST(RoundedRect, RadiusIsLimitedToHalfTheShorterSide) {
  struct Case {
    Rect rect;
    float radius;
    float start_x;  // the outline starts at (x + r, y)
    const char* label;
  };
  // With a 10 x 4 rect a radius of 5 passes the width limit of 5 but is cut to 2 by the height.
  // NaN ends at the same 2, so it gives the roundest corners the rect allows, while a negative
  // radius becomes 0.
  const Case cases[] = {
      {{0, 0, 10, 4}, 1.5f, 1.5f, "within limits"},
      {{0, 0, 10, 4}, 5.0f, 2.0f, "limited to half the height"},
      {{0, 0, 3, 8}, 5.0f, 1.5f, "limited to half the width"},
      {{0, 0, 10, 4}, QUIET_NAN, 2.0f, "NaN takes half the width, then half the height"},
      {{0, 0, 10, 4}, -3.0f, 0.0f, "negative: square corners"},
  };
  for (const Case& c : cases) {
    const Path p = rounded_rect(c.rect, c.radius);
    // An assertion rather than an expectation, because front() and back() on an empty vertex list
    // would be undefined.
    ASSERT_FALSE(p.is_empty()) << c.label;
    EXPECT_EQ(p.vertices().front().x, c.start_x) << c.label;
    EXPECT_EQ(p.vertices().front().y, 0.0f) << c.label;
    EXPECT_EQ(p.vertices().back().verb, Path::Verb::Close) << c.label;
  }
  // A rect without a positive width and height, NaN included, gives an empty path instead of a
  // degenerate outline.
  EXPECT_TRUE(rounded_rect({5, 5, 0, 10}, 2).is_empty());
  EXPECT_TRUE(rounded_rect({5, 5, 10, -1}, 2).is_empty());
  EXPECT_TRUE(rounded_rect({5, 5, QUIET_NAN, 3}, 2).is_empty());
}

TEST(BatGeometry, ThreeStepsShowTheMiddleAsADot) {
  const Bat::Palette palette;
  enum class Look { Dot, Up, Down };
  struct Case {
    std::uint16_t steps;
    float value;
    Look look;
  };
  // With three steps the dot shows strictly between 0.25 and 0.75; both limits already belong to
  // the outer positions. Other step counts have no middle, and 0.5 itself counts as up.
  const Case cases[] = {
      {3, 0.5f, Look::Dot}, {3, 0.74f, Look::Dot},  {3, 0.26f, Look::Dot},
      {3, 0.76f, Look::Up}, {3, 0.25f, Look::Down}, {3, 0.75f, Look::Up},
      {2, 0.5f, Look::Up},  {2, 0.49f, Look::Down}, {0, 0.5f, Look::Up},
  };
  for (const Case& c : cases) {
    Bat bat;
    ControlState s = with_value(c.value);
    s.steps = c.steps;
    // r = 50: base radius 22.5; lever width 11 up or down to 42.5 from the centre; dot radius 8.8.
    const Pixmap p = drawn(bat, Rect{0, 0, 100, 100}, s, 100, 100);
    // Rows 15 and 85 are 35 units from the centre: inside the lever's reach of 42.5 but outside
    // the base radius of 22.5, so the lever's colour there means a lever pointing that way.
    const bool up = p.pixel(50, 15) == palette.lever;
    const bool down = p.pixel(50, 85) == palette.lever;
    // The lever colour at the centre alone does not prove a dot. Rows 38 and 62 are 12 units away,
    // past the dot's 8.8 but on the base, and a lever pointing up or down would cover one of them.
    const bool dot =
        p.pixel(50, 50) == palette.lever && p.pixel(50, 38) == palette.base && p.pixel(50, 62) == palette.base;
    EXPECT_EQ(dot, c.look == Look::Dot) << c.steps << " " << c.value;
    EXPECT_EQ(up, c.look == Look::Up) << c.steps << " " << c.value;
    EXPECT_EQ(down, c.look == Look::Down) << c.steps << " " << c.value;
  }
}

TEST(SelectorGeometry, TickPairsMarkTheSteps) {
  // Rect 40 x 200: cap height 24, travel 176, ticks 2.4 high at y = 12 + 176 (1 - i / d), from
  // the edges to 7.2 units from the centre line.
  const Selector::Palette palette;
  struct Case {
    std::uint16_t steps;
    float value;  // the cap sits between ticks
    std::vector<float> ticks;
  };
  // Here d is steps - 1 but at least 1, so 0 and 1 steps still mark both ends; 5 steps give ticks
  // 44 apart. Value 0.875 puts the cap at 22 .. 46, between the ticks at 12 and 56, so it hides
  // neither.
  const Case cases[] = {
      {0, 0.5f, {12, 188}},
      {1, 0.5f, {12, 188}},
      {2, 0.5f, {12, 188}},
      {5, 0.875f, {12, 56, 100, 144, 188}},
  };
  for (const Case& c : cases) {
    Selector selector;
    ControlState s = with_value(c.value);
    s.steps = c.steps;
    const Pixmap p = drawn(selector, Rect{0, 0, 40, 200}, s, 40, 200);
    // The left ticks span x = 0 .. 12.8 and the right ones 27.2 .. 40, so these columns cross one
    // of each pair.
    for (std::uint32_t column : {6u, 34u}) {
      std::vector<float> centres;
      std::uint32_t run_start = 0;
      bool in_run = false;
      // The loop goes one row past the picture so that a run touching the bottom edge is still
      // closed. The y < 200 test comes first in the condition and keeps pixel() from being asked
      // for row 200.
      for (std::uint32_t y = 0; y <= 200; ++y) {
        const bool tick = y < 200 && p.pixel(column, y) == palette.ticks;
        if (tick && !in_run) {
          run_start = y;
        }
        if (!tick && in_run) {
          // The run covers rows run_start up to but not including y, so the mean of the two is its
          // middle. The tick at 54.8 .. 57.2 fills rows 55 and 56 fully and gives (55 + 57) / 2 =
          // 56.
          centres.push_back(float(run_start + y) / 2.0f);
        }
        in_run = tick;
      }
      ASSERT_EQ(centres.size(), c.ticks.size()) << "steps " << c.steps << " column " << column;
      for (std::size_t i = 0; i < centres.size(); ++i) {
        // Rows only partly covered do not match the tick colour exactly and shorten a run, hence
        // the tolerance of one pixel.
        EXPECT_NEAR(centres[i], c.ticks[i], 1.0f) << "steps " << c.steps << " tick " << i;
      }
    }
  }
}

TEST(FaderGeometry, CapTravelsWithTheValueAndTheFillLiesBelowIt) {
  const Fader::Palette palette;
  for (float value : {0.0f, 0.3f, 1.0f}) {
    Fader fader;
    const Pixmap p = drawn(fader, Rect{0, 0, 40, 200}, with_value(value), 40, 200);
    // g = 24, T = 176: the cap spans yc .. yc + 24 with its indicator on the centre line.
    const float yc = 176.0f * (1.0f - value);
    EXPECT_EQ(p.pixel(20, std::uint32_t(yc + 12)), palette.indicator) << value;
    EXPECT_EQ(p.pixel(3, std::uint32_t(yc + 4)), palette.cap) << value;
    // At value 0 the cap top is at 176 and row 206 would lie below the 200-row picture. At 0.3 it
    // is at 123.2 and the fill is read at row 153.
    if (yc + 30 < 186) {
      EXPECT_EQ(p.pixel(20, std::uint32_t(yc + 30)), palette.accent) << "fill below the cap " << value;
    }
    // At value 1 the cap top is 0, and yc - 6 would be negative before the unsigned conversion.
    if (yc > 20) {
      EXPECT_EQ(p.pixel(20, std::uint32_t(yc - 6)), palette.slot) << "bare slot above the cap " << value;
    }
  }
}

TEST(PushGeometry, NothingAtRest) {
  const Push::Palette palette;
  Push push;
  const Rect rect{2, 2, 30, 20};
  EXPECT_EQ(drawn(push, rect, ControlState{}, 34, 24), blank(34, 24));
  ControlState hovered;
  hovered.hovered = true;
  // The palette holds straight alpha while the pixmap stores premultiplied pixels, so the colour
  // is converted before comparing. (17, 12) is the middle of the rect.
  EXPECT_EQ(
      drawn(push, rect, hovered, 34, 24).pixel(17, 12),
      premultiply(Colour::from_rgba8(palette.hovered.r, palette.hovered.g, palette.hovered.b, palette.hovered.a)));
  // Hovered stays set, so this also checks that pressed takes precedence over it.
  ControlState pressed = hovered;
  pressed.pressed = true;
  EXPECT_EQ(
      drawn(push, rect, pressed, 34, 24).pixel(17, 12),
      premultiply(Colour::from_rgba8(palette.pressed.r, palette.pressed.g, palette.pressed.b, palette.pressed.a)));
}

TEST(LampAndTab, LitFromHalf) {
  const Lamp::Palette lamp_colours;
  // 0.5 itself is already lit.
  for (const auto& [value, lit] : {std::pair{0.49f, false}, std::pair{0.5f, true}, std::pair{1.0f, true}}) {
    Lamp lamp;
    EXPECT_EQ(drawn(lamp, Rect{0, 0, 20, 20}, with_value(value), 20, 20).pixel(10, 10),
              lit ? lamp_colours.on : lamp_colours.off)
        << value;
  }
  const Tab::Palette tab_colours;
  Tab tab;
  ControlState selected = with_value(1.0f);
  // The selected flag and the value are set together here and both left off in the second picture,
  // so the two looks are checked as pairs.
  selected.selected = true;
  // Rect 100 x 20: the lamp is 6 units square at x 89.2 .. 95.2.
  const Pixmap p = drawn(tab, Rect{0, 0, 100, 20}, selected, 100, 20);
  EXPECT_EQ(p.pixel(92, 10), tab_colours.lamp_on);
  EXPECT_EQ(p.pixel(40, 10), tab_colours.background_selected);
  const Pixmap q = drawn(tab, Rect{0, 0, 100, 20}, with_value(0.0f), 100, 20);
  EXPECT_EQ(q.pixel(92, 10), tab_colours.lamp_off);
  EXPECT_EQ(q.pixel(40, 10), tab_colours.background);
}

// The body frame of the test knob skin is told by its colour below the centre, where neither
// the pointer nor the notch reaches.
std::size_t shown_frame(const Pixmap& p) {
  const Rgba8 c = p.pixel(12, 18);
  for (std::size_t frame = 1; frame <= 4; ++frame) {
    // Frames 1 to 4 have red values of about 51, 89, 128 and 166. They are some 38 apart, so a
    // tolerance of 1 absorbs rounding without confusing neighbours.
    const auto red = std::uint8_t(std::lround((0.2f + 0.15f * float(frame - 1)) * 255.0f));
    if (std::abs(int(c.r) - int(red)) <= 1) {
      return frame;
    }
  }
  // Frames count from 1, so 0 means that no body colour was found and matches no expected frame.
  return 0;
}

TEST(SpriteKnobFrames, PhaseChoosesTheBodyFrame) {
  const auto& editor = test_editor();  // knob skin: 5 layers, sweep 270, period 6
  struct Case {
    float value;
    std::size_t frame;
    const char* label;
  };
  // Four body frames share the 6-degree period, 1.5 degrees each. A full value range turns 270
  // degrees, so adding 1.5 / 270 to the value turns the knob by one frame. Theta -0.5 becomes
  // phase 5.5, nearest to the end of the period, which is frame 1 again.
  const Case cases[] = {
      {0.5f, 1, "centre: theta 0, frame 1"},
      {0.5f + 1.5f / 270.0f, 2, "theta 1.5: frame 2"},
      {0.5f - 1.5f / 270.0f, 4, "theta -1.5: phase 4.5, frame 4"},
      {0.5f + 3.0f / 270.0f, 3, "theta 3: frame 3"},
      {0.5f + 0.5f / 270.0f, 1, "theta 0.5: frame 1"},
      {0.5f - 0.5f / 270.0f, 1, "theta -0.5: phase 5.5 wraps to frame 1"},
  };
  for (const Case& c : cases) {
    // A cache for each case keeps a raster prepared by an earlier case from affecting this one.
    SkinCache skins;
    SpriteKnob knob(skins.get(editor.knob.skin));
    const Pixmap p = drawn(knob, Rect{0, 0, 24, 24}, with_value(c.value), 24, 24);
    EXPECT_EQ(shown_frame(p), c.frame) << c.label;
  }
}

// The frame boundaries themselves: no value of a 270-degree sweep turns the knob by exactly
// 0.75 degrees in single precision, so the rule is checked on the rotation.
TEST(SpriteKnobFrames, HalvesGoUp) {
  struct Case {
    float theta;
    std::size_t frame;
  };
  // The frame is the phase over 1.5, rounded with halves up, then wrapped and counted from 1. 0.75
  // / 1.5 = 0.5 goes up to frame 2, and the next float below stays at 1. 5.25 / 1.5 = 3.5 rounds
  // to 4 and wraps to frame 1. Negative angles are first brought into the period: -135 has phase
  // 3, as 135 does, and gives frame 3.
  const Case cases[] = {
      {0.0f, 1},
      {0.75f, 2},
      {std::nextafter(0.75f, 0.0f), 1},
      {2.25f, 3},
      {3.75f, 4},
      {5.25f, 1},
      {std::nextafter(5.25f, 0.0f), 4},
      {-1.5f, 4},
      {-0.75f, 1},
      {135.0f, 3},
      {-135.0f, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SpriteKnob::body_frame(c.theta, 6.0f, 5), c.frame) << c.theta;
  }
}

TEST(SpriteKnobFrames, PointerTurnsAndCentreStaysStraightUp) {
  const auto& editor = test_editor();
  SkinCache skins;
  SpriteKnob knob(skins.get(editor.knob.skin));
  // The test pointer is an orange line, 3 units wide, from the centre up to 3.6 units below the top.
  const Pixmap centre = drawn(knob, Rect{0, 0, 24, 24}, with_value(0.5f), 24, 24);
  // The brightest body frame has a red of about 166, so a value above 200 can only come from the
  // orange pointer.
  EXPECT_GT(centre.pixel(12, 6).r, 200) << "straight up at the centre value";
  // 5/6 of 270 degrees is 225, less 135 gives 90.
  const Pixmap right = drawn(knob, Rect{0, 0, 24, 24}, with_value(5.0f / 6.0f), 24, 24);  // +90 degrees
  EXPECT_GT(right.pixel(17, 12).r, 200) << "a quarter turn clockwise points right";
  EXPECT_LT(right.pixel(12, 6).r, 200) << "and no longer up";
}

TEST(SpriteSwitchLayers, LitExactlyFromHalf) {
  const auto& editor = test_editor();  // key skin: layer 0 dark, layer 1 amber
  struct Case {
    float value;
    bool lit;
  };
  // The float just below 0.5 must still be dark, which rules out any tolerance around the
  // threshold. NaN behaves like 0, and 2 like 1.
  const Case cases[] = {{0.0f, false},      {std::nextafter(0.5f, 0.0f), false},
                        {0.5f, true},       {1.0f, true},
                        {QUIET_NAN, false}, {2.0f, true}};
  for (const Case& c : cases) {
    SkinCache skins;
    SpriteSwitch key(skins.get(editor.key.skin));
    const Pixmap p = drawn(key, Rect{0, 0, 16, 16}, with_value(c.value), 16, 16);
    EXPECT_EQ(p.pixel(8, 8).r > 200, c.lit) << c.value;
  }
}

TEST(SpriteWidgets, PrefetchOnlyWhenTheScaleChanges) {
  const auto& editor = test_editor();
  SkinCache skins;
  Shared<SkinRaster> raster = skins.get(editor.key.skin);
  SpriteSwitch key(raster);
  // Building the widget asks for no scale; the first draw does. Each borrow is a temporary that
  // ends with its statement, so none is held while the widget draws.
  EXPECT_FALSE(raster.try_borrow()->wanted_scale().has_value());
  Pixmap p = blank(40, 40);
  key.draw(p.view_mut(), Rect{0, 0, 16, 16}, Transform::from_scale(2.0f, 2.0f), ControlState{});
  EXPECT_EQ(raster.try_borrow()->wanted_scale(), 2.0f);
  // The translation of 3 must not affect the wanted scale; only the 1.5 on the diagonal counts.
  key.draw(p.view_mut(), Rect{0, 0, 16, 16}, Transform{1.5f, 0, 0, 1.5f, 3, 3}, ControlState{});
  EXPECT_EQ(raster.try_borrow()->wanted_scale(), 1.5f);
}

TEST(WidgetFor, SkinnedKindsGetSpritesAndTheRestVectors) {
  const auto& editor = test_editor();
  SkinCache skins;
  const Skin* knob_skin = &editor.knob.skin;
  struct Case {
    ControlKind kind;
    const Skin* skin;
    bool (*is)(const Widget&);
    const char* label;
  };
  // The kind decides first, then whether a skin is present. One skin serves for all the skinned
  // rows, since only the type of the widget is checked and nothing is drawn.
  const Case cases[] = {
      {ControlKind::of(ControlKind::Tag::Knob), knob_skin, &is_a<SpriteKnob>, "skinned knob"},
      {ControlKind::of(ControlKind::Tag::Knob), nullptr, &is_a<Knob>, "knob"},
      {ControlKind::of(ControlKind::Tag::Selector), knob_skin, &is_a<SpriteFader>, "skinned selector"},
      {ControlKind::of(ControlKind::Tag::Toggle), nullptr, &is_a<Bat>, "toggle"},
      {ControlKind::of(ControlKind::Tag::Toggle), knob_skin, &is_a<SpriteSwitch>, "skinned toggle"},
      {ControlKind::radio(2, "g"), nullptr, &is_a<Lamp>, "radio"},
      {ControlKind::radio(2, "g"), knob_skin, &is_a<SpriteSwitch>, "skinned radio"},
      {ControlKind::tab(1, "g"), knob_skin, &is_a<SpriteTab>, "skinned tab"},
      {ControlKind::of(ControlKind::Tag::Dropdown), knob_skin, &is_a<Field>, "a dropdown ignores its skin"},
      {ControlKind::of(ControlKind::Tag::Action), knob_skin, &is_a<Push>, "an action ignores its skin"},
      {ControlKind::of(ControlKind::Tag::Meter), nullptr, &is_a<Meter>, "meter"},
      {ControlKind::of(ControlKind::Tag::Scope), knob_skin, &is_a<Scope>, "scope"},
      {ControlKind::of(ControlKind::Tag::Canvas), nullptr, &is_a<Blank>, "canvas"},
  };
  for (const Case& c : cases) {
    const Control control{{0, 0, 10, 10}, "c", c.skin, c.kind, 0, {}};
    // The returned widget lives until the end of this statement, long enough for the type check.
    EXPECT_TRUE(c.is(*widget_for(control, skins))) << c.label;
  }
  EXPECT_EQ(skins.size(), 1u) << "every skinned control shares the one raster of its skin";
}

TEST(DrawsDimmed, OnlyAFourLayerFaderSkin) {
  const auto& editor = test_editor();
  SkinCache skins;
  // The layer count alone does not decide: the same skin answers differently in selector mode, and
  // another skin answers false in fader mode.
  EXPECT_TRUE(SpriteFader(skins.get(editor.fader.skin), SpriteFader::Mode::Fader).draws_dimmed());
  EXPECT_FALSE(SpriteFader(skins.get(editor.fader.skin), SpriteFader::Mode::Selector).draws_dimmed());
  EXPECT_FALSE(SpriteFader(skins.get(editor.cap.skin), SpriteFader::Mode::Fader).draws_dimmed());
  EXPECT_FALSE(SpriteKnob(skins.get(editor.knob.skin)).draws_dimmed());
  EXPECT_FALSE(Knob().draws_dimmed());
}

// The compositor fades a dimmed widget to 40 % over what lay under it, byte by byte, unless the
// widget draws its dimmed look itself.
TEST(DimmedWidgets, FadedToFortyPercentUnlessTheyDrawItThemselves) {
  const auto& editor = test_editor();
  // Each call builds a new compositor, whose first frame is a full one, with default states for
  // all controls but one. Two results can thus differ only through that control's state.
  const auto render = [&](ControlId id, ControlState state) {
    Compositor comp = Compositor::with_widgets(editor.layout, editor.widgets());
    std::vector<ControlState> states(editor.controls.size());
    states[id] = state;
    Pixmap target = *Pixmap::create(240, 130);
    auto raster = editor.raster();
    comp.render(target.view_mut(), *raster, states);
    return target;
  };
  // The push area (control 12) draws nothing at rest: what lies under it is the rest state.
  ControlState hovered;
  hovered.hovered = true;
  ControlState dimmed = hovered;
  dimmed.dimmed = true;
  const Pixmap under = render(12, ControlState{});
  const Pixmap full = render(12, hovered);
  const Pixmap faded = render(12, dimmed);
  // If hovering painted nothing, the three pictures could agree without any fading being tested.
  ASSERT_NE(under, full);
  for (std::uint32_t y = 5; y < 55; ++y) {
    for (std::uint32_t x = 5; x < 55; ++x) {
      const Rgba8 u = under.pixel(x, y), d = full.pixel(x, y), f = faded.pixel(x, y);
      const auto blend = [](std::uint8_t saved, std::uint8_t drawn) {
        // The weights 154 and 102 add up to 256, so 102 / 256 is the 40 % and adding 128 rounds to
        // nearest. Saved 100 and drawn 200 give 35928 >> 8 = 140. Equal bytes come back unchanged,
        // so the loop may also cover pixels the control does not paint.
        return std::uint8_t((saved * 154u + drawn * 102u + 128u) >> 8);
      };
      ASSERT_EQ(f, (Rgba8{blend(u.r, d.r), blend(u.g, d.g), blend(u.b, d.b), blend(u.a, d.a)})) << x << "," << y;
    }
  }

  // The four-layer fader skin (control 6) shows its dimmed cap unfaded: exactly what the widget
  // draws over the faceplate.
  ControlState dimmed_fader = with_value(0.4f);
  dimmed_fader.dimmed = true;
  const Pixmap composed = render(6, dimmed_fader);
  auto raster = editor.raster();
  // The widget is drawn straight onto the bare faceplate, without the compositor and so without
  // its fade.
  Pixmap expected = raster->faceplate(1.0f);
  SkinCache skins;
  SpriteFader(skins.get(editor.fader.skin), SpriteFader::Mode::Fader)
      .draw(expected.view_mut(), editor.controls[6].rect, Transform{}, dimmed_fader);
  // The comparison stays within this 16 x 50 window because the composed frame also holds the
  // other controls, which the expected picture lacks.
  for (std::uint32_t y = 62; y < 112; ++y) {
    for (std::uint32_t x = 70; x < 86; ++x) {
      ASSERT_EQ(composed.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
    }
  }
}

TEST(SpriteFaderLayers, FillShowsBelowTheCapOnly) {
  const auto& editor = test_editor();  // track (dark), fill (green), dimmed cap, cap (light)
  SkinCache skins;
  SpriteFader fader(skins.get(editor.fader.skin), SpriteFader::Mode::Fader);
  // Rect 16 x 50: g = 9.6, T = 40.4; value 0.5 puts the cap at 20.2 .. 29.8, centre 25.
  const Pixmap p = drawn(fader, Rect{0, 0, 16, 50}, with_value(0.5f), 16, 50);
  // Rows 40 and 10 lie on either side of the cap, so they tell the fill from the bare track by
  // their green.
  EXPECT_GT(p.pixel(8, 40).g, 150) << "fill below the cap";
  EXPECT_LT(p.pixel(8, 10).g, 100) << "bare track above the cap";
  // Column 2 is inside the cap's rows but away from the centre line, so the pixel shows the cap's
  // own light colour.
  EXPECT_GT(p.pixel(2, 24).r, 180) << "the cap";
  ControlState dimmed = with_value(0.5f);
  // The value is unchanged, so the missing fill and the darker cap come from the dimmed flag
  // alone. The widget chooses other layers here rather than relying on the compositor's fade.
  dimmed.dimmed = true;
  const Pixmap q = drawn(fader, Rect{0, 0, 16, 50}, dimmed, 16, 50);
  EXPECT_LT(q.pixel(8, 40).g, 100) << "dimmed: no fill";
  EXPECT_LT(q.pixel(2, 24).r, 150) << "dimmed: the dimmed cap";
}

}  // namespace
}  // namespace ondrel
