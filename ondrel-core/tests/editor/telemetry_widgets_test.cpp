/*
 * Draws level meters and sample scopes into small off-screen pixmaps and checks the pixels they
 * leave. The meter tests go through draw_meter and compare single segments with expected_segment,
 * which works out the colour a second time from the style. The scope tests go through draw_scope
 * and mostly ask traced_rows which pixel rows of a column the trace covers. Both helpers build a
 * new widget and pixmap on each call, so no test depends on another or on their order.
 */
#include "ondrel/core/telemetry_widgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ondrel {
namespace {

constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A meter of 27 segments 2 dB apart (-48 .. +6 dB) in a rect sized so that each segment is 5
// units tall with the 1-unit gap: rect height 27 * 5 + 26 = 161, columns 10 wide.
constexpr Rect METER_RECT{0, 0, 21, 161};

struct MeterPicture {
  Pixmap pixels;

  // Segment i (0 at the bottom) of column k, sampled at its centre.
  Rgba8 segment(int column, int i) const {
    // The two 10-unit columns span 0..10 and 11..21, so their centres fall on pixels 5 and 16.
    const std::uint32_t x = column == 0 ? 5 : 16;
    // Segments repeat every 6 rows from the bottom up: segment 0 covers rows 156..160 and is read
    // at 158, segment 26 covers rows 0..4 and is read at 2. An index above 26 would go negative
    // and wrap in the unsigned conversion.
    const std::uint32_t y = std::uint32_t(161 - i * 6 - 3);
    return pixels.pixel(x, y);
  }
};

MeterPicture draw_meter(const MeterReading& reading, const MeterStyle& style = {}) {
  auto shared = Shared<MeterReading>::make(reading);
  Meter meter(shared, style);
  Pixmap p = *Pixmap::create(21, 161);
  meter.draw(p.view_mut(), METER_RECT, Transform{}, ControlState{});
  return MeterPicture{std::move(p)};
}

Rgba8 colour_byte(Colour c) { return premultiply(c); }

// What the style says a segment should look like: the zone colour at its centre, lit or faded
// towards the background.
Rgba8 expected_segment(const MeterStyle& style, int i, bool lit) {
  // The colour depends on the middle of the segment's 2 dB span, not on its lower edge; with a
  // floor of -48 segment 0 is judged at -47.
  const float centre = style.floor_db + float(i) * 2.0f + 1.0f;
  const auto c = [](Rgba8 v) { return Colour::from_rgba8(v.r, v.g, v.b, v.a); };
  // A centre above the last zone's level matches nothing in the loop and keeps this colour.
  Colour zone = c(style.zones[2].colour);
  for (std::size_t k = 0; k < 3; ++k) {
    if (centre <= style.zones[k].db) {
      if (k == 0) {
        zone = c(style.zones[0].colour);
      } else {
        // The previous zone was already ruled out, so t lies above 0 and reaches 1 exactly at this
        // zone's level. This needs the zone levels in ascending order.
        const float t = (centre - style.zones[k - 1].db) / (style.zones[k].db - style.zones[k - 1].db);
        const Colour a = c(style.zones[k - 1].colour), b = c(style.zones[k].colour);
        zone = Colour{a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b), a.a + t * (b.a - a.a)};
      }
      break;
    }
  }
  if (lit) {
    return colour_byte(zone);
  }
  // The unlit factor moves from the background (0) to the full zone colour (1).
  const Colour bg = c(style.background);
  return colour_byte(Colour{bg.r + style.unlit * (zone.r - bg.r), bg.g + style.unlit * (zone.g - bg.g),
                            bg.b + style.unlit * (zone.b - bg.b), bg.a + style.unlit * (zone.a - bg.a)});
}

