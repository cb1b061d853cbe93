// The only translation unit that talks to FreeType: it parses the font, answers metrics,
// kerning and glyph indices, and rasterises outlines into 8-bit coverage. Everything else
// (cache, widths, placement, blending) is ours.

#include "ondrel/text/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "jost_medium.hpp"
#include "ondrel/base/invariant.hpp"
#include "ondrel/base/round.hpp"

namespace ondrel {

// A view of the embedded bytes, not a copy. The extern declaration in the header gives this const
// object external linkage; without it, it would be private to this translation unit.
const std::span<const std::uint8_t> JOST_MEDIUM{embedded::jost_medium};

// Owns both FreeType handles. They start null so that destruction also works when only part of the
// setup succeeded.
struct Face::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // FreeType keeps one current size per face; remember it to skip redundant changes.
  FT_F26Dot6 current_size = -1;

  // The face must go first: FT_Done_FreeType also destroys the faces of its library, which would
  // leave this pointer dangling.
  ~Impl() {
    if (face != nullptr) {
      FT_Done_Face(face);
    }
    if (library != nullptr) {
      FT_Done_FreeType(library);
    }
  }
};

namespace {

// FT_Error_String returns null when FreeType was built without its message table, so the numeric
// code stands in.
[[noreturn]] void font_failure(std::uint32_t id, FT_Error code) {
  const char* reason = FT_Error_String(code);
  invariant_failure("embedded font " + std::to_string(id) +
                    " won't parse: " + (reason != nullptr ? reason : "FreeType error " + std::to_string(code)));
}

// Next code point of UTF-8 text; ill-formed sequences give U+FFFD and consume one byte.
char32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // The caller must ensure that `at` is inside the text; both loops below test this before each
  // call.
  const std::uint8_t lead = byte(at);
  constexpr char32_t REPLACEMENT = 0xFFFD;
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length. It rejects overlong forms: C0 80 decodes to 0,
  // which is below 0x80.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    // Stray continuation bytes and leads from F8 up end here.
    ++at;
    return REPLACEMENT;
  }
  // A sequence cut off by the end of the text still consumes one byte, so a final E2 82 yields two
  // replacement characters.
  if (at + length > text.size()) {
    ++at;
    return REPLACEMENT;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const std::uint8_t b = byte(at + i);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return REPLACEMENT;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++at;
    return REPLACEMENT;
  }
  at += length;
  return value;
}

// Rounds to the nearest integer, with NaN giving 0. Out-of-range values saturate, because casting
// them to an integer would be undefined.
std::int32_t nearest_i32(float v) noexcept {
  const float r = round_half_away(v);
  if (!(r == r)) {
    return 0;
  }
  // As a float this literal is 2147483648, so the test catches every value too large for the cast.
  if (r >= 2147483647.0f) {
    return 2147483647;
  }
  if (r <= -2147483648.0f) {
    return -2147483647 - 1;
  }
  return static_cast<std::int32_t>(r);
}

// Rounds to the nearest byte and clamps: 0.5 becomes 128. The negated comparison sends NaN to 0
// along with the negatives.
std::uint32_t to_byte(float v) noexcept {
  const float x = v * 255.0f + 0.5f;
  if (!(x > 0.0f)) {
    return 0;
  }
  return x >= 255.0f ? 255u : static_cast<std::uint32_t>(x);
}

float unit_clamp(float v) noexcept {
  if (!(v > 0.0f)) {
    return 0.0f;
  }
  return v < 1.0f ? v : 1.0f;
}

}  // namespace

