#pragma once
// Text for the editor: one TrueType face, a glyph cache keyed by quarter-pixel sizes, widths
// with the font's pair kerning, and drawing that blends glyph coverage straight into a
// premultiplied RGBA pixmap with integer arithmetic. One character is one glyph, left to right;
// there is no shaping. Texts are UTF-8; an ill-formed byte counts as U+FFFD.
//
// Main thread only: a face and a cache belong to the thread that made them.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ondrel/base/shared.hpp"
#include "ondrel/core/raster.hpp"

namespace ondrel {

// The embedded Jost Medium TrueType file.
extern const std::span<const std::uint8_t> JOST_MEDIUM;

struct LineMetrics {
  float ascent = 0.0f;   // pixels above the baseline
  float descent = 0.0f;  // pixels below it, negative
};

// A parsed TrueType font. Not copyable: it owns the parser's state.
class Face {
 public:
  // Parses `font` (which must outlive the face); a font that does not parse is an invariant
  // failure "embedded font {id} won't parse: {reason}": only embedded fonts are ever used.
  Face(std::span<const std::uint8_t> font, std::uint32_t id);
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // Distinguishes faces in a glyph cache; the embedded face is 0.
  std::uint32_t id() const noexcept { return id_; }
  std::uint32_t units_per_em() const noexcept;

  // The font's horizontal ascent and descent scaled to `size` pixels; 0.8 and -0.2 of the size
  // for a font without them.
  LineMetrics line_metrics(float size) const noexcept;

  // The glyph of a character; 0 (the font's missing-glyph shape) when the font lacks it.
  std::uint32_t glyph_index(char32_t character) const noexcept;

  // The font's horizontal kerning table entry for the pair, in font units; 0 for a pair it
  // does not list or a font without the table.
  std::int32_t kerning_units(std::uint32_t left_glyph, std::uint32_t right_glyph) const noexcept;

  struct Impl;
  Impl& impl() const noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  std::uint32_t id_;
};

// One character rasterised at one size.
struct Glyph {
  std::uint32_t index = 0;  // glyph index in the font
  std::int32_t xmin = 0;    // bitmap's left column, pixels right of the pen
  std::int32_t ymin = 0;    // bitmap's bottom row, pixels above the baseline
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float advance = 0.0f;                // pixels
  std::vector<std::uint8_t> coverage;  // width x height, top row first, 0 empty .. 255 full
};

struct TextStyle {
  std::shared_ptr<Face> face;
  Colour colour;       // straight alpha
  float size = 11.0f;  // logical pixels
};

// A clip in logical coordinates, as edges.
struct TextClip {
  float left;
  float top;
  float right;
  float bottom;
};

// The glyph cache and the text operations that use it. Glyphs are rasterised once per
// (character, face, quarter-pixel size) and kept for the cache's life.
class Text {
 public:
  Text();

  // Pixel size in quarter pixels, to the nearest with halves away from zero, saturating
  // (NaN and negatives give 0): the size part of the cache key.
  static std::uint32_t quantize_size(float pixel_size) noexcept;

  const Glyph& glyph(const Face& face, char32_t character, float pixel_size);

  // Logical width of `text` drawn at `size` on a display of `scale`; 0 for an empty text or a
  // scale that is not positive.
  float width(const Face& face, std::string_view text, float size, float scale);

  // Draws `text` with its pen starting at logical x on the logical baseline y; `transform`
  // maps logical coordinates to pixmap pixels (uniform scale and translation only). Returns
  // the logical x where the pen ends; a clipped-away text still advances the pen.
  float draw(PixmapMut target, std::string_view text, const TextStyle& style, const Transform& transform, float x,
             float baseline_y);
  float draw_clipped(PixmapMut target, std::string_view text, const TextStyle& style, const Transform& transform,
                     float x, float baseline_y, std::optional<TextClip> clip);

  std::size_t cached_glyphs() const noexcept { return glyphs_.size(); }

 private:
  struct Key {
    char32_t character;
    std::uint32_t face;
    std::uint32_t quarter_pixels;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::uint64_t seed;
    std::size_t operator()(const Key& key) const noexcept;
  };

  float kerning(const Face& face, std::uint32_t left, std::uint32_t right, float pixel_size) const noexcept;

  std::unordered_map<Key, Glyph, KeyHash> glyphs_;
};

// The thread's shared face over JOST_MEDIUM (id 0) and its shared glyph cache, created on the
// first call on each thread.
struct SharedFont {
  std::shared_ptr<Face> face;
  Shared<Text> text;
};
const SharedFont& shared_font();

}  // namespace ondrel
