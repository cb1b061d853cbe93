/*
 * Draws into small pixmaps and compares pixels with values worked out by hand, or with a second
 * way of drawing the same picture. Helpers supply the inputs, blank pixmaps and repeatable noise,
 * and one of them checks a finished pixmap for channels above alpha. The tests share no pixmap, so
 * their order doesn't matter. Comparisons allow one step of 255 where a half may round either way,
 * and are exact where a copy must lose nothing.
 */
#include "ondrel/core/raster.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "ondrel/testing/alloc_counter.hpp"

namespace ondrel {
namespace {

// Unwraps the result of create without a check, so the size must be one it accepts. Tests rely on
// the new pixmap being all zeros.
Pixmap blank(std::uint32_t w, std::uint32_t h) { return *Pixmap::create(w, h); }

// Deterministic valid premultiplied noise (no channel above alpha).
Pixmap noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Pixmap p = blank(w, h);
  std::uint32_t state = seed;
  // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same picture on every platform. The
  // top byte varies best in such a generator.
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return std::uint8_t(state >> 24);
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Alpha comes first because it limits the others: a remainder by a + 1 lies in 0..a. The sum
      // is an int, so a = 255 gives the divisor 256, not 0.
      const std::uint8_t a = next();
      p.view_mut().set_pixel(x, y,
                             Rgba8{std::uint8_t(next() % (a + 1)), std::uint8_t(next() % (a + 1)),
                                   std::uint8_t(next() % (a + 1)), a});
    }
  }
  return p;
}

// A failed ASSERT_TRUE returns from this helper only; the calling test runs on. At most one bad
// pixel is reported per call.
void expect_premultiplied(const Pixmap& p) {
  for (std::uint32_t y = 0; y < p.height(); ++y) {
    for (std::uint32_t x = 0; x < p.width(); ++x) {
      const Rgba8 c = p.pixel(x, y);
      ASSERT_TRUE(c.r <= c.a && c.g <= c.a && c.b <= c.a) << x << "," << y;
    }
  }
}

TEST(Raster, BytesAreRgbaInMemoryOrderAndPremultiplied) {
  Pixmap p = blank(4, 1);
  fill_rect(p.view_mut(), 0, 0, 1, 1, Paint::solid(Colour::from_rgba8(255, 0, 0)), {});
  fill_rect(p.view_mut(), 1, 0, 1, 1, Paint::solid(Colour::from_rgba8(0, 255, 0)), {});
  fill_rect(p.view_mut(), 2, 0, 1, 1, Paint::solid(Colour::from_rgba8(0, 0, 255, 128)), {});
  // Blue at alpha 128 is stored as 255 * 128 / 255 = 128. The fourth pixel is not drawn and stays
  // zero.
  const std::uint8_t expected[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 128, 128, 0, 0, 0, 0};
  ASSERT_EQ(p.bytes().size(), sizeof expected);
  for (std::size_t i = 0; i < sizeof expected; ++i) {
    EXPECT_EQ(p.bytes()[i], expected[i]) << "byte " << i;
  }
}

TEST(Raster, SourceReplacesWhereSourceOverBlends) {
  struct Case {
    BlendMode mode;
    float coverage_x;  // the rect's left edge: 0 covers pixel 0 fully, 0.5 half
    Rgba8 expected;
    const char* label;
  };
  // SourceOver keeps half of the green: 255 * 0.5 = 127.5, and alpha stays 255. Source at half
  // coverage averages old and new: red 128 / 2 = 64, green 255 / 2 = 128, alpha (128 + 255) / 2 =
  // 192.
  const Case cases[] = {
      {BlendMode::SourceOver, 0.0f, {128, 127, 0, 255}, "half red over opaque green"},
      {BlendMode::Source, 0.0f, {128, 0, 0, 128}, "half red replaces green"},
      {BlendMode::Source, 0.5f, {64, 128, 0, 192}, "half covered: halfway between"},
  };
  for (const Case& c : cases) {
    Pixmap p = blank(1, 1);
    p.fill(Colour::from_rgba8(0, 255, 0));
    Paint paint = Paint::solid(Colour{1, 0, 0, 0.5f});
    paint.blend = c.mode;
    fill_rect(p.view_mut(), c.coverage_x, 0, 1, 1, paint, {});
    const Rgba8 got = p.pixel(0, 0);
    EXPECT_NEAR(got.r, c.expected.r, 1) << c.label;
    EXPECT_NEAR(got.g, c.expected.g, 1) << c.label;
    EXPECT_EQ(got.b, c.expected.b) << c.label;
    EXPECT_NEAR(got.a, c.expected.a, 1) << c.label;
  }
}

