/*
 * Exercises text measuring, drawing, clipping and glyph caching on real font data, comparing
 * widths, pen positions and pixels with values worked out by hand or taken from single glyphs.
 * Tests that measure or draw build their own Text, so cached glyphs don't carry over between them,
 * while most borrow the face of the shared font. The kerning test instead parses a font assembled
 * in memory by a helper that splices an extra table into the embedded one. Pixel tests draw into a
 * blank pixmap and then scan it.
 */
#include "ondrel/text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ondrel/testing/alloc_counter.hpp"

namespace ondrel {
namespace {

// Font files are big-endian, so the high byte goes first: 0x1234 is stored as 12 34. Bits above
// the low 16 are dropped, and the vector must already reach at + 2 bytes.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = std::uint8_t(v >> 8);
  out[at + 1] = std::uint8_t(v);
}
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  put16(out, at, v >> 16);
  put16(out, at + 2, v & 0xFFFF);
}
std::uint32_t get32(const std::vector<std::uint8_t>& in, std::size_t at) {
  return std::uint32_t(in[at]) << 24 | std::uint32_t(in[at + 1]) << 16 | std::uint32_t(in[at + 2]) << 8 |
         in[at + 3];
}

struct KernPair {
  std::uint16_t left;
  std::uint16_t right;
  std::int16_t value;
};

// The embedded font with a legacy 'kern' table (format 0) holding `pairs` added: the embedded
// font itself has none, so this is how the kerning path meets a real table.
std::vector<std::uint8_t> font_with_kerning(std::vector<KernPair> pairs) {
  // Format 0 requires pairs in ascending order of left glyph, then right glyph, because readers
  // may binary-search them.
  std::sort(pairs.begin(), pairs.end(), [](const KernPair& a, const KernPair& b) {
    return (a.left << 16 | a.right) < (b.left << 16 | b.right);
  });
  std::vector<std::uint8_t> kern(4 + 14 + 6 * pairs.size());
  put16(kern, 0, 0);  // version
  put16(kern, 2, 1);  // one subtable
  put16(kern, 4, 0);
  // The length covers the 14-byte subtable header and the pairs but not the 4-byte table header,
  // so one pair gives 20.
  put16(kern, 6, std::uint32_t(14 + 6 * pairs.size()));
  put16(kern, 8, 0x0001);  // horizontal, format 0
  put16(kern, 10, std::uint32_t(pairs.size()));
  // Pairs start after both headers, 4 + 14 bytes in; the search fields at 12 to 17 stay zero.
  std::size_t at = 18;
  for (const KernPair& p : pairs) {
    put16(kern, at, p.left);
    put16(kern, at + 2, p.right);
    // The cast keeps the two's complement bits: -120 becomes 0xFF88.
    put16(kern, at + 4, std::uint16_t(p.value));
    at += 6;
  }

  const std::vector<std::uint8_t> font(JOST_MEDIUM.begin(), JOST_MEDIUM.end());
  const std::uint32_t count = std::uint32_t(font[4]) << 8 | font[5];
  // The new directory has room for one more 16-byte record after the 12-byte header.
  std::vector<std::uint8_t> out(12 + 16 * (count + 1));
  std::copy(font.begin(), font.begin() + 12, out.begin());
  put16(out, 4, count + 1);
  // Records sorted by tag; every old table moves 16 bytes further in.
  std::size_t record = 12;
  bool placed = false;
  const std::uint32_t kern_tag = 0x6B65726E;
  std::size_t kern_offset = font.size() + 16;
  // Tables start on 4-byte boundaries: a font of 1001 bytes gives 1017, rounded up to 1020.
  kern_offset = (kern_offset + 3) & ~std::size_t{3};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t old = 12 + 16 * i;
    const std::uint32_t tag = get32(font, old);
    // Tags compare as big-endian integers, which matches their byte order, so the new record goes
    // in front of the first larger tag.
    if (!placed && tag > kern_tag) {
      put32(out, record, kern_tag);
      put32(out, record + 4, 0);
      put32(out, record + 8, std::uint32_t(kern_offset));
      put32(out, record + 12, std::uint32_t(kern.size()));
      record += 16;
      placed = true;
    }
    std::copy(font.begin() + old, font.begin() + old + 16, out.begin() + record);
    // Offsets count from the start of the file, so each must grow by the size of the inserted
    // record.
    put32(out, record + 8, get32(font, old + 8) + 16);
    record += 16;
  }
  // The record is written only in front of a larger tag; a font whose last tag sorts below 'kern'
  // would leave its slot unfilled and fail here.
  EXPECT_TRUE(placed);
  out.insert(out.end(), font.begin() + 12 + 16 * count, font.end());
  // After the old table data, out holds font.size() + 16 bytes; this adds the zero to three
  // padding bytes that bring it to kern_offset.
  out.resize(kern_offset, 0);
  out.insert(out.end(), kern.begin(), kern.end());
  return out;
}