TEST(MeterDrawing, SegmentsLightBelowTheBarAndAtThePeak) {
  const MeterStyle style;
  MeterReading reading;
  reading.channels = 2;
  reading.bar_db = {-12.0f, -40.0f};
  reading.peak_db = {-3.0f, -40.0f};
  const MeterPicture p = draw_meter(reading);
  for (int i = 0; i < 27; ++i) {
    // The lower edge decides whether the bar lights a segment. Segment 17 starts at -14 and is lit
    // by a bar at -12; segment 18 starts at -12 itself and stays dark.
    const float lower = -48.0f + 2.0f * float(i);
    // Left: lit while the segment starts below -12, and the segment holding -3 (-4 .. -2).
    const bool left_lit = lower < -12.0f || (lower < -3.0f && lower + 2.0f >= -3.0f);
    EXPECT_EQ(p.segment(0, i), expected_segment(style, i, left_lit)) << "left segment " << i;
    // Right: bar and peak both at -40: segments below, and the one whose top is -40.
    const bool right_lit = lower < -40.0f;
    EXPECT_EQ(p.segment(1, i), expected_segment(style, i, right_lit)) << "right segment " << i;
  }
  EXPECT_EQ(p.segment(0, 18), expected_segment(style, 18, false)) << "-12 .. -10 is above the bar";
  EXPECT_EQ(p.segment(0, 22), expected_segment(style, 22, true)) << "the peak-hold segment stays lit";
  EXPECT_EQ(p.segment(0, 21), expected_segment(style, 21, false)) << "between bar and peak: unlit";
}

TEST(MeterDrawing, MonoLightsBothColumnsAlike) {
  MeterReading reading;
  reading.channels = 1;
  // Were the second channel read, its NaN bar and 100 dB peak would make the right column differ
  // from the left.
  reading.bar_db = {-20.0f, QUIET_NAN};  // the unused channel is never read
  reading.peak_db = {-6.5f, 100.0f};
  const MeterPicture p = draw_meter(reading);
  for (int i = 0; i < 27; ++i) {
    EXPECT_EQ(p.segment(0, i), p.segment(1, i)) << i;
  }
  // Segment 10 starts at -28, below the bar at -20. Without this check two wholly dark columns
  // would pass as alike.
  EXPECT_EQ(p.segment(1, 10), expected_segment(MeterStyle{}, 10, true));
}

TEST(MeterDrawing, NoChannelsAndBadLevelsDrawUnlit) {
  const MeterStyle style;
  struct Case {
    MeterReading reading;
    const char* label;
  };
  MeterReading silent;
  MeterReading nan_levels;
  nan_levels.channels = 2;
  nan_levels.bar_db = {QUIET_NAN, QUIET_NAN};
  nan_levels.peak_db = {QUIET_NAN, -INF};
  MeterReading too_many;
  too_many.channels = 7;
  // Both levels lie below the -48 dB floor, so an unlit picture is right however the count of 7 is
  // limited.
  too_many.bar_db = {-100.0f, -100.0f};
  too_many.peak_db = {-INF, -INF};
  const Case cases[] = {
      {silent, "no channels"}, {nan_levels, "NaN from the audio side"}, {too_many, "a channel count beyond two"}};
  for (const Case& c : cases) {
    const MeterPicture p = draw_meter(c.reading);
    for (int i = 0; i < 27; ++i) {
      EXPECT_EQ(p.segment(0, i), expected_segment(style, i, false)) << c.label << " " << i;
      EXPECT_EQ(p.segment(1, i), expected_segment(style, i, false)) << c.label << " " << i;
    }
  }
}

TEST(MeterDrawing, ColoursOutOfRangeShowTheBackground) {
  MeterStyle style;
  style.unlit = 2.5f;  // fades past the zone colour: components beyond 0-1
  // The default reading lights nothing, so the unlit factor applies to every segment sampled here.
  MeterReading reading;
  const MeterPicture p = draw_meter(reading, style);
  EXPECT_EQ(p.segment(0, 0), (Rgba8{20, 18, 19, 255}));
  style.unlit = QUIET_NAN;
  EXPECT_EQ(draw_meter(reading, style).segment(1, 26), (Rgba8{20, 18, 19, 255}));
}

Pixmap draw_scope(std::vector<float> samples, const ScopeStyle& style = {}) {
  Scope scope(SampleList::make(std::move(samples)), style);
  Pixmap p = *Pixmap::create(100, 40);
  scope.draw(p.view_mut(), Rect{0, 0, 100, 40}, Transform{}, ControlState{});
  return p;
}

// Rows of column x that the trace covers (alpha above half).
std::vector<std::uint32_t> traced_rows(const Pixmap& p, std::uint32_t x) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < p.height(); ++y) {
    // The half-alpha threshold drops edge rows that the trace only grazes, so a row counts once it
    // is mostly covered.
    if (p.pixel(x, y).a > 128) {
      rows.push_back(y);
    }
  }
  return rows;
}