// With SourceOver, a paint of alpha 0 would change nothing. In Source mode it has to erase, so it
// must not be skipped as invisible.
TEST(Raster, SourceModeClearsUnderTransparentPaint) {
  Pixmap p = blank(3, 1);
  p.fill(Colour::from_rgba8(10, 20, 30));
  Paint clear = Paint::solid(Colour{0, 0, 0, 0});
  clear.blend = BlendMode::Source;
  fill_rect(p.view_mut(), 1, 0, 1, 1, clear, {});
  EXPECT_EQ(p.pixel(0, 0), (Rgba8{10, 20, 30, 255}));
  EXPECT_EQ(p.pixel(1, 0), (Rgba8{0, 0, 0, 0}));
}

TEST(Raster, OneToOneCopyChangesNoPixelWhateverTheFilter) {
  const Pixmap sprite = noise(13, 7, 42);
  // The compositor's sprite transform: scale s, then the sprite drawn at scale 1/s.
  const float s = 1.25f;
  // Read from the right, the sprite's origin goes to (8, 4), then (10, 5), then (7, 3). The two
  // scales cancel, so its 13 columns land on 7..19 and its 7 rows on 3..9. The copy must be exact
  // even if the matrix carries a small rounding error.
  const Transform t = Transform::from_translate(-3.0f, -2.0f) * Transform::from_scale(s, s) *
                      Transform::from_translate(8.0f, 4.0f) * Transform::from_scale(1.0f / s, 1.0f / s);
  for (FilterQuality q : {FilterQuality::Nearest, FilterQuality::Bilinear, FilterQuality::Bicubic}) {
    Pixmap target = blank(22, 12);
    draw_pixmap(target.view_mut(), 0, 0, sprite.view(), {1.0f, BlendMode::Source, q}, t);
    for (std::uint32_t y = 0; y < 7; ++y) {
      for (std::uint32_t x = 0; x < 13; ++x) {
        ASSERT_EQ(target.pixel(x + 7, y + 3), sprite.pixel(x, y)) << x << "," << y;
      }
    }
    EXPECT_EQ(target.pixel(6, 3), (Rgba8{})) << "nothing left of the sprite";
    EXPECT_EQ(target.pixel(20, 3), (Rgba8{})) << "nothing right of the sprite";
  }
}

TEST(Raster, ScaledImageOfOneColourStaysThatColourToTheEdges) {
  // Edge pixels continue outwards, so scaling never darkens or fades the borders.
  Pixmap source = blank(30, 10);
  source.fill(Colour::from_rgba8(200, 100, 50));
  for (FilterQuality q : {FilterQuality::Bilinear, FilterQuality::Bicubic}) {
    Pixmap target = blank(25, 8);
    draw_pixmap(target.view_mut(), 0, 0, source.view(), {1.0f, BlendMode::Source, q},
                Transform::from_scale(25.0f / 30.0f, 8.0f / 10.0f));
    for (std::uint32_t y = 0; y < 8; ++y) {
      for (std::uint32_t x = 0; x < 25; ++x) {
        ASSERT_EQ(target.pixel(x, y), (Rgba8{200, 100, 50, 255})) << x << "," << y;
      }
    }
  }
}