Face::Face(std::span<const std::uint8_t> font, std::uint32_t id) : impl_(std::make_unique<Impl>()), id_(id) {
  if (FT_Error e = FT_Init_FreeType(&impl_->library)) {
    font_failure(id, e);
  }
  if (FT_Error e =
          FT_New_Memory_Face(impl_->library, font.data(), static_cast<FT_Long>(font.size()), 0, &impl_->face)) {
    font_failure(id, e);
  }
  // Metrics and kerning divide by the units per em, so zero must be refused here.
  if (!FT_IS_SCALABLE(impl_->face) || impl_->face->units_per_EM == 0) {
    invariant_failure("embedded font " + std::to_string(id) + " won't parse: not a scalable font");
  }
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Face::~Face() = default;

std::uint32_t Face::units_per_em() const noexcept { return impl_->face->units_per_EM; }

LineMetrics Face::line_metrics(float size) const noexcept {
  const FT_Face f = impl_->face;
  if (f->ascender == 0 && f->descender == 0) {
    return LineMetrics{0.8f * size, -0.2f * size};
  }
  const float per_unit = size / static_cast<float>(f->units_per_EM);
  return LineMetrics{static_cast<float>(f->ascender) * per_unit, static_cast<float>(f->descender) * per_unit};
}

std::uint32_t Face::glyph_index(char32_t character) const noexcept {
  return FT_Get_Char_Index(impl_->face, character);
}

std::int32_t Face::kerning_units(std::uint32_t left, std::uint32_t right) const noexcept {
  if (!FT_HAS_KERNING(impl_->face)) {
    return 0;
  }
  FT_Vector delta{0, 0};
  // Unscaled mode answers in font units, so the result doesn't depend on whichever size the face
  // was last set to.
  if (FT_Get_Kerning(impl_->face, left, right, FT_KERNING_UNSCALED, &delta) != 0) {
    return 0;
  }
  return static_cast<std::int32_t>(delta.x);
}

// The random seed makes bucket order differ between caches, so nothing may rely on iteration
// order.
Text::Text() : glyphs_(64, KeyHash{std::random_device{}()}) {}

std::size_t Text::KeyHash::operator()(const Key& key) const noexcept {
  // splitmix64 finaliser over the packed key, seeded per cache.
  std::uint64_t h = seed ^ (std::uint64_t{key.character} << 32 | key.quarter_pixels);
  // Face 0 adds nothing here; other ids are spread over all the bits before mixing. A collision
  // only costs time, since the map still compares whole keys.
  h ^= std::uint64_t{key.face} * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

// For example, 11.1 pixels gives 44.4, stored as 44, so it shares glyphs with 11.0.
std::uint32_t Text::quantize_size(float pixel_size) noexcept {
  const float q = round_half_away(pixel_size * 4.0f);
  if (!(q > 0.0f)) {
    return 0;
  }
  if (q >= 4294967296.0f) {
    return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(q);
}

// The reference stays valid as more glyphs are added, because unordered_map doesn't move its
// elements when it rehashes. The key holds only the face's id, so faces used with one cache need
// distinct ids. A glyph that fails to load is cached too, blank and with zero advance, and isn't
// tried again.
const Glyph& Text::glyph(const Face& face, char32_t character, float pixel_size) {
  const Key key{character, face.id(), quantize_size(pixel_size)};
  if (auto found = glyphs_.find(key); found != glyphs_.end()) {
    return found->second;
  }
  Glyph glyph;
  glyph.index = face.glyph_index(character);
  Face::Impl& impl = face.impl();
  // Sizes up to 64k pixels; 26.6 fixed point holds the quarter pixel exactly (q * 16).
  const FT_F26Dot6 size26 = static_cast<FT_F26Dot6>(std::min(key.quarter_pixels, 1u << 18)) * 16;
  bool rendered = size26 > 0;
  if (rendered && impl.current_size != size26) {
    // At 72 dpi one point is one pixel, and a width of 0 means the same as the height. A failure
    // resets the remembered size, so the next call sets it again.
    rendered = FT_Set_Char_Size(impl.face, 0, size26, 72, 72) == 0;
    impl.current_size = rendered ? size26 : -1;
  }
  // Light hinting: vertical only, so stems sit on pixel rows at small sizes while advances
  // and horizontal shapes stay as designed.
  if (rendered && FT_Load_Glyph(impl.face, glyph.index, FT_LOAD_TARGET_LIGHT) == 0 &&
      FT_Render_Glyph(impl.face->glyph, FT_RENDER_MODE_LIGHT) == 0) {
    const FT_GlyphSlot slot = impl.face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // The unhinted advance, in 16.16 fixed point. It is read before the bitmap test so that a
    // space, which has no pixels, still moves the pen.
    glyph.advance = static_cast<float>(slot->linearHoriAdvance) / 65536.0f;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.width > 0 && bitmap.rows > 0) {
      glyph.width = bitmap.width;
      glyph.height = bitmap.rows;
      glyph.xmin = slot->bitmap_left;
      // bitmap_top is the height of the top edge above the baseline: with 8 and 10 rows, ymin is
      // -2, two pixels below it.
      glyph.ymin = slot->bitmap_top - static_cast<std::int32_t>(bitmap.rows);
      glyph.coverage.resize(std::size_t{glyph.width} * glyph.height);
      for (std::uint32_t row = 0; row < glyph.height; ++row) {
        // Source rows are `pitch` bytes apart, which can be more than the width, so they are
        // copied one at a time into a tightly packed buffer.
        const unsigned char* src = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        std::copy(src, src + glyph.width, glyph.coverage.begin() + std::ptrdiff_t(row) * glyph.width);
      }
    }
  }
  return glyphs_.emplace(key, std::move(glyph)).first->second;
}

float Text::kerning(const Face& face, std::uint32_t left, std::uint32_t right, float pixel_size) const noexcept {
  const std::int32_t units = face.kerning_units(left, right);
  if (units == 0) {
    return 0.0f;
  }
  // For example, -50 units at 20 pixels in a 1000-unit em moves the pen back by one pixel.
  return static_cast<float>(units) * pixel_size / static_cast<float>(face.units_per_em());
}

float Text::width(const Face& face, std::string_view text, float size, float scale) {
  if (text.empty() || !(scale > 0.0f)) {
    // The negated test also turns away a NaN scale, and it protects the division at the end.
    return 0.0f;
  }
  const float pixel_size = size * scale;
  float sum = 0.0f;
  // An optional rather than 0, because 0 is a real glyph index: the missing-glyph shape.
  std::optional<std::uint32_t> previous;
  for (std::size_t at = 0; at < text.size();) {
    const Glyph& g = glyph(face, next_code_point(text, at), pixel_size);
    if (previous) {
      sum += kerning(face, *previous, g.index, pixel_size);
    }
    sum += g.advance;
    previous = g.index;
  }
  return sum / scale;
}

float Text::draw(PixmapMut target, std::string_view text, const TextStyle& style, const Transform& transform,
                 float x, float baseline_y) {
  return draw_clipped(target, text, style, transform, x, baseline_y, std::nullopt);
}

float Text::draw_clipped(PixmapMut target, std::string_view text, const TextStyle& style,
                         const Transform& transform, float x, float baseline_y, std::optional<TextClip> clip) {
  const float sx = transform.sx;
  const float pixel_size = style.size * sx;
  // The baseline is snapped once, so all glyphs of the text sit on the same pixel row.
  const std::int32_t baseline = nearest_i32(baseline_y * sx + transform.ty);
  // The pen stays fractional and is rounded only when a glyph is placed, so rounding errors don't
  // add up along the text.
  float pen = x * sx + transform.tx;

  const auto width = static_cast<std::int64_t>(target.width);
  const auto height = static_cast<std::int64_t>(target.height);
  std::int64_t x0 = 0, x1 = width, y0 = 0, y1 = height;
  if (clip) {
    // The clip is rounded to whole pixels and cut to the target. An inverted or outside clip
    // leaves an empty range, which turns drawing off below.
    x0 = std::max<std::int64_t>(nearest_i32(clip->left * sx + transform.tx), 0);
    x1 = std::min<std::int64_t>(nearest_i32(clip->right * sx + transform.tx), width);
    y0 = std::max<std::int64_t>(nearest_i32(clip->top * transform.sy + transform.ty), 0);
    y1 = std::min<std::int64_t>(nearest_i32(clip->bottom * transform.sy + transform.ty), height);
  }

  // Source colour as bytes: premultiplied unless the colour is fully opaque.
  const Colour c = style.colour;
  float r = c.r, g = c.g, b = c.b;
  if (c.a != 1.0f) {
    r = unit_clamp(r * c.a);
    g = unit_clamp(g * c.a);
    b = unit_clamp(b * c.a);
  }
  // For example, (1, 0.5, 0) at alpha 0.5 becomes 128, 64, 0 with an alpha byte of 128.
  const std::uint32_t s8[3] = {to_byte(r), to_byte(g), to_byte(b)};
  const std::uint32_t a8 = to_byte(c.a);

  // The vertical band a line of this size can touch; nothing is drawn when it misses the clip.
  const float band = std::ceil(pixel_size);
  // The limits on the band also reject NaN and keep the integer casts below in range.
  bool drawing = target.data != nullptr && x0 < x1 && y0 < y1 && band >= 0.0f && band < 1.0e9f;
  if (drawing) {
    const std::int64_t band_top = std::int64_t{baseline} - static_cast<std::int64_t>(band);
    const std::int64_t band_bottom = std::int64_t{baseline} + static_cast<std::int64_t>(band);
    drawing = band_top < y1 && band_bottom > y0;
  }

  const Face& face = *style.face;
  std::optional<std::uint32_t> previous;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t character = next_code_point(text, at);
    // The index is needed before placement, since kerning against the previous glyph moves the pen
    // first.
    const std::uint32_t index = face.glyph_index(character);
    if (previous) {
      pen += kerning(face, *previous, index, pixel_size);
    }
    previous = index;
    const Glyph& glyph = this->glyph(face, character, pixel_size);
    if (drawing && !glyph.coverage.empty()) {
      const std::int64_t left = std::int64_t{nearest_i32(pen)} + glyph.xmin;
      // With the baseline at 20, ymin -2 and height 10, the top row is 12 and the last row is 21.
      const std::int64_t top = std::int64_t{baseline} - glyph.ymin - static_cast<std::int64_t>(glyph.height);
      const std::int64_t row_begin = std::max<std::int64_t>(top, y0);
      const std::int64_t row_end = std::min<std::int64_t>(top + glyph.height, y1);
      const std::int64_t col_begin = std::max<std::int64_t>(left, x0);
      const std::int64_t col_end = std::min<std::int64_t>(left + glyph.width, x1);
      for (std::int64_t py = row_begin; py < row_end; ++py) {
        // Rows and columns are clamped to the glyph's own box as well as the clip, so these
        // offsets stay inside the coverage.
        const std::uint8_t* cov = glyph.coverage.data() + (py - top) * glyph.width;
        std::uint8_t* row = target.data + py * width * 4;
        for (std::int64_t px = col_begin; px < col_end; ++px) {
          const std::uint32_t cv = cov[px - left];
          if (cv == 0) {
            continue;
          }
          std::uint8_t* d = row + px * 4;
          // Coverage times alpha is the source weight, and adding 127 before dividing by 255
          // rounds to nearest. Both alpha and colour then follow source-over: source plus
          // destination times (255 - w).
          const std::uint32_t w = (cv * a8 + 127) / 255;
          const std::uint32_t alpha = std::min(255u, w + (d[3] * (255 - w) + 127) / 255);
          for (int ch = 0; ch < 3; ++ch) {
            std::uint32_t v = std::min(255u, (cv * s8[ch] + 127) / 255 + (d[ch] * (255 - w) + 127) / 255);
            // Premultiplied pixels need each colour channel to be no larger than alpha, so it is
            // capped here.
            d[ch] = static_cast<std::uint8_t>(std::min(v, alpha));
          }
          d[3] = static_cast<std::uint8_t>(alpha);
        }
      }
    }
    // Outside the drawing test, so clipped text ends at the same place as visible text.
    pen += glyph.advance;
  }
  // Undoes the mapping that set the pen, back to logical units.
  return (pen - transform.tx) / sx;
}

const SharedFont& shared_font() {
  // Built on a thread's first call and kept until that thread ends, so the returned reference must
  // not outlive it or be handed to another thread.
  thread_local const SharedFont FONT{std::make_shared<Face>(JOST_MEDIUM, 0u), Shared<Text>::make()};
  return FONT;
}

}  // namespace ondrel