Pixmap blank(std::uint32_t w, std::uint32_t h) { return *Pixmap::create(w, h); }

TEST(Text, EmptyTextHasNoWidth) {
  Text text;
  EXPECT_EQ(text.width(*shared_font().face, "", 11.0f, 1.0f), 0.0f);
  EXPECT_EQ(text.width(*shared_font().face, "", 11.0f, 2.0f), 0.0f);
}

TEST(Text, WidthAddsAdvancesAndKerningAtThePixelSize) {
  // Kerning pairs name glyph indices, not characters, so a temporary face looks them up first. The
  // splice leaves glyph order alone, so the indices hold in the new font too.
  const std::vector<std::uint8_t> bytes = [] {
    Face plain(JOST_MEDIUM, 9);
    return font_with_kerning(
        {{std::uint16_t(plain.glyph_index('A')), std::uint16_t(plain.glyph_index('V')), -120}});
  }();
  Face kerned(bytes, 1);
  const Face& plain = *shared_font().face;
  ASSERT_EQ(kerned.kerning_units(kerned.glyph_index('A'), kerned.glyph_index('V')), -120);
  // A pair is ordered: a value for A then V says nothing about V then A.
  EXPECT_EQ(kerned.kerning_units(kerned.glyph_index('V'), kerned.glyph_index('A')), 0);
  EXPECT_EQ(plain.kerning_units(plain.glyph_index('A'), plain.glyph_index('V')), 0);

  Text text;
  const float size = 20.0f;
  const float scale = 1.5f;
  const float pixels = size * scale;
  const float a = text.glyph(kerned, 'A', pixels).advance;
  const float v = text.glyph(kerned, 'V', pixels).advance;
  ASSERT_GT(a, 0.0f);
  // Font units become pixels through the em size, at 20 x 1.5 = 30 pixels per em. The widths below
  // divide by scale to return to logical units.
  const float kern = -120.0f * pixels / float(kerned.units_per_em());
  EXPECT_FLOAT_EQ(text.width(kerned, "AV", size, scale), (a + v + kern) / scale);
  EXPECT_FLOAT_EQ(text.width(kerned, "VA", size, scale), (v + a) / scale);
  EXPECT_FLOAT_EQ(text.width(plain, "AV", size, scale), (a + v) / scale);

  // Drawing advances the pen by the same amount the width promises.
  Pixmap p = blank(100, 40);
  const TextStyle style{std::make_shared<Face>(bytes, 2), Colour{1, 1, 1, 1}, size};
  // The returned pen position is logical: it starts from x = 4 and takes in neither the
  // transform's translation nor its scale.
  const float end = text.draw(p.view_mut(), "AV", style,
                              Transform::from_translate(3, 0) * Transform::from_scale(scale, scale), 4.0f, 20.0f);
  EXPECT_FLOAT_EQ(end, 4.0f + text.width(*style.face, "AV", size, scale));
}