TEST(Raster, RotatedSpriteLandsWhereTheTransformSays) {
  Pixmap sprite = blank(2, 1);
  sprite.view_mut().set_pixel(0, 0, {255, 0, 0, 255});
  sprite.view_mut().set_pixel(1, 0, {0, 0, 255, 255});
  Pixmap target = blank(4, 4);
  // 90 degrees clockwise about (2, 2): the row (2..4, 2) becomes the column (2, 2..4).
  draw_pixmap(target.view_mut(), 2, 1, sprite.view(), {1.0f, BlendMode::SourceOver, FilterQuality::Nearest},
              Transform::from_rotate_at(90.0f, 2.0f, 2.0f));
  // The unturned sprite covers x 2..4, y 1..2. The turn takes (x, y) to (4 - y, x): the red centre
  // (2.5, 1.5) goes to (2.5, 2.5), the blue one (3.5, 1.5) to (2.5, 3.5).
  EXPECT_EQ(target.pixel(2, 2), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(target.pixel(2, 3), (Rgba8{0, 0, 255, 255}));
  EXPECT_EQ(target.pixel(3, 2).a, 0);
}

TEST(Raster, PatternFillShowsThePictureWhereItIsPlaced) {
  // A fader fill: only the part of the picture below a line is painted, as if the whole
  // picture were drawn at (2, 1) at scale 2.
  Pixmap picture = blank(4, 8);
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      picture.view_mut().set_pixel(x, y, Rgba8{std::uint8_t(30 * y), std::uint8_t(60 * x), 0, 255});
    }
  }
  const Transform t = Transform::from_scale(2, 2);
  Paint paint;
  paint.shader = Pattern{picture.view(), FilterQuality::Bilinear,
                         Transform::from_translate(2, 1) * Transform::from_scale(0.5f, 0.5f)};
  Pixmap target = blank(8, 10);
  fill_rect(target.view_mut(), 2, 2.5f, 2, 2.5f, paint, t);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // Both transforms together take picture pixel (px, py) to (4 + px, 2 + py), since 2 * (2 +
      // px / 2) = 4 + px. The rect's top of 2.5 becomes row 5, so the first painted row shows
      // picture row 3.
      const bool inside = x >= 4 && y >= 5;
      const Rgba8 expected = inside ? picture.pixel(x - 4, y - 2) : Rgba8{};
      ASSERT_EQ(target.pixel(x, y), expected) << x << "," << y;
    }
  }
}

// Drawing a picture over the destination samples only the part around its visible pixels;
// what lands must be exactly what filling the whole picture's rect with it gives.
TEST(Raster, TransparentBorderIsSkippedWithoutChangingAPixel) {
  Pixmap sprite = blank(40, 36);
  const Pixmap blob = noise(9, 14, 7);
  // The blob fills columns 17..25 and rows 6..19. All four transparent margins differ in width, so
  // mixing up two sides would show.
  draw_pixmap(sprite.view_mut(), 17, 6, blob.view(), {1.0f, BlendMode::Source, FilterQuality::Nearest}, {});
  struct Case {
    float degrees;
    float scale;
    FilterQuality quality;
  };
  const Case cases[] = {{37, 1.0f, FilterQuality::Bilinear}, {-121, 1.5f, FilterQuality::Bicubic},
                        {8, 0.6f, FilterQuality::Bilinear},  {90, 2.0f, FilterQuality::Bicubic},
                        {0, 1.25f, FilterQuality::Nearest},  {200, 0.5f, FilterQuality::Bicubic}};
  for (const Case& c : cases) {
    const Transform t = Transform::from_translate(3.3f, 2.6f) * Transform::from_rotate_at(c.degrees, 30, 30) *
                        Transform::from_scale(c.scale, c.scale);
    Pixmap trimmed = noise(90, 90, 3);
    Pixmap whole = trimmed;
    draw_pixmap(trimmed.view_mut(), 5, 4, sprite.view(), {1.0f, BlendMode::SourceOver, c.quality}, t);
    Paint paint;
    // draw_pixmap takes the sprite's position as arguments; a pattern needs the same (5, 4) in its
    // own transform to line up with the rect.
    paint.shader = Pattern{sprite.view(), c.quality, Transform::from_translate(5, 4)};
    fill_rect(whole.view_mut(), 5, 4, 40, 36, paint, t);
    EXPECT_EQ(trimmed, whole) << c.degrees << " degrees at " << c.scale;
  }
  Pixmap target = noise(20, 20, 5);
  const Pixmap before = target;
  draw_pixmap(target.view_mut(), 0, 0, blank(8, 8).view(), {1.0f, BlendMode::SourceOver, FilterQuality::Bilinear},
              Transform::from_rotate_at(30, 4, 4));
  EXPECT_EQ(target, before) << "a wholly transparent picture draws nothing";
}

TEST(Raster, AntiAliasingFollowsCoverageAndCanBeSwitchedOff) {
  Pixmap p = blank(2, 1);
  fill_rect(p.view_mut(), 0.5f, 0, 1.0f, 1, Paint::solid(Colour{1, 1, 1, 1}), {});
  EXPECT_NEAR(p.pixel(0, 0).a, 128, 1);
  EXPECT_NEAR(p.pixel(1, 0).a, 128, 1);

  Pixmap hard = blank(2, 1);
  Paint paint = Paint::solid(Colour{1, 1, 1, 1});
  paint.anti_alias = false;
  // The rect spans 0.4..1.4. Without anti-aliasing a pixel is all or nothing: the centre of pixel
  // 0, at 0.5, lies inside and that of pixel 1, at 1.5, outside.
  fill_rect(hard.view_mut(), 0.4f, 0, 1.0f, 1, paint, {});
  EXPECT_EQ(hard.pixel(0, 0).a, 255);
  EXPECT_EQ(hard.pixel(1, 0).a, 0);
}