TEST(ScopeDrawing, NoSamplesDrawTheCentreLine) {
  ScopeStyle style;
  style.trace_width = 2.0f;
  const Pixmap p = draw_scope({}, style);
  // Columns near both ends and in the middle show that the line crosses the whole width. Two units
  // centred on y = 20 fill rows 19 and 20.
  for (std::uint32_t x : {1u, 50u, 98u}) {
    EXPECT_EQ(traced_rows(p, x), (std::vector<std::uint32_t>{19, 20})) << x;
  }
  EXPECT_EQ(p.pixel(50, 19), (Rgba8{226, 38, 46, 255}));
}

// Trace width 2 and range 1: 18 units of the 40-unit rect's half height per unit of amplitude.
ScopeStyle wide_trace() {
  ScopeStyle style;
  style.trace_width = 2.0f;
  return style;
}

TEST(ScopeDrawing, SamplesSpanTheRectAndClampToTheRange) {
  // 101 samples leave 100 gaps over 100 units, so sample i sits at x = i. Columns 25 and 75 are
  // well away from the step at 50.
  std::vector<float> samples(101);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = i < 50 ? 0.5f : 3.0f;  // the second half lies beyond the range
  }
  const Pixmap p = draw_scope(samples, wide_trace());
  EXPECT_EQ(traced_rows(p, 25), (std::vector<std::uint32_t>{10, 11})) << "0.5: 9 above the centre";
  EXPECT_EQ(traced_rows(p, 75), (std::vector<std::uint32_t>{1, 2})) << "3 clamps to 1: 18 above";
}

TEST(ScopeDrawing, NonFiniteSamplesNeverAbort) {
  std::vector<float> samples(64, 0.0f);  // 100 / 63 units apart
  samples[10] = QUIET_NAN;
  // Six equal samples make a flat stretch, here from x = 31.7 to 39.7, so column 36 is read clear
  // of the slopes on either side. The -inf run spans 63.5 to 71.4 around column 67.
  for (std::size_t i = 20; i <= 25; ++i) {
    samples[i] = INF;
  }
  for (std::size_t i = 40; i <= 45; ++i) {
    samples[i] = -INF;
  }
  const Pixmap p = draw_scope(samples, wide_trace());
  EXPECT_EQ(traced_rows(p, 16), (std::vector<std::uint32_t>{19, 20})) << "NaN draws as silence";
  EXPECT_EQ(traced_rows(p, 36), (std::vector<std::uint32_t>{1, 2})) << "+inf at the top of the range";
  EXPECT_EQ(traced_rows(p, 67), (std::vector<std::uint32_t>{37, 38})) << "-inf at the bottom";
  EXPECT_EQ(traced_rows(p, 90), (std::vector<std::uint32_t>{19, 20}));
}

TEST(ScopeDrawing, ABaselineIsDrawnOverTheTrace) {
  ScopeStyle style;
  style.baseline = ScopeStyle::Baseline{Rgba8{0, 0, 255, 255}, 2.0f};
  // The trace starts and ends above the centre and crosses it near x = 25 and 75. Columns 3 and 97
  // therefore show the baseline itself, reaching towards both ends of the rect.
  const Pixmap p = draw_scope({0.5f, -0.5f, 0.5f}, style);
  EXPECT_EQ(p.pixel(3, 19), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(p.pixel(97, 20), (Rgba8{0, 0, 255, 255}));
}

TEST(ScopeDrawingDeathTest, ARangeThatIsNotANumberOrNegativeIsAWiringFault) {
  // EXPECT_DEATH runs its statement in a child process, so the loop goes on after each expected
  // abort.
  for (float range : {QUIET_NAN, -1.0f}) {
    ScopeStyle style;
    style.range = range;
    EXPECT_DEATH(draw_scope({0.1f, 0.2f}, style), "a scope's range is a number not below zero") << range;
  }
  // Zero is the lowest range accepted. It must not turn into a division by zero: each sample
  // clamps to 0 and lands on the centre line.
  ScopeStyle zero;
  zero.range = 0.0f;
  zero.trace_width = 2.0f;
  EXPECT_EQ(traced_rows(draw_scope({0.3f, -0.2f, 0.4f}, zero), 50), (std::vector<std::uint32_t>{19, 20}))
      << "range 0: a flat line through the centre";
}

}  // namespace
}  // namespace ondrel