TEST(Text, SizesShareCacheEntriesByQuarterPixel) {
  struct Case {
    float pixels;
    std::uint32_t quarters;
  };
  // Sizes round to the nearest quarter pixel with halves going up: 12.1 x 4 = 48.4 gives 48, and
  // 12.125 x 4 = 48.5 gives 49. Negative and NaN sizes give 0.
  for (const Case c : {Case{12.0f, 48}, Case{12.1f, 48}, Case{12.2f, 49}, Case{12.125f, 49}, Case{-1.0f, 0},
                       Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
    EXPECT_EQ(Text::quantize_size(c.pixels), c.quarters) << c.pixels;
  }
  Text text;
  const Face& face = *shared_font().face;
  // Comparing addresses shows that a lookup returned the same cache entry, not merely an equal
  // glyph.
  const Glyph* first = &text.glyph(face, 'a', 12.0f);
  EXPECT_EQ(&text.glyph(face, 'a', 12.1f), first);
  EXPECT_EQ(text.cached_glyphs(), 1u);
  EXPECT_NE(&text.glyph(face, 'a', 12.2f), first);
  EXPECT_EQ(text.cached_glyphs(), 2u);
}

TEST(Text, ClipAboveTheTextBandDrawsNothingButAdvancesThePen) {
  Text text;
  const TextStyle style{shared_font().face, Colour{1, 1, 1, 1}, 11.0f};
  Pixmap drawn = blank(120, 40);
  const float unclipped = text.draw(drawn.view_mut(), "Resonance", style, {}, 5.0f, 30.0f);
  Pixmap clipped = blank(120, 40);
  // The band at size 11 is [30 - 11, 30 + 11): a clip ending at y 18 lies above it.
  const float end =
      text.draw_clipped(clipped.view_mut(), "Resonance", style, {}, 5.0f, 30.0f, TextClip{0, 0, 120, 18});
  EXPECT_EQ(end, unclipped);
  EXPECT_EQ(clipped, blank(120, 40));
  // Shows that the text does leave ink when unclipped, so the blank result above comes from the
  // clip.
  EXPECT_NE(drawn, blank(120, 40));
}

TEST(Text, ClipRectBoundsTheInk) {
  Text text;
  const TextStyle style{shared_font().face, Colour{1, 1, 1, 1}, 14.0f};
  Pixmap p = blank(100, 30);
  text.draw_clipped(p.view_mut(), "MMMMMMMM", style, {}, 2.0f, 20.0f, TextClip{10, 12, 30, 40});
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      // The right edge of the clip is exclusive. Its bottom, 40, lies below the 30-row pixmap, so
      // there is no row to check there.
      if (x < 10 || x >= 30 || y < 12) {
        ASSERT_EQ(p.pixel(x, y).a, 0) << x << "," << y;
      }
    }
  }
}

TEST(Text, FullCoverageWritesTheSourceBytes) {
  struct Case {
    Colour colour;
    Rgba8 brightest;
    const char* label;
  };
  const Colour orange = Colour::from_rgba8(255, 154, 46);
  // Pixels are premultiplied, so at alpha 128 green is (154 x 128 + 127) / 255 = 77 and blue is
  // 23, rounding down.
  const Case cases[] = {
      {orange, {255, 154, 46, 255}, "opaque colour unchanged"},
      {orange.with_alpha(0.5f), {128, 77, 23, 128}, "alpha 0.5: (255 x 128 + 127) / 255 = 128"},
  };
  for (const Case& c : cases) {
    Text text;
    Pixmap p = blank(80, 60);
    // The letter is drawn large so that its stem covers some pixels completely; the scan then
    // finds the highest alpha.
    text.draw(p.view_mut(), "I", TextStyle{shared_font().face, c.colour, 48.0f}, {}, 10.0f, 50.0f);
    Rgba8 brightest{};
    for (std::uint32_t y = 0; y < 60; ++y) {
      for (std::uint32_t x = 0; x < 80; ++x) {
        if (p.pixel(x, y).a > brightest.a) {
          brightest = p.pixel(x, y);
        }
      }
    }
    EXPECT_EQ(brightest, c.brightest) << c.label;
  }
}