TEST(Raster, StrokeCapsAndWidth) {
  struct Case {
    LineCap cap;
    std::uint32_t x;
    std::uint8_t alpha;
    const char* label;
  };
  // Butt ends cover x 2..8, which is columns 2 to 7. Square ends add half of the width 2 on each
  // side, giving 1..9, columns 1 to 8.
  const Case cases[] = {
      {LineCap::Butt, 2, 255, "butt: first covered column"},
      {LineCap::Butt, 1, 0, "butt: nothing before the start"},
      {LineCap::Butt, 8, 0, "butt: nothing after the end"},
      {LineCap::Square, 1, 255, "square: half a width before the start"},
      {LineCap::Square, 8, 255, "square: half a width after the end"},
  };
  for (const Case& c : cases) {
    Pixmap p = blank(12, 10);
    Path line;
    line.move_to(2, 5).line_to(8, 5);
    stroke_path(p.view_mut(), line, Paint::solid(Colour{1, 1, 1, 1}), {2.0f, 4.0f, c.cap}, {});
    EXPECT_EQ(p.pixel(c.x, 4).a, c.alpha) << c.label;
    EXPECT_EQ(p.pixel(c.x, 5).a, c.alpha) << c.label;
    EXPECT_EQ(p.pixel(5, 3).a, 0) << c.label << ": width 2 covers rows 4 and 5 only";
    EXPECT_EQ(p.pixel(5, 6).a, 0) << c.label;
  }
}

TEST(Raster, StrokeWidthIsLogicalAndScalesWithTheTransform) {
  Pixmap p = blank(20, 20);
  Path line;
  line.move_to(1, 5).line_to(9, 5);
  stroke_path(p.view_mut(), line, Paint::solid(Colour{1, 1, 1, 1}), {1.0f}, Transform::from_scale(2, 2));
  // Line position 5 and width 1 double to 10 and 2, so the stroke spans 9..11. An unscaled width
  // would span 9.5..10.5 and leave both rows about half covered.
  EXPECT_EQ(p.pixel(10, 9).a, 255);
  EXPECT_EQ(p.pixel(10, 10).a, 255);
  EXPECT_EQ(p.pixel(10, 8).a, 0);
  EXPECT_EQ(p.pixel(10, 11).a, 0);
}

TEST(Raster, LinearGradientRunsBetweenItsEnds) {
  Pixmap p = blank(256, 1);
  Paint paint;
  paint.shader = LinearGradient(0, 0, 256, 0, {{0, Colour{0, 0, 0, 1}}, {1, Colour{1, 1, 1, 1}}});
  fill_rect(p.view_mut(), 0, 0, 256, 1, paint, {});
  // At the centre of the first pixel the gradient has run 0.5 / 256 of its length, about 0.5 of
  // 255; at the last it reaches about 254.5. Hence the margin of one step.
  EXPECT_LE(p.pixel(0, 0).r, 1);
  EXPECT_GE(p.pixel(255, 0).r, 254);
  for (std::uint32_t x = 1; x < 256; ++x) {
    ASSERT_GE(p.pixel(x, 0).r, p.pixel(x - 1, 0).r) << x;
  }
}

