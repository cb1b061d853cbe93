/*
 * Paints the panel, knob and key pictures as vector shapes on pixmaps and encodes them as PNG.
 * Drawing goes through a canvas that turns logical units into pixels: the panel uses the requested
 * scale, while the knob and key skins use scale 1 and take their dimensions as fractions of the
 * picture size. Shapes are laid over one another from back to front, with translucent black and
 * white for shade and light, so the order of the calls is part of the picture. The panel takes its
 * control positions from the shared control table, and the preview lays the skins over that panel
 * at the same positions. Drawing text can also record its ink boxes, so layout checks measure the
 * same run of code that makes the picture.
 */
#include "prismel/artwork.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include "ondrel/base/invariant.hpp"
#include "ondrel/core/png.hpp"
#include "ondrel/core/widget.hpp"
#include "ondrel/text/text.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/params.hpp"

namespace prismel::artwork {
namespace {

using ondrel::Colour;
using ondrel::FillRule;
using ondrel::LinearGradient;
using ondrel::Paint;
using ondrel::Path;
using ondrel::Pixmap;
using ondrel::Stroke;
using ondrel::Transform;

// The palette: a dark, cool grey panel, light engraving, one warm accent.
constexpr Colour PANEL_TOP = Colour::from_rgba8(36, 37, 41);
constexpr Colour PANEL_BOTTOM = Colour::from_rgba8(25, 26, 29);
constexpr Colour LABEL = Colour::from_rgba8(206, 208, 214);
constexpr Colour HEADING = Colour::from_rgba8(146, 149, 158);
constexpr Colour SCALE = Colour::from_rgba8(150, 153, 162);
constexpr Colour FIGURE = Colour::from_rgba8(124, 127, 136);
constexpr Colour ACCENT = Colour::from_rgba8(255, 154, 46);
// Fills the display area both in the plain faceplate and again in preview(), so the two agree
// where the empty grid is added.
constexpr Colour RECESS = Colour::from_rgba8(11, 13, 16);

// Positions in this file are written as plain numbers against a 1000 x 330 panel, and the layout
// test repeats those limits, so a new size means going through both.
constexpr float FACEPLATE_WIDTH = 1000.0f;
constexpr float FACEPLATE_HEIGHT = 330.0f;

// Blends all four channels linearly, alpha included: t = 0 gives a and t = 1 gives b. t is not
// clamped, so the caller keeps it within 0 to 1, as the squared result of lit() does.
Colour mix(Colour a, Colour b, float t) {
  return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Shade and light are black or white at a low alpha, so they tint what is already on the pixmap
// and have to be drawn after it.
Colour black(float alpha) { return Colour{0, 0, 0, alpha}; }
Colour white(float alpha) { return Colour{1, 1, 1, alpha}; }

// A point at angle `degrees` clockwise from 12 o'clock.
std::array<float, 2> polar(float cx, float cy, float radius, float degrees) {
  // y grows downwards in the picture, hence the minus before the cosine: 0 degrees gives (cx, cy -
  // radius), 90 gives (cx + radius, cy), and -135 lies at the lower left, where the scales begin.
  const double a = double(degrees) * std::numbers::pi / 180.0;
  return {cx + radius * float(std::sin(a)), cy - radius * float(std::cos(a))};
}

Path rounded_rect(float x, float y, float w, float h, float r) {
  return ondrel::rounded_rect(ondrel::Rect{x, y, w, h}, r);
}

// The path is left open and encloses no area, so it is meant for stroke(), not fill().
Path segment(float x0, float y0, float x1, float y1) {
  Path p;
  p.move_to(x0, y0).line_to(x1, y1);
  return p;
}

// y0 and y1 are in the units of the shape being painted. Callers pass about the top and bottom of
// that shape, so that both end colours show on it. A lighter top reads as raised, a darker top as
// hollow.
Paint vertical(float y0, Colour top, float y1, Colour bottom) {
  Paint paint;
  paint.shader = LinearGradient(0, y0, 0, y1, {{0.0f, top}, {1.0f, bottom}});
  return paint;
}

// Drawing in logical units onto a pixmap at one scale.
class Canvas {
 public:
  // The canvas owns neither the pixels nor the box list: it keeps a view and a bare pointer, so
  // both must outlive it. With a null list, text() draws without recording anything.
  Canvas(Pixmap& pixmap, float scale, std::vector<ondrel::Rect>* text_boxes = nullptr)
      : target_(pixmap.view_mut()),
        transform_(Transform::from_scale(scale, scale)),
        scale_(scale),
        text_boxes_(text_boxes) {}

  void fill(const Path& path, const Paint& paint) {
    ondrel::fill_path(target_, path, paint, FillRule::NonZero, transform_);
  }
  void fill(const Path& path, Colour colour) { fill(path, Paint::solid(colour)); }
  void stroke(const Path& path, const Paint& paint, float width, ondrel::LineCap cap = ondrel::LineCap::Butt) {
    ondrel::stroke_path(target_, path, paint, Stroke{width, 4.0f, cap, ondrel::LineJoin::Round}, transform_);
  }
  void stroke(const Path& path, Colour colour, float width, ondrel::LineCap cap = ondrel::LineCap::Butt) {
    stroke(path, Paint::solid(colour), width, cap);
  }

  // Text with extra spacing between letters (in logical units); anchor 0 left, 0.5 centred,
  // 1 right-aligned at x.
  void text(std::string_view text, float x, float baseline, float size, Colour colour, float tracking = 0.0f,
            float anchor = 0.0f) {
    const ondrel::SharedFont& font = ondrel::shared_font();
    // The borrow lasts until the function returns, because measuring, ink extents and drawing all
    // use the same cache. No other holder may have it borrowed in the meantime.
    auto cache = font.text.try_borrow();
    ondrel::ensure(static_cast<bool>(cache), "the text cache is free while artwork is drawn");
    float width = 0.0f;
    // Each byte is measured and drawn as one character, so the text has to be ASCII; a multi-byte
    // character would fall apart into several glyphs. The width must be known before the first
    // letter is placed, hence a separate pass.
    for (std::size_t i = 0; i < text.size(); ++i) {
      width += cache->width(*font.face, text.substr(i, 1), size, scale_);
    }
    // Spacing goes between letters and not after the last: "MIX" at 1.2 gains 2.4 units. The test
    // for empty text keeps the unsigned size() - 1 from wrapping round to a huge number.
    width += tracking * float(!text.empty() ? text.size() - 1 : 0);
    // Shifts the start left by the anchored share of the width: a text 30 units wide at x = 100
    // starts at 85 when centred and at 70 when right-aligned.
    float pen = x - width * anchor;
    const float start = pen;
    const ondrel::TextStyle style{font.face, colour, size};
    // Ink extent above and below the baseline, in pixels, from the glyphs themselves.
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const ondrel::Glyph& glyph = cache->glyph(*font.face, char32_t(text[i]), size * scale_);
      if (glyph.height > 0) {
        // ymin is the glyph's lower edge relative to the baseline, positive upwards. With ymin =
        // -2 and height = 9, top becomes 7 and bottom -2, so the box is 9 pixels tall and starts 7
        // above the baseline. Both begin at 0, so the box reaches the baseline even when the ink
        // does not.
        top = std::max(top, glyph.ymin + std::int32_t(glyph.height));
        bottom = std::min(bottom, glyph.ymin);
      }
      pen = cache->draw(target_, text.substr(i, 1), style, transform_, pen, baseline) + tracking;
    }
    if (text_boxes_ != nullptr) {
      // The loop adds the spacing after the last letter too, so one is taken off here to match the
      // drawn width. The ink extents were measured in pixels and are divided by the scale to get
      // back to logical units.
      text_boxes_->push_back(ondrel::Rect{start, baseline - float(top) / scale_, pen - tracking - start,
                                          float(top - bottom) / scale_});
    }
  }

 private:
  ondrel::PixmapMut target_;
  Transform transform_;
  float scale_;
  std::vector<ondrel::Rect>* text_boxes_;
};

// The result of creating the pixmap is checked here once, so the drawing functions can use it
// without a test of their own.
Pixmap blank(std::uint32_t w, std::uint32_t h) {
  auto p = Pixmap::create(w, h);
  ondrel::ensure(p.has_value(), "artwork has a drawable size");
  return std::move(*p);
}

// ---- knob scales ------------------------------------------------------------------------

enum class Scale {
  Continuous,  // eleven ticks, longer at the ends and the middle
  Stepped8,    // eight ticks with the figures 1 to 8
};

// The control number is used directly as an index into faceplate::CONTROLS, so renumbering
// controls there means changing these tables and default_position() as well. Only `low` is tested
// before the end figures are drawn, so fill in both figures or leave both empty.
struct KnobMarks {
  ondrel::ControlId control;
  std::string_view label;
  Scale scale;
  std::string_view low;   // figure at the start of the sweep (large knobs only)
  std::string_view high;  // figure at the end
};

constexpr KnobMarks KNOB_MARKS[] = {
    {0, "MIX", Scale::Continuous, "0", "100"},    {4, "AMOUNT", Scale::Continuous, "0", "100"},
    {5, "MULT", Scale::Stepped8, "", ""},         {6, "DIV", Scale::Stepped8, "", ""},
    {7, "AMOUNT", Scale::Continuous, "0", "100"}, {8, "MULT", Scale::Stepped8, "", ""},
    {9, "DIV", Scale::Stepped8, "", ""},          {14, "RESONANCE", Scale::Continuous, "0", "100"},
    {15, "FOCUS", Scale::Continuous, "0", "100"}, {16, "WIDTH", Scale::Continuous, "", ""},
    {17, "SPEED", Scale::Continuous, "", ""},     {18, "TONE", Scale::Continuous, "", ""},
    {19, "THRESHOLD", Scale::Continuous, "", ""},
};

struct KeyMarks {
  ondrel::ControlId control;
  std::string_view label;
};

constexpr KeyMarks KEY_MARKS[] = {
    {1, "MONO"}, {2, "STEREO"}, {3, "DRY CUT"}, {11, "LIN"}, {12, "IRR"}, {13, "TET"},
};

// Works outwards from the control's rectangle: seat ring, ticks, figures, then the name. The
// radius comes from the width alone, so the rectangle is expected to be square.
void draw_knob_marks(Canvas& c, const KnobMarks& marks) {
  const ondrel::Rect rect = faceplate::CONTROLS[marks.control].rect;
  const float cx = rect.x + rect.width / 2;
  const float cy = rect.y + rect.height / 2;
  const float r = rect.width / 2;
  // A 48-unit knob has r = 24 and gets the shorter ticks; a 64-unit knob has r = 32 and gets the
  // longer ones.
  const bool small = r < 30.0f;

  // A dark seat ring where the knob meets the panel.
  c.stroke(Path::circle(cx, cy + 0.5f, r + 1.0f), black(0.45f), 1.5f);

  const float inner = r + 3.0f;
  if (marks.scale == Scale::Continuous) {
    for (int i = 0; i <= 10; ++i) {
      // Ten steps of 27 degrees span the 270 degree sweep: i = 0 is -135, i = 5 is straight up and
      // i = 10 is 135.
      const float angle = -135.0f + 27.0f * float(i);
      const bool major = i == 0 || i == 5 || i == 10;
      const float outer = inner + (major ? (small ? 5.0f : 6.5f) : (small ? 3.0f : 4.0f));
      const auto a = polar(cx, cy, inner, angle);
      const auto b = polar(cx, cy, outer, angle);
      c.stroke(segment(a[0], a[1], b[0], b[1]), SCALE.with_alpha(major ? 0.95f : 0.6f), major ? 1.1f : 0.9f,
               ondrel::LineCap::Round);
    }
  } else {
    for (int i = 0; i < 8; ++i) {
      // Eight positions have seven gaps, so the step is 270 / 7, about 38.6 degrees, which puts
      // figure 1 at -135 and figure 8 at 135.
      const float angle = -135.0f + 270.0f / 7.0f * float(i);
      const auto a = polar(cx, cy, inner, angle);
      const auto b = polar(cx, cy, inner + 2.5f, angle);
      c.stroke(segment(a[0], a[1], b[0], b[1]), SCALE.with_alpha(0.8f), 1.0f, ondrel::LineCap::Round);
      // Each figure sits just outside the control's square, whatever its angle.
      const double rad = double(angle) * std::numbers::pi / 180.0;
      // Distance from the centre to the edge of the control's square along this angle: r straight
      // up, about 1.41 r on the diagonal. The larger of sine and cosine never falls below about
      // 0.707, so the division cannot meet zero.
      const float edge = r / float(std::max(std::fabs(std::sin(rad)), std::fabs(std::cos(rad))));
      // The first term clears the tick, the second clears the square. For r = 24 at -135 degrees,
      // edge is 33.9 and the figure goes to 38.9; near -19 degrees the edge is only 25.4, so the
      // tick decides and it goes to 34.5.
      const auto f = polar(cx, cy, std::max(inner + 7.5f, edge + 5.0f), angle);
      const char digit[2] = {char('1' + i), 0};
      // Text is placed by its baseline, so 2.6 units down brings the middle of the small figure to
      // about the computed point.
      c.text(std::string_view(digit, 1), f[0], f[1] + 2.6f, 7.5f, FIGURE, 0.0f, 0.5f);
    }
  }
  float label_baseline = rect.y + rect.height + 13.0f;
  if (!marks.low.empty()) {
    // The end figures sit just below the outer ends of the first and last ticks.
    const auto lo = polar(cx, cy, inner + 6.5f, -135.0f);
    const auto hi = polar(cx, cy, inner + 6.5f, 135.0f);
    // The drop of 12 takes the figures clear of the control. For r = 40 the tick end is 35 below
    // the centre, so the baseline is at 47 while the square ends at 40.
    c.text(marks.low, lo[0] - 3.0f, lo[1] + 12.0f, 7.5f, FIGURE, 0.3f, 0.5f);
    c.text(marks.high, hi[0] + 3.0f, hi[1] + 12.0f, 7.5f, FIGURE, 0.3f, 0.5f);
    // The name goes a line below the figures when they come down that far.
    label_baseline = std::max(label_baseline, hi[1] + 20.0f);
  }
  c.text(marks.label, cx, label_baseline, 8.5f, LABEL, 1.2f, 0.5f);
}

void draw_key_marks(Canvas& c, const KeyMarks& marks) {
  const ondrel::Rect rect = faceplate::CONTROLS[marks.control].rect;
  const float cx = rect.x + rect.width / 2;
  // A shallow seat under the key and a short rule beneath it.
  c.fill(rounded_rect(rect.x - 1.0f, rect.y - 0.5f, rect.width + 2.0f, rect.height + 2.0f, 5.0f), black(0.35f));
  c.stroke(segment(cx - 6.0f, rect.y + rect.height + 5.5f, cx + 6.0f, rect.y + rect.height + 5.5f),
           SCALE.with_alpha(0.7f), 1.0f, ondrel::LineCap::Round);
  c.text(marks.label, cx, rect.y + rect.height + 17.0f, 8.0f, LABEL, 1.0f, 0.5f);
}

// An engraved line: a dark cut with a faint lit lower lip.
void engrave(Canvas& c, float x0, float y0, float x1, float y1) {
  c.stroke(segment(x0, y0, x1, y1), black(0.5f), 1.0f);
  // The lit lip is the same line moved by one unit, down for a horizontal cut and to the right for
  // an upright one. Moving it along its own length would only lay it over the dark cut.
  const bool horizontal = std::fabs(y1 - y0) < std::fabs(x1 - x0);
  const float dx = horizontal ? 0.0f : 1.0f;
  const float dy = horizontal ? 1.0f : 0.0f;
  c.stroke(segment(x0 + dx, y0 + dy, x1 + dx, y1 + dy), white(0.05f), 1.0f);
}

void heading(Canvas& c, std::string_view text, float cx, float baseline, float half_span) {
  c.text(text, cx, baseline, 8.5f, HEADING, 1.8f, 0.5f);
  // Rules either side of the heading.
  const float gap = 4.0f + float(text.size()) * 3.6f;
  engrave(c, cx - half_span, baseline - 3.0f, cx - gap, baseline - 3.0f);
  engrave(c, cx + gap, baseline - 3.0f, cx + half_span, baseline - 3.0f);
}

void screw(Canvas& c, float cx, float cy) {
  c.fill(Path::circle(cx, cy + 0.6f, 4.6f), black(0.45f));
  c.fill(Path::circle(cx, cy, 4.2f),
         vertical(cy - 4.2f, Colour::from_rgba8(92, 94, 100), cy + 4.2f, Colour::from_rgba8(38, 39, 43)));
  // This gradient runs the opposite way to the outer disc, dark above and light below, which makes
  // the head look sunk inside its rim.
  c.fill(Path::circle(cx, cy, 3.3f),
         vertical(cy - 3.3f, Colour::from_rgba8(52, 53, 58), cy + 3.3f, Colour::from_rgba8(70, 72, 78)));
  // The two angles are 180 degrees apart, so the slot runs straight through the centre.
  const auto a = polar(cx, cy, 2.6f, -60.0f);
  const auto b = polar(cx, cy, 2.6f, 120.0f);
  c.stroke(segment(a[0], a[1], b[0], b[1]), black(0.7f), 1.0f);
}

void brand(Canvas& c) {
  c.text("Prismel", 26.0f, 47.0f, 25.0f, Colour::from_rgba8(236, 237, 240), 0.4f);
  c.text("HARMONIC FILTER", 27.0f, 63.0f, 7.5f, HEADING, 1.6f);
  // The mark: white light into a prism, one warm ray out.
  const float px = 140.0f;
  const float py = 42.0f;
  Path prism;
  prism.move_to(px, py - 13.0f).line_to(px + 8.5f, py + 2.0f).line_to(px - 8.5f, py + 2.0f).close();
  // Both rays are drawn before the prism. At 5.5 above py the prism is 4.25 wide to each side, so
  // the ray ends at 4.2 and 4.0 lie just inside it, and the fill and outline hide their round
  // caps.
  c.stroke(segment(px - 22.0f, py - 1.0f, px - 4.2f, py - 5.5f), white(0.55f), 1.2f, ondrel::LineCap::Round);
  c.stroke(segment(px + 4.0f, py - 5.5f, px + 20.0f, py + 1.5f), ACCENT, 1.6f, ondrel::LineCap::Round);
  c.fill(prism, Colour::from_rgba8(44, 45, 50));
  c.stroke(prism, Colour::from_rgba8(200, 202, 208), 1.2f);
}

void display_recess(Canvas& c) {
  const ondrel::Rect d = faceplate::CONTROLS[faceplate::DISPLAY_CONTROL].rect;
  // Lit lower lip, dark bezel, then the glass.
  c.fill(rounded_rect(d.x - 7.0f, d.y - 6.0f, d.width + 14.0f, d.height + 14.0f, 7.0f), white(0.06f));
  c.fill(rounded_rect(d.x - 7.0f, d.y - 7.0f, d.width + 14.0f, d.height + 14.0f, 7.0f),
         vertical(d.y - 7.0f, Colour::from_rgba8(6, 7, 9), d.y + d.height + 7.0f, Colour::from_rgba8(17, 18, 21)));
  c.fill(rounded_rect(d.x - 2.0f, d.y - 2.0f, d.width + 4.0f, d.height + 4.0f, 3.0f), Colour::from_rgba8(4, 5, 6));
  c.fill(Path::rect(d.x, d.y, d.width, d.height), RECESS);
}

// ---- skins ------------------------------------------------------------------------------

// Brightness of a surface facing `degrees` (clockwise from 12 o'clock) under the fixed light,
// which comes from above and a little to the left.
float lit(float degrees) {
  // Brightest, 1, at -25 degrees and darkest, 0, at 155, directly opposite; a surface at 65
  // degrees gets 0.5.
  const double a = (double(degrees) + 25.0) * std::numbers::pi / 180.0;
  return float(0.5 + 0.5 * std::cos(a));
}

}  // namespace

namespace {

// Serves both the picture and the layout check, so the boxes cannot drift from what is drawn. The
// opaque panel fill has to come first, since the edges, dividers and seats are translucent and
// tint it.
Pixmap draw_faceplate(float scale, std::vector<ondrel::Rect>* text_boxes) {
  const ondrel::RasterSize size = ondrel::scaled_size({FACEPLATE_WIDTH, FACEPLATE_HEIGHT}, scale);
  Pixmap pixmap = blank(size.width, size.height);
  Canvas c(pixmap, scale, text_boxes);

  c.fill(Path::rect(0, 0, FACEPLATE_WIDTH, FACEPLATE_HEIGHT),
         vertical(0, PANEL_TOP, FACEPLATE_HEIGHT, PANEL_BOTTOM));
  // Soft light falling on the upper half of the panel.
  c.fill(Path::rect(0, 0, FACEPLATE_WIDTH, 140), vertical(0, white(0.025f), 140, white(0.0f)));
  // Chamfered edges: lit top, shaded bottom and sides.
  c.fill(Path::rect(0, 0, FACEPLATE_WIDTH, 1.0f), white(0.10f));
  c.fill(Path::rect(0, FACEPLATE_HEIGHT - 1.5f, FACEPLATE_WIDTH, 1.5f), black(0.5f));
  c.fill(Path::rect(0, 0, 1.0f, FACEPLATE_HEIGHT), white(0.04f));
  c.fill(Path::rect(FACEPLATE_WIDTH - 1.0f, 0, 1.0f, FACEPLATE_HEIGHT), black(0.35f));

  // Section dividers.
  engrave(c, 188.0f, 18.0f, 188.0f, 312.0f);
  engrave(c, 414.0f, 18.0f, 414.0f, 312.0f);
  engrave(c, 767.0f, 18.0f, 767.0f, 312.0f);

  screw(c, 11.0f, 11.0f);
  screw(c, 989.0f, 11.0f);
  screw(c, 11.0f, 319.0f);
  screw(c, 989.0f, 319.0f);

  brand(c);
  heading(c, "HARMONIC A", 244.0f, 31.0f, 48.0f);
  heading(c, "HARMONIC B", 356.0f, 31.0f, 48.0f);
  heading(c, "RESONATOR", 863.0f, 31.0f, 78.0f);

  // Mode keys: a bracket naming the pair.
  c.text("MODE", 85.0f, 234.0f, 7.5f, HEADING, 1.6f, 0.5f);
  engrave(c, 52.0f, 231.0f, 68.0f, 231.0f);
  engrave(c, 102.0f, 231.0f, 118.0f, 231.0f);
  // The grid keys' group name, left of them.
  c.text("GRID", 506.0f, 261.5f, 7.5f, HEADING, 1.6f, 1.0f);

  display_recess(c);
  // Boxes are recorded in drawing order, so the text number in a failed layout test counts the
  // text() calls made from brand() onwards.
  for (const KnobMarks& marks : KNOB_MARKS) {
    draw_knob_marks(c, marks);
  }
  for (const KeyMarks& marks : KEY_MARKS) {
    draw_key_marks(c, marks);
  }
  c.text("CORVANE LABS", 590.0f, 316.0f, 8.0f, HEADING, 2.6f, 0.5f);
  return pixmap;
}

}  // namespace

Pixmap faceplate(float scale) { return draw_faceplate(scale, nullptr); }

std::vector<ondrel::Rect> faceplate_text_boxes() {
  std::vector<ondrel::Rect> boxes;
  // The drawn panel is thrown away; only the recorded boxes are wanted. At scale 1 one pixel of
  // ink is one logical unit.
  draw_faceplate(1.0f, &boxes);
  return boxes;
}

Pixmap knob_pointer(std::uint32_t pixels) {
  Pixmap pixmap = blank(pixels, pixels);
  const float n = float(pixels);
  Canvas c(pixmap, 1.0f);
  // The line points straight up, the middle of the sweep, on an otherwise clear picture, so
  // preview() can rotate it about the centre over the body. It runs from 0.37 to 0.14 of the
  // height: in a 96-pixel picture, from about y = 35.5 to 13.4.
  const float cx = n / 2;
  // A dark keyline under the orange line keeps it readable over the lit half of the cap.
  c.stroke(segment(cx, n * 0.5f - 0.13f * n, cx, n * 0.5f - 0.36f * n), black(0.55f), 0.042f * n + 1.0f,
           ondrel::LineCap::Round);
  c.stroke(segment(cx, n * 0.5f - 0.13f * n, cx, n * 0.5f - 0.36f * n), ACCENT, 0.042f * n,
           ondrel::LineCap::Round);
  return pixmap;
}

Pixmap knob_body(std::uint32_t pixels, int phase) {
  // Phase 4 would turn the grip by a full 6 degrees and so repeat phase 0.
  ondrel::ensure(phase >= 0 && phase < 4, "a knob body has four phases");
  Pixmap pixmap = blank(pixels, pixels);
  const float n = float(pixels);
  const float cx = n / 2;
  const float cy = n / 2;
  Canvas c(pixmap, 1.0f);

  // Contact shadow, offset down (light from above).
  for (int i = 0; i < 5; ++i) {
    // Five shrinking discs at a low alpha add up to a soft edge: the outermost ring is covered
    // once, while the middle gets all five, 1 - 0.91^5, or about 0.38.
    c.fill(Path::circle(cx, cy + 0.03f * n, 0.49f * n - float(i) * 0.012f * n), black(0.09f));
  }
  const float rim = 0.455f * n;
  const float grip = 0.385f * n;
  c.fill(Path::circle(cx, cy, rim), Colour::from_rgba8(20, 20, 23));
  // Knurled grip: one ridge per 6 degrees, shaded by where it faces.
  const float turn = 1.5f * float(phase);
  for (int j = 0; j < 60; ++j) {
    // The shading below uses the turned angle, so ridges move through the light while the light
    // stays put. Rotating one finished body picture would carry its highlights round with it.
    const float a = turn + 6.0f * float(j);
    // Ridges narrow from 3.4 degrees at the inner radius to 2.4 at the rim. The rest of each 6
    // degree step shows the dark disc beneath as a groove.
    const auto p0 = polar(cx, cy, grip, a - 1.7f);
    const auto p1 = polar(cx, cy, rim - 0.006f * n, a - 1.2f);
    const auto p2 = polar(cx, cy, rim - 0.006f * n, a + 1.2f);
    const auto p3 = polar(cx, cy, grip, a + 1.7f);
    Path ridge;
    ridge.move_to(p0[0], p0[1]).line_to(p1[0], p1[1]).line_to(p2[0], p2[1]).line_to(p3[0], p3[1]);
    ridge.close();
    const float l = lit(a);
    // Squaring deepens the shaded side: a ridge lit at 0.5 gets only a quarter of the way to the
    // light colour.
    c.fill(ridge, mix(Colour::from_rgba8(40, 40, 45), Colour::from_rgba8(118, 119, 126), l * l));
  }
  // Rim edge catching the light at the top.
  c.stroke(Path::circle(cx, cy, rim), vertical(cy - rim, white(0.35f), cy + rim, black(0.4f)),
           std::max(1.0f, 0.014f * n));
  // Cap: a raised disc, then a slightly dished face.
  const float cap = 0.37f * n;
  c.fill(Path::circle(cx, cy + 0.012f * n, cap + 0.01f * n), black(0.5f));
  c.fill(Path::circle(cx, cy, cap),
         vertical(cy - cap, Colour::from_rgba8(78, 79, 86), cy + cap, Colour::from_rgba8(28, 28, 32)));
  const float face = 0.335f * n;
  c.fill(Path::circle(cx, cy, face),
         vertical(cy - face, Colour::from_rgba8(40, 41, 46), cy + face, Colour::from_rgba8(56, 57, 63)));
  // Fine concentric turning marks on the face.
  for (int i = 1; i <= 3; ++i) {
    // The rings sit at 0.52, 0.74 and 0.96 of the face radius.
    c.stroke(Path::circle(cx, cy, face * (0.3f + 0.22f * float(i))), white(0.025f), std::max(0.6f, 0.008f * n));
  }
  return pixmap;
}

Pixmap key(std::uint32_t pixels, bool lit_lamp) {
  Pixmap pixmap = blank(pixels, pixels);
  const float n = float(pixels);
  Canvas c(pixmap, 1.0f);
  const float x = 0.07f * n;
  const float y = 0.05f * n;
  const float w = 0.86f * n;
  const float radius = 0.16f * n;
  // Shadow below, body with light from above, a lit top edge, and a slightly dished face.
  c.fill(rounded_rect(x - 0.01f * n, y + 0.06f * n, w + 0.02f * n, w, radius), black(0.45f));
  c.fill(rounded_rect(x, y, w, w, radius),
         vertical(y, Colour::from_rgba8(74, 75, 82), y + w, Colour::from_rgba8(34, 35, 39)));
  c.stroke(rounded_rect(x, y, w, w, radius), Colour::from_rgba8(12, 12, 14), std::max(1.0f, 0.03f * n));
  const float inset = 0.09f * n;
  c.fill(rounded_rect(x + inset, y + inset, w - 2 * inset, w - 2 * inset, radius * 0.6f),
         vertical(y + inset, Colour::from_rgba8(46, 47, 52), y + w - inset, Colour::from_rgba8(58, 59, 65)));
  const float lx = n / 2;
  const float ly = y + w / 2;
  if (lit_lamp) {
    // Four overlapping discs, from 0.30 n down to 0.165 n, make a glow that strengthens inwards;
    // the solid lamp then covers the middle.
    for (int i = 0; i < 4; ++i) {
      c.fill(Path::circle(lx, ly, 0.30f * n - float(i) * 0.045f * n), ACCENT.with_alpha(0.09f));
    }
    c.fill(Path::circle(lx, ly, 0.1f * n), ACCENT);
    c.fill(Path::circle(lx - 0.02f * n, ly - 0.025f * n, 0.045f * n), Colour::from_rgba8(255, 226, 178, 220));
  } else {
    c.fill(Path::circle(lx, ly + 0.01f * n, 0.11f * n), white(0.06f));
    c.fill(Path::circle(lx, ly, 0.1f * n),
           vertical(ly - 0.1f * n, Colour::from_rgba8(28, 22, 18), ly + 0.1f * n, Colour::from_rgba8(74, 52, 32)));
  }
  return pixmap;
}

namespace {

// Control position each control shows at the product's defaults: knobs by their parameter,
// keys lit when their parameter holds their value.
float default_position(ondrel::ControlId control) {
  const auto norm = [](Param p) { return PARAMS[p].normalize(PARAMS[p].default_value()); };
  const auto lit_when = [](Param p, float value) { return PARAMS[p].default_value() == value ? 1.0f : 0.0f; };
  switch (control) {
    case 0:
      return norm(MIX);
    case 1:
      return lit_when(MODE, 0.0f);
    case 2:
      return lit_when(MODE, 1.0f);
    case 3:
      return lit_when(DRY_CUT, 1.0f);
    case 4:
      return norm(A_AMOUNT);
    case 5:
      return norm(A_MULTIPLIER);
    case 6:
      return norm(A_DIVISOR);
    case 7:
      return norm(B_AMOUNT);
    case 8:
      return norm(B_MULTIPLIER);
    case 9:
      return norm(B_DIVISOR);
    case 11:
      return lit_when(GRID, GRID_LIN);
    case 12:
      return lit_when(GRID, GRID_IRR);
    case 13:
      return lit_when(GRID, GRID_TET);
    case 14:
      return norm(RESONANCE);
    case 15:
      return norm(FOCUS);
    case 16:
      return norm(WIDTH);
    case 17:
      return norm(SPEED);
    case 18:
      return norm(TONE);
    case 19:
      return norm(THRESHOLD);
    default:
      return 0.0f;
  }
}

// The display's empty grid, as the spectral display draws it before any sound arrives.
void display_grid(Canvas& c, const ondrel::Rect& r) {
  const float x = r.x + 4, y = r.y + 4, w = r.width - 8, h = r.height - 8;
  const Colour bright = Colour::from_rgba8(42, 47, 55);
  const Colour dim = Colour::from_rgba8(26, 30, 36);
  for (float decade : {10.0f, 100.0f, 1000.0f, 10000.0f}) {
    for (float m : {1.0f, 2.0f, 5.0f}) {
      const float f = m * decade;
      if (f < 40.0f || f > 16000.0f) {
        continue;
      }
      // The axis is logarithmic from 40 to 16000, and 400 is their ratio, so the three numbers
      // change together. For f = 1000 the line falls at log(25) / log(400), about 0.54 of the
      // width.
      const float fx = x + w * std::log(f / 40.0f) / std::log(400.0f);
      c.stroke(segment(fx, y, fx, y + h), m == 1.0f ? bright : dim, 1.0f, ondrel::LineCap::Round);
    }
  }
  for (float db : {0.0f, -12.0f, -24.0f, -36.0f, -48.0f, -60.0f, -72.0f}) {
    // The height covers 84 dB, from -78 at the bottom to +6 at the top, so the 0 dB line lies 6/84
    // of the height below the top edge.
    const float ly = y + h - h * (db + 78.0f) / 84.0f;
    c.stroke(segment(x, ly, x + w, ly), db == 0.0f ? bright : dim, 1.0f, ondrel::LineCap::Round);
  }
}

ondrel::PixmapView layer_view(const Pixmap& p) { return p.view(); }

}  // namespace

// Starts from the finished faceplate and places the same skins that are embedded, computed afresh
// at the needed pixel size. A control without a skin is treated as the display; a skin with a
// period is a knob, otherwise a key.
Pixmap preview(float scale) {
  Pixmap pixmap = faceplate(scale);
  Canvas canvas(pixmap, scale);
  const Transform t = Transform::from_scale(scale, scale);
  for (const ondrel::Control& control : faceplate::CONTROLS) {
    const ondrel::Rect& r = control.rect;
    if (control.skin == nullptr) {
      canvas.fill(Path::rect(r.x, r.y, r.width, r.height), RECESS);
      display_grid(canvas, r);
      continue;
    }
    const std::uint32_t pixels = ondrel::scaled_length(r.width, scale);
    const float v = std::clamp(default_position(control.control_id), 0.0f, 1.0f);
    // Read from right to left: skin pixels shrink to logical units, move to the control, then
    // scale up with the panel. The two scalings cancel, so at scale 2 the 128 pixels of a 64-unit
    // knob cover 128 pixels of the preview without resampling to another size.
    const Transform at =
        t * Transform::from_translate(r.x, r.y) * Transform::from_scale(1.0f / scale, 1.0f / scale);
    const ondrel::PixmapPaint paint{1.0f, ondrel::BlendMode::SourceOver, ondrel::FilterQuality::Bilinear};
    if (control.skin->period_degrees > 0.0f) {
      const float theta = control.skin->sweep_degrees * (v - 0.5f);
      const float period = control.skin->period_degrees;
      // fmod keeps the sign of theta, so a negative remainder is moved up by one period. For theta
      // = -135 and a period of 6 the remainder is -3, phi is 3, and the frame is 2.
      float phi = std::fmod(theta, period);
      if (phi < 0.0f) {
        phi += period;
      }
      // The nearest of the four phases is taken. A phi of 5.5 out of 6 rounds to 4, and the
      // remainder turns that into frame 0, which looks the same one ridge further on.
      const int frame = int(std::round(phi / period * 4.0f)) % 4;
      const Pixmap body = knob_body(pixels, frame);
      ondrel::draw_pixmap(pixmap.view_mut(), 0, 0, layer_view(body), paint, at);
      const Pixmap pointer = knob_pointer(pixels);
      // Only the pointer is really rotated, about the control's centre in panel units; the body
      // beneath shows its turn through the chosen phase and keeps its lighting.
      const Transform turned = t * Transform::from_rotate_at(theta, r.x + r.width / 2, r.y + r.height / 2) *
                               Transform::from_translate(r.x, r.y) *
                               Transform::from_scale(1.0f / scale, 1.0f / scale);
      ondrel::draw_pixmap(pixmap.view_mut(), 0, 0, layer_view(pointer), paint, turned);
    } else {
      const Pixmap picture = key(pixels, v >= 0.5f);
      ondrel::draw_pixmap(pixmap.view_mut(), 0, 0, layer_view(picture), paint, at);
    }
  }
  return pixmap;
}

namespace {

File encode(std::string name, const Pixmap& pixmap) {
  auto png = ondrel::encode_png(pixmap.view());
  ondrel::ensure(png.ok(), "artwork encodes as PNG");
  return File{std::move(name), std::move(*png)};
}

}  // namespace

// Gives 49 files: 3 faceplates, 5 pictures for each of 8 knob sizes and 2 for each of 3 key sizes.
// The artwork test compares this count with the png folder, so a dropped or renamed size leaves a
// stale file to delete.
std::vector<File> embedded_files() {
  std::vector<File> files;
  files.push_back(encode("faceplate_1x.png", faceplate(1.0f)));
  files.push_back(encode("faceplate_1_5x.png", faceplate(1.5f)));
  files.push_back(encode("faceplate_2x.png", faceplate(2.0f)));
  // Every knob picture size: 80, 64 and 48 units at scales 1, 1.5 and 2 (96 serves twice).
  for (std::uint32_t px : {48u, 64u, 72u, 80u, 96u, 120u, 128u, 160u}) {
    const std::string stem = "knob_" + std::to_string(px);
    files.push_back(encode(stem + "_pointer.png", knob_pointer(px)));
    for (int phase = 0; phase < 4; ++phase) {
      // File names count phases from 1, so body1 holds phase 0.
      files.push_back(encode(stem + "_body" + std::to_string(phase + 1) + ".png", knob_body(px, phase)));
    }
  }
  for (std::uint32_t px : {30u, 45u, 60u}) {
    const std::string stem = "key_" + std::to_string(px);
    files.push_back(encode(stem + "_unlit.png", key(px, false)));
    files.push_back(encode(stem + "_lit.png", key(px, true)));
  }
  return files;
}

std::vector<File> preview_files() {
  std::vector<File> files;
  files.push_back(encode("preview.png", preview(1.0f)));
  files.push_back(encode("preview_2x.png", preview(2.0f)));
  return files;
}

}  // namespace prismel::artwork