TEST(Text, NoChannelExceedsAlphaOverAnyBackground) {
  Text text;
  Pixmap p = blank(160, 40);
  // Translucent stripes of different colours under the text.
  for (std::uint32_t x = 0; x < 160; ++x) {
    for (std::uint32_t y = 0; y < 40; ++y) {
      const auto a = std::uint8_t((x * 7 + y * 3) % 256);
      // Colours start at or below alpha, so the background is valid premultiplied data: alpha 82
      // gives 41, 82, 27. The three draws then blend over each other's results.
      p.view_mut().set_pixel(x, y, Rgba8{std::uint8_t(a / 2), a, std::uint8_t(a / 3), a});
    }
  }
  for (float alpha : {1.0f, 0.7f, 0.2f}) {
    text.draw(p.view_mut(), "Corvane Labs", TextStyle{shared_font().face, Colour{1.0f, 0.6f, 0.9f, alpha}, 19.3f},
              Transform::from_scale(1.25f, 1.25f), 2.0f, 22.0f);
  }
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 160; ++x) {
      const Rgba8 c = p.pixel(x, y);
      ASSERT_TRUE(c.r <= c.a && c.g <= c.a && c.b <= c.a) << x << "," << y;
    }
  }
}

TEST(Text, TextReachingPastTheEdgesIsCutAtThePixmap) {
  Text text;
  Pixmap p = blank(20, 10);
  const TextStyle style{shared_font().face, Colour{1, 1, 1, 1}, 30.0f};
  // Starts left of and above the pixmap and runs off its right and bottom.
  text.draw(p.view_mut(), "Wg", style, {}, -7.0f, 8.0f);
  // This clip is larger than the pixmap on every side, so the pixmap's own bounds have to do the
  // cutting.
  text.draw_clipped(p.view_mut(), "Wg", style, {}, 5.0f, 12.0f, TextClip{-50, -50, 500, 500});
  EXPECT_NE(p, blank(20, 10));
}

TEST(Text, DrawingCachedGlyphsAllocatesNothing) {
  Text text;
  Pixmap p = blank(200, 30);
  const TextStyle style{shared_font().face, Colour{1, 1, 1, 1}, 11.0f};
  text.draw(p.view_mut(), "Save preset as", style, Transform::from_scale(1.5f, 1.5f), 2, 15);
  // Counting starts after the first draw has filled the cache. The measured word reuses letters
  // already drawn at the same 16.5 pixel size.
  testing::AllocationScope scope;
  text.draw(p.view_mut(), "Save preset as", style, Transform::from_scale(1.5f, 1.5f), 2, 15);
  text.width(*style.face, "preset", 11.0f, 1.5f);
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(Text, LineMetricsScaleWithSize) {
  const Face& face = *shared_font().face;
  const LineMetrics m11 = face.line_metrics(11.0f);
  const LineMetrics m22 = face.line_metrics(22.0f);
  EXPECT_GT(m11.ascent, 0.0f);
  // Descent is negative, being measured downwards from the baseline.
  EXPECT_LT(m11.descent, 0.0f);
  EXPECT_FLOAT_EQ(m22.ascent, 2.0f * m11.ascent);
  EXPECT_FLOAT_EQ(m22.descent, 2.0f * m11.descent);
}

TEST(Text, MissingAndIllFormedCharactersUseTheMissingGlyph) {
  Text text;
  const Face& face = *shared_font().face;
  // Glyph 0 is the missing glyph; the bytes E4 B8 80 below are the UTF-8 form of the same
  // character.
  EXPECT_EQ(face.glyph_index(U'\u4E00'), 0u);
  const float missing = text.glyph(face, U'\u4E00', 11.0f).advance;
  EXPECT_FLOAT_EQ(text.width(face, "\xE4\xB8\x80", 11.0f, 1.0f), missing);
  // A lone continuation byte and a truncated sequence each count as one character.
  EXPECT_FLOAT_EQ(text.width(face, "\x80", 11.0f, 1.0f), text.glyph(face, U'\uFFFD', 11.0f).advance);
  // The cut-off sequence leaves two bytes, and the expected width has one U+FFFD advance for each.
  EXPECT_FLOAT_EQ(text.width(face, "a\xE4\xB8", 11.0f, 1.0f),
                  text.width(face, "a", 11.0f, 1.0f) + 2 * text.glyph(face, U'\uFFFD', 11.0f).advance);
}

TEST(TextDeathTest, FontThatDoesNotParseStops) {
  const std::uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The number in the message is the id passed to the constructor, which tells the reader which
  // font failed.
  EXPECT_DEATH(Face(garbage, 7), "embedded font 7 won't parse: ");
}

}  // namespace
}  // namespace ondrel