// Each draw blends over the result of the one before, so a single channel rounded up past its
// alpha would persist. Unequal stop alphas, reduced opacity, bicubic filtering and partly covered
// edges in Source mode all put that rounding to the test.
TEST(Raster, NoChannelEverExceedsAlpha) {
  Pixmap p = noise(40, 30, 7);
  Paint gradient;
  gradient.shader = LinearGradient(
      0, 0, 40, 30, {{0, Colour{1, 0.5f, 0, 0.3f}}, {0.5f, Colour{0, 1, 1, 0.9f}}, {1, Colour{1, 1, 1, 0.1f}}});
  gradient.opacity = 0.7f;
  fill_path(p.view_mut(), Path::circle(20, 15, 14), gradient, FillRule::NonZero, {});
  const Pixmap pattern = noise(9, 9, 3);
  Paint image;
  image.shader = Pattern{pattern.view(), FilterQuality::Bicubic,
                         Transform::from_rotate_at(30, 4, 4) * Transform::from_scale(1.7f, 1.7f)};
  fill_rect(p.view_mut(), 3, 3, 30, 20, image, Transform::from_scale(1.1f, 1.1f));
  Paint stroke = Paint::solid(Colour{0.2f, 0.9f, 0.4f, 0.6f});
  stroke.blend = BlendMode::Source;
  Path zigzag;
  zigzag.move_to(2, 2).line_to(30, 25).quad_to(35, 2, 10, 28).cubic_to(0, 0, 40, 0, 38, 29);
  stroke_path(p.view_mut(), zigzag, stroke, {2.5f, 4.0f, LineCap::Round, LineJoin::Round}, {});
  expect_premultiplied(p);
}

TEST(Raster, DegenerateInputDrawsNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Pixmap p = blank(8, 8);
  Path bad;
  bad.move_to(0, 0).line_to(nan, 4).line_to(8, 8).close();
  fill_path(p.view_mut(), bad, Paint::solid(Colour{1, 1, 1, 1}), FillRule::NonZero, {});
  Path line;
  line.move_to(0, 4).line_to(8, 4);
  stroke_path(p.view_mut(), line, Paint::solid(Colour{1, 1, 1, 1}), {0.0f}, {});
  fill_rect(p.view_mut(), 0, 0, 8, 8, Paint::solid(Colour{1, 1, 1, 1}), Transform::from_scale(nan, 1));
  // The clip gives left, top, right and bottom, with right and bottom excluded. Its columns 2..2
  // are therefore empty, and even a rect this large must paint nothing.
  fill_rect(p.view_mut(), -1e30f, -1e30f, 2e30f, 2e30f, Paint::solid(Colour{1, 1, 1, 1}), {}, ClipBox{2, 2, 2, 8});
  EXPECT_EQ(p, blank(8, 8));
}

TEST(Raster, ClipBoxBoundsEveryWrite) {
  Pixmap p = blank(8, 8);
  fill_rect(p.view_mut(), -100, -100, 1000, 1000, Paint::solid(Colour{1, 1, 1, 1}), {}, ClipBox{2, 3, 5, 4});
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y == 3;
      EXPECT_EQ(p.pixel(x, y).a, inside ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(Raster, TransformsComposeRightToLeftAndInvert) {
  // The scale applies first: (1, 1) becomes (2, 3), then (12, 23). The other order would give (22,
  // 63).
  const Transform t = Transform::from_translate(10, 20) * Transform::from_scale(2, 3);
  const auto mapped = t.map_point(1, 1);
  EXPECT_FLOAT_EQ(mapped[0], 12);
  EXPECT_FLOAT_EQ(mapped[1], 23);
  const auto back = t.invert()->map_point(12, 23);
  EXPECT_NEAR(back[0], 1, 1e-6);
  EXPECT_NEAR(back[1], 1, 1e-6);
  // Clockwise on screen: 12 o'clock goes to 3 o'clock.
  const auto turned = Transform::from_rotate_at(90, 5, 5).map_point(5, 4);
  EXPECT_NEAR(turned[0], 6, 1e-5);
  EXPECT_NEAR(turned[1], 5, 1e-5);
  EXPECT_FALSE(Transform::from_scale(0, 1).invert());
}

TEST(Raster, RepeatedDrawingDoesNotAllocate) {
  Pixmap p = blank(64, 64);
  const Pixmap sprite = noise(16, 16, 1);
  const Path circle = Path::circle(32, 32, 20);
  auto draw = [&] {
    fill_path(p.view_mut(), circle, Paint::solid(Colour{1, 0, 0, 1}), FillRule::NonZero, {});
    stroke_path(p.view_mut(), circle, Paint::solid(Colour{0, 1, 0, 1}), {3.0f}, {});
    draw_pixmap(p.view_mut(), 3, 3, sprite.view(), {1.0f, BlendMode::SourceOver, FilterQuality::Bilinear},
                Transform::from_rotate_at(20, 32, 32));
  };
  draw();  // warms the per-thread scratch
  // Counting starts after the first run, which may grow buffers. The second run repeats the same
  // shapes at the same sizes, so whatever it allocates would be allocated again on each later
  // redraw.
  testing::AllocationScope scope;
  draw();
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace ondrel
