/*
 * Draws the controls of a layout, either as vector shapes or from the layers of a skin. widget_for
 * picks the sprite form when a control has a skin and its kind supports one, and default_widget
 * picks the vector form otherwise. A draw clamps the control's value to [0, 1], derives positions
 * from the rect and paints back to front, so later shapes cover earlier ones. Vector shapes are
 * built in per-thread scratch paths, which must be painted before the same path is asked for
 * again. Sprite draws hold one borrow of the skin raster throughout and place its pictures through
 * draw_layer.
 */
#include "ondrel/core/widget.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/round.hpp"
#include "ondrel/core/telemetry_widgets.hpp"
#include "ondrel/core/widgets.hpp"

namespace ondrel {
namespace {

// Paths are rebuilt on every draw; these keep their storage between draws so a steady redraw
// does not allocate. Two, because a widget may hold one path while building another.
Path& scratch_path(int which = 0) {
  // Asking for an index again empties the path handed out earlier under it, since both are the
  // same object. Most helpers here use index 0; fill_rounded uses 1.
  thread_local Path paths[2];
  return paths[which].clear();
}

Colour colour_of(Rgba8 c) noexcept { return Colour::from_rgba8(c.r, c.g, c.b, c.a); }

// The value a widget draws: [0, 1], NaN as 0.
float unit(float v) noexcept {
  // Written as v <= 0, the test would let NaN through to the last line, which would turn it into
  // 1.
  if (!(v > 0.0f)) {
    return 0.0f;
  }
  return v < 1.0f ? v : 1.0f;
}

// A round control's centre and radius: half the smaller side (the height when the width is
// NaN). None when that is not positive.
struct Round {
  float cx;
  float cy;
  float r;
};

std::optional<Round> round_of(const Rect& rect) noexcept {
  // std::min returns its first argument when either one is NaN, so a NaN height already yields the
  // width; only a NaN width needs the explicit test.
  const float r = (std::isnan(rect.width) ? rect.height : std::min(rect.width, rect.height)) / 2.0f;
  if (!(r > 0.0f)) {
    return std::nullopt;
  }
  return Round{rect.x + rect.width / 2.0f, rect.y + rect.height / 2.0f, r};
}

void fill(PixmapMut pixmap, const Path& path, Rgba8 colour, const Transform& transform) {
  fill_path(pixmap, path, Paint::solid(colour_of(colour)), FillRule::NonZero, transform);
}

void stroke(PixmapMut pixmap, const Path& path, Rgba8 colour, float width, LineCap cap, const Transform& transform,
            LineJoin join = LineJoin::Miter) {
  stroke_path(pixmap, path, Paint::solid(colour_of(colour)), Stroke{width, 4.0f, cap, join}, transform);
}

// Rebuilds scratch path 0, so a caller must have finished with its own path from there. A radius
// that is zero, negative or NaN draws nothing.
void fill_circle(PixmapMut pixmap, float cx, float cy, float radius, Rgba8 colour, const Transform& transform) {
  if (!(radius > 0.0f)) {
    return;
  }
  Path& p = scratch_path();
  p.add_circle(cx, cy, radius);
  fill(pixmap, p, colour, transform);
}

// The point at `degrees` clockwise from 12 o'clock on `radius` around (cx, cy).
std::array<float, 2> polar(float cx, float cy, float radius, float degrees) noexcept {
  // y grows downwards, hence the minus on the cosine: 0 degrees gives (cx, cy - radius) and 90
  // degrees gives (cx + radius, cy).
  const float a = degrees * std::numbers::pi_v<float> / 180.0f;
  return {cx + radius * std::sin(a), cy - radius * std::cos(a)};
}

// Also takes over scratch path 0, like fill_circle.
void stroke_segment(PixmapMut pixmap, float x0, float y0, float x1, float y1, Rgba8 colour, float width,
                    LineCap cap, const Transform& transform) {
  Path& p = scratch_path();
  p.move_to(x0, y0).line_to(x1, y1);
  stroke(pixmap, p, colour, width, cap, transform);
}

void fill_rounded8(PixmapMut pixmap, Rgba8 colour, const Rect& rect, const Transform& transform) {
  fill_rounded(pixmap, colour_of(colour), rect, transform);
}

// Fader and selector geometry shared by the vector and sprite forms.
struct FaderGeometry {
  float g;   // cap height
  float t;   // travel of the cap's top edge
  float yc;  // cap top
  float c;   // slot width
  float cx;
};

// Expects v already in [0, 1]; 1 puts the cap at the top. A 40 x 200 rect with v = 0.75 gives a
// cap height of min(24, 50) = 24, a travel of 176, a cap top at y + 44 and a slot 7.2 wide.
FaderGeometry fader_geometry(const Rect& r, float v) noexcept {
  const float w6 = 0.6f * r.width;
  const float g = std::isnan(w6) ? 0.25f * r.height : std::min(w6, 0.25f * r.height);
  // The cap takes at most a quarter of the height, so the lower bound of 1 matters only for rects
  // less than about 1.33 high.
  const float t = std::max(r.height - g, 1.0f);
  return FaderGeometry{g, t, r.y + t * (1.0f - v), std::max(0.18f * r.width, 1.0f), r.x + r.width / 2.0f};
}

void fader_slot(PixmapMut pixmap, const Rect& r, const FaderGeometry& f, Rgba8 slot, const Transform& transform) {
  // The slot runs between the cap's centre positions at the two ends of its travel: from y + 12 to
  // y + 188 for a 40 x 200 rect.
  fill_rounded8(pixmap, slot, Rect{f.cx - f.c / 2.0f, r.y + f.g / 2.0f, f.c, r.height - f.g}, transform);
}

void fader_fill(PixmapMut pixmap, const Rect& r, const FaderGeometry& f, Rgba8 accent,
                const Transform& transform) {
  // The fill begins at the cap's centre line, so the cap hides its upper end. In a 40 x 200 rect
  // at v = 0.75 it spans y + 56 to y + 188, which is 132 or 0.75 of the 176 travel. At v = 0 both
  // ends meet and nothing is drawn.
  const float yt = f.yc + f.g / 2.0f;
  const float bottom = r.y + r.height - f.g / 2.0f;
  if (yt < bottom) {
    fill_rounded8(pixmap, accent, Rect{f.cx - f.c / 2.0f, yt, f.c, bottom - yt}, transform);
  }
}

void selector_ticks(PixmapMut pixmap, const Rect& r, const FaderGeometry& f, std::uint16_t steps, Rgba8 ticks,
                    const Transform& transform) {
  // Fewer than three steps still give a tick at each end, which also keeps the divisor d at 1 or
  // more.
  const int n = steps >= 3 ? steps : 2;
  const float d = float(n - 1);
  const float th = std::max(0.012f * r.height, 1.0f);
  // Each tick stops one slot width from the centre line, half a slot width clear of the slot. At
  // 40 wide that leaves 12.8 per side; at 2 or less the width is not positive and the ticks
  // vanish.
  const float tw = f.cx - f.c - r.x;
  for (int i = 0; i < n; ++i) {
    // Each tick sits where the cap's centre rests at that step, from the bottom up. Three steps in
    // a 40 x 200 rect give y + 188, y + 100 and y + 12. Changing the cap's travel here alone would
    // pull the ticks away from the cap.
    const float yi = r.y + f.g / 2.0f + f.t * (1.0f - std::min(float(i) / d, 1.0f));
    fill_rounded8(pixmap, ticks, Rect{r.x, yi - th / 2.0f, tw, th}, transform);
    fill_rounded8(pixmap, ticks, Rect{f.cx + f.c, yi - th / 2.0f, tw, th}, transform);
  }
}

void fader_cap(PixmapMut pixmap, const Rect& r, const FaderGeometry& f, const ControlState& state, Rgba8 cap,
               Rgba8 cap_hot, Rgba8 accent, Rgba8 indicator, const Transform& transform) {
  fill_rounded8(pixmap, state.hovered || state.pressed ? cap_hot : cap, Rect{r.x, f.yc, r.width, f.g}, transform);
  // The indicator line is centred on the cap, which is the height that the fill and the ticks are
  // measured against.
  const float k = std::max(0.12f * f.g, 1.0f);
  fill_rounded8(pixmap, state.pressed ? accent : indicator,
                Rect{r.x + 0.15f * r.width, f.yc + f.g / 2.0f - k / 2.0f, 0.7f * r.width, k}, transform);
}

// One borrow of a sprite widget's skin raster for a draw, with the prefetch done.
Shared<SkinRaster>::Borrow borrow_skin(const Shared<SkinRaster>& skin, float scale) {
  // The borrow goes back to the caller so that the raster stays held while its pictures are being
  // drawn. Layers should then be asked for at the scale prefetched here, as the draws below do by
  // passing the same s.
  auto raster = skin.try_borrow();
  ensure(static_cast<bool>(raster), "a skin raster is already borrowed");
  raster->prefetch(scale);
  return raster;
}

// Layer `index` drawn at logical (px, py) with the transform
// transform · rotation · translate(px, py) · scale(1/s). Everything but the transform's own
// translation is composed first and its offset rounded to 1/1024 pixel, so that adding the
// compositor's whole-pixel scratch offset is exact in float: the layer lands on the same
// subpixel position, and filters the same way, in every scratch rect.
void draw_layer(PixmapMut pixmap, SkinRaster& raster, std::size_t index, float px, float py,
                const Transform& transform, float scale, const std::optional<ClipBox>& clip,
                const Transform& rotation = Transform::identity()) {
  // The picture is rendered at `scale` pixels per logical unit, which is why the chain below ends
  // in 1/scale: at scale 2 each of its pixels covers half a unit.
  const Pixmap& picture = raster.layer(index).faceplate(scale);
  const Transform linear{transform.sx, transform.ky, transform.kx, transform.sy, 0.0f, 0.0f};
  Transform placed =
      linear * rotation * Transform::from_translate(px, py) * Transform::from_scale(1.0f / scale, 1.0f / scale);
  // An offset of 10.3004 becomes 10548/1024, about 10.30078. The transform's own translation is
  // added after the rounding; rounding the sum instead would bring the scratch offset back into
  // the result.
  placed.tx = std::round(placed.tx * 1024.0f) / 1024.0f + transform.tx;
  placed.ty = std::round(placed.ty * 1024.0f) / 1024.0f + transform.ty;
  draw_pixmap(pixmap, 0.0f, 0.0f, picture.view(),
              PixmapPaint{1.0f, BlendMode::SourceOver, FilterQuality::Bilinear}, placed, clip);
}

// Only a positive result reaches the cast, because converting a negative float to an unsigned type
// is undefined. There is no upper limit here: callers bound the index by a minimum, a modulo or a
// value of at most 1.
std::size_t nearest_index(float x) noexcept {
  const float r = round_half_away(x);
  return r > 0.0f ? std::size_t(r) : 0;
}

}  // namespace

// Appends one closed outline, or nothing when a side is zero, negative or NaN. The corners are
// quadratic curves with their control point on the rect's corner, not true arcs: halfway round
// they lie about 6% of the radius outside the circle.
void append_rounded_rect(Path& p, const Rect& rect, float radius) {
  const float x = rect.x, y = rect.y, w = rect.width, h = rect.height;
  if (!(w > 0.0f) || !(h > 0.0f)) {
    return;
  }
  // NaN takes the first bound, as a minimum that ignores NaN would.
  float r = std::isnan(radius) ? w / 2.0f : std::min(radius, w / 2.0f);
  // The radius is held to half the shorter side so that the straight edges cannot run backwards: a
  // 20 x 10 rect with radius 8 gets 5. A negative radius becomes 0, which gives square corners.
  r = std::max(std::min(r, h / 2.0f), 0.0f);
  p.move_to(x + r, y);
  p.line_to(x + w - r, y);
  p.quad_to(x + w, y, x + w, y + r);
  p.line_to(x + w, y + h - r);
  p.quad_to(x + w, y + h, x + w - r, y + h);
  p.line_to(x + r, y + h);
  p.quad_to(x, y + h, x, y + h - r);
  p.line_to(x, y + r);
  p.quad_to(x, y, x + r, y);
  p.close();
}

// The pixel box a control may paint in. Under rotation or skew the rect has no such box, so the
// result is none and the draw goes unclipped. With x = 10.3, width 20, a scale of 1.5 and no
// translation, the edges 15.45 and 45.45 widen to 15 and 46.
std::optional<ClipBox> control_clip(const Rect& rect, const Transform& t) noexcept {
  if (t.kx != 0.0f || t.ky != 0.0f) {
    return std::nullopt;
  }
  // Casting NaN or a float beyond the int32 range is undefined, and std::clamp passes NaN through.
  // NaN therefore becomes 0 first, and the limits of 1e9 stay below 2^31.
  const auto edge = [](float v) {
    if (v != v) {
      return std::int32_t{0};
    }
    return std::int32_t(std::clamp(v, -1.0e9f, 1.0e9f));
  };
  // Whole-pixel edges first, exactly as Rect::to_physical finds them, then the translation: the
  // same pixels in whichever scratch rect the control is painted.
  return ClipBox{edge(std::floor(std::floor(rect.x * t.sx) + t.tx)),
                 edge(std::floor(std::floor(rect.y * t.sy) + t.ty)),
                 edge(std::ceil(std::ceil((rect.x + rect.width) * t.sx) + t.tx)),
                 edge(std::ceil(std::ceil((rect.y + rect.height) * t.sy) + t.ty))};
}

Path rounded_rect(const Rect& rect, float radius) {
  Path p;
  append_rounded_rect(p, rect, radius);
  return p;
}

void fill_rounded(PixmapMut pixmap, Colour colour, const Rect& rect, const Transform& transform) {
  // Path 1 leaves alone any path a caller is still building in path 0.
  Path& p = scratch_path(1);
  // The corner radius is 30% of the shorter side, at most 4: a 7.2 wide slot gets 2.16, a 40 x 24
  // cap gets 4.
  append_rounded_rect(p, rect, std::min(0.3f * std::min(rect.width, rect.height), 4.0f));
  fill_path(pixmap, p, Paint::solid(colour), FillRule::NonZero, transform);
}

// Appends the arc as a polyline with pieces of about three device pixels, so the scale decides how
// fine it is. A 270 degree arc of radius 44 at scale 1 is about 207 pixels long and gets 70
// pieces. It starts with its own move_to, so the path may already hold other shapes.
void append_knob_arc(Path& p, float cx, float cy, float radius, float from, float to, float scale) {
  const float segments =
      std::ceil(std::fabs(to - from) * std::numbers::pi_v<float> / 180.0f * (scale * radius) / 3.0f);
  // The bounds are checked in float, before the cast, so a huge or infinite count becomes 512
  // instead of overflowing. NaN fails both comparisons and gives 2.
  const int n = segments >= 512.0f ? 512 : (segments > 2.0f ? int(segments) : 2);
  for (int i = 0; i <= n; ++i) {
    const auto [px, py] = polar(cx, cy, radius, from + float(i) / float(n) * (to - from));
    if (i == 0) {
      p.move_to(px, py);
    } else {
      p.line_to(px, py);
    }
  }
}

Path Knob::arc(float cx, float cy, float radius, float from, float to, float scale) {
  Path p;
  append_knob_arc(p, cx, cy, radius, from, to, scale);
  return p;
}

// Paints the track, the value arc, the body and the pointer in that order, each finished before
// scratch path 0 is reused. The track reaches 0.88r plus half its width, 0.94r, so it stays inside
// the rect; the body ends at 0.66r, short of the track's inner edge at 0.82r.
void Knob::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  const auto round = round_of(rect);
  if (!round) {
    return;
  }
  const auto [cx, cy, r] = *round;
  const float v = unit(state.value);
  const float s = transform.scale_magnitude();
  const float radius = 0.88f * r;
  const float width = 0.12f * r;

  Path& track = scratch_path();
  append_knob_arc(track, cx, cy, radius, -135.0f, 135.0f, s);
  stroke(pixmap, track, palette_.track, width, LineCap::Round, transform);

  // Maps [0, 1] to -135..135 degrees from 12 o'clock: 0.5 points straight up, 0.75 gives 67.5.
  const float value_deg = v * 270.0f - 135.0f;
  const float origin_deg = unit(state.origin) * 270.0f - 135.0f;
  const float lo = std::min(value_deg, origin_deg);
  const float hi = std::max(value_deg, origin_deg);
  // The arc joins origin and value in either direction: origin 0.5 and value 0.25 give -67.5 to 0.
  // When they coincide it is skipped, since the round caps could still leave a dot.
  if (hi - lo > 0.01f) {
    Path& arc = scratch_path();
    append_knob_arc(arc, cx, cy, radius, lo, hi, s);
    stroke(pixmap, arc, palette_.accent, width, LineCap::Round, transform);
  }

  fill_circle(pixmap, cx, cy, 0.66f * r, state.hovered || state.pressed ? palette_.body_hot : palette_.body,
              transform);

  const auto [x0, y0] = polar(cx, cy, 0.18f * r, value_deg);
  const auto [x1, y1] = polar(cx, cy, 0.56f * r, value_deg);
  stroke_segment(pixmap, x0, y0, x1, y1, state.pressed ? palette_.accent : palette_.pointer, 0.09f * r,
                 LineCap::Round, transform);
}

void Fader::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  // Negated comparisons, so that NaN sides are rejected along with zero and negative ones.
  if (!(rect.width > 0.0f) || !(rect.height > 0.0f)) {
    return;
  }
  const FaderGeometry f = fader_geometry(rect, unit(state.value));
  fader_slot(pixmap, rect, f, palette_.slot, transform);
  fader_fill(pixmap, rect, f, palette_.accent, transform);
  fader_cap(pixmap, rect, f, state, palette_.cap, palette_.cap_hot, palette_.accent, palette_.indicator,
            transform);
}

// Shares the fader's slot and cap but shows ticks instead of a fill. The cap follows the value as
// given and is not snapped to a step here.
void Selector::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  if (!(rect.width > 0.0f) || !(rect.height > 0.0f)) {
    return;
  }
  const FaderGeometry f = fader_geometry(rect, unit(state.value));
  fader_slot(pixmap, rect, f, palette_.slot, transform);
  selector_ticks(pixmap, rect, f, state.steps, palette_.ticks, transform);
  fader_cap(pixmap, rect, f, state, palette_.cap, palette_.cap_hot, palette_.accent, palette_.indicator,
            transform);
}

void Bat::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  const auto round = round_of(rect);
  if (!round) {
    return;
  }
  const auto [cx, cy, r] = *round;
  const float v = unit(state.value);
  fill_circle(pixmap, cx, cy, 0.45f * r, palette_.base, transform);
  const Rgba8 lever = state.pressed ? palette_.accent : palette_.lever;
  const float k = 0.22f * r;
  // The middle of a three-way switch shows a lever seen end on, as a disc. It covers values
  // strictly between 0.25 and 0.75; exactly 0.25 draws the lever down and 0.75 draws it up.
  if (state.steps == 3 && std::fabs(v - 0.5f) < 0.25f) {
    fill_circle(pixmap, cx, cy, 0.8f * k, lever, transform);
    return;
  }
  // Up is the smaller y, so values from 0.5 point upwards. The lever's round cap adds 0.11r to its
  // 0.85r, which keeps it within the control's radius.
  const float end = v >= 0.5f ? cy - 0.85f * r : cy + 0.85f * r;
  stroke_segment(pixmap, cx, cy, cx, end, lever, k, LineCap::Round, transform);
}

void Lamp::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  const float inset = 0.12f * std::min(rect.width, rect.height);
  const Rect inner{rect.x + inset, rect.y + inset, rect.width - 2.0f * inset, rect.height - 2.0f * inset};
  Path& p = scratch_path();
  append_rounded_rect(p, inner, 0.2f * std::min(inner.width, inner.height));
  // Lit wins over hovered and pressed, so pointer feedback shows only while the lamp is off.
  const Rgba8 colour = unit(state.value) >= 0.5f        ? palette_.on
                       : state.hovered || state.pressed ? palette_.off_hot
                                                        : palette_.off;
  fill(pixmap, p, colour, transform);
}

// At rest nothing is painted, which leaves whatever the pixmap already holds visible. Pressed
// takes precedence over hovered.
void Push::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  if (!state.pressed && !state.hovered) {
    return;
  }
  Path& p = scratch_path();
  append_rounded_rect(p, rect, 0.2f * std::min(rect.width, rect.height));
  fill(pixmap, p, state.pressed ? palette_.pressed : palette_.hovered, transform);
}

void Field::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  // One device pixel in logical units, so the border is a crisp pixel line at any scale.
  const float p = 1.0f / transform.sx;
  // A stroke is centred on its outline, so moving the outline in by half a pixel keeps the border
  // inside the rect. At a scale of 2, p is 0.5, the inset 0.25, and the border covers 0 to 0.5.
  const Rect box{rect.x + p / 2.0f, rect.y + p / 2.0f, rect.width - p, rect.height - p};
  Path& outline = scratch_path();
  append_rounded_rect(outline, box, 3.0f);
  fill(pixmap, outline, state.hovered || state.pressed ? palette_.background_hot : palette_.background, transform);
  stroke(pixmap, outline, palette_.border, p, LineCap::Butt, transform);

  const float cy = rect.y + rect.height / 2.0f;
  const float q = std::min(rect.height, 16.0f);
  const float hx = rect.x + rect.width - q / 2.0f;
  const float a = std::max(0.18f * q, 2.0f);
  // Reuses the storage behind `outline`, so the box must be both filled and stroked by now.
  Path& chevron = scratch_path();
  chevron.move_to(hx - a, cy - a / 2.0f).line_to(hx, cy + a / 2.0f).line_to(hx + a, cy - a / 2.0f);
  stroke(pixmap, chevron, palette_.chevron, 1.4f, LineCap::Round, transform);
}

// The background follows `selected` while the lamp follows the value, so a tab can be lit without
// being the selected one.
void Tab::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  Path& outline = scratch_path();
  append_rounded_rect(outline, rect, 0.2f * rect.height);
  fill(pixmap, outline, state.selected ? palette_.background_selected : palette_.background, transform);
  stroke(pixmap, outline, palette_.border, 1.0f, LineCap::Butt, transform);

  const float f = 0.3f * rect.height;
  const float cy = rect.y + rect.height / 2.0f;
  Path& lamp = scratch_path();
  // The lamp is a square of side f whose radius is half its side, set 0.8f in from the right edge.
  // For a tab 20 high, f is 6 and the lamp ends 4.8 from that edge.
  append_rounded_rect(lamp, Rect{rect.x + rect.width - 1.8f * f, cy - 0.5f * f, f, f}, 0.5f * f);
  fill(pixmap, lamp, unit(state.value) >= 0.5f ? palette_.lamp_on : palette_.lamp_off, transform);
}

// The sweep and period are copied once here, so a draw relies on the values the skin had at
// construction.
SpriteKnob::SpriteKnob(Shared<SkinRaster> skin) : skin_(std::move(skin)) {
  auto raster = skin_.try_borrow();
  ensure(static_cast<bool>(raster), "a skin raster is already borrowed");
  sweep_degrees_ = raster->skin().sweep_degrees;
  period_degrees_ = raster->skin().period_degrees;
}

// Picks the body picture for a knob whose look repeats every `period` degrees. Layer 0 is the
// pointer, so frames start at layer 1. With 7 layers and a period of 30, theta = -10 gives phase
// 20, then 20/30 * 6 = 4, so layer 5. The period must be above zero, which draw checks.
std::size_t SpriteKnob::body_frame(float theta, float period, std::size_t layers) {
  ensure(layers >= 2, "skin layer index out of range");
  // std::fmod keeps the sign of theta, so negative angles need one period added.
  float phase = std::fmod(theta, period);
  if (phase < 0.0f) {
    phase += period;
  }
  const std::size_t frames = layers - 1;
  // Phases near the end round up to `frames`, which the modulo wraps to the first frame: phase 29
  // of 30 with 6 frames gives 5.8, then 6, then 0, so layer 1.
  return nearest_index(phase / period * float(frames)) % frames + 1;
}

void SpriteKnob::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  const float s = transform.scale_magnitude();
  auto raster = borrow_skin(skin_, s);
  const std::size_t n = raster->layer_count();
  const float v = unit(state.value);
  const float theta = sweep_degrees_ * (v - 0.5f);
  const float cx = rect.x + rect.width / 2.0f;
  const float cy = rect.y + rect.height / 2.0f;
  const auto clip = control_clip(rect, transform);
  // The layers mean different things in the three forms. With a period, an unrotated body frame
  // lies under layer 0, which turns as the pointer. With more than two layers, each is a complete
  // picture of one position: 5 layers at v = 0.5 show layer 2. Otherwise layer 0 stays still and
  // layer 1 turns above it.
  if (period_degrees_ > 0.0f) {
    draw_layer(pixmap, *raster, body_frame(theta, period_degrees_, n), rect.x, rect.y, transform, s, clip);
    draw_layer(pixmap, *raster, 0, rect.x, rect.y, transform, s, clip, Transform::from_rotate_at(theta, cx, cy));
  } else if (n > 2) {
    draw_layer(pixmap, *raster, std::min(nearest_index(v * float(n - 1)), n - 1), rect.x, rect.y, transform, s,
               clip);
  } else {
    draw_layer(pixmap, *raster, 0, rect.x, rect.y, transform, s, clip);
    draw_layer(pixmap, *raster, 1, rect.x, rect.y, transform, s, clip, Transform::from_rotate_at(theta, cx, cy));
  }
}

SpriteFader::SpriteFader(Shared<SkinRaster> skin, Mode mode, const Selector::Palette& palette)
    : skin_(std::move(skin)), palette_(palette), mode_(mode) {
  auto raster = skin_.try_borrow();
  ensure(static_cast<bool>(raster), "a skin raster is already borrowed");
  draws_dimmed_ = mode == Mode::Fader && raster->layer_count() == 4;
}

void SpriteFader::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  const float s = transform.scale_magnitude();
  auto raster = borrow_skin(skin_, s);
  const std::size_t n = raster->layer_count();
  // Without this check, n - 1 below would wrap round to a huge index for a skin without layers.
  ensure(n > 0, "skin layer index out of range");
  const FaderGeometry f = fader_geometry(rect, unit(state.value));
  const auto clip = control_clip(rect, transform);
  // A single layer is just the cap, so the slot and the fill or ticks come from the vector code.
  if (n == 1) {
    fader_slot(pixmap, rect, f, palette_.slot, transform);
    if (mode_ == Mode::Selector) {
      selector_ticks(pixmap, rect, f, state.steps, palette_.ticks, transform);
    } else {
      fader_fill(pixmap, rect, f, palette_.accent, transform);
    }
    draw_layer(pixmap, *raster, 0, rect.x, f.yc, transform, s, clip);
    return;
  }
  draw_layer(pixmap, *raster, 0, rect.x, rect.y, transform, s, clip);
  // Layer 0 is the background and the last layer the normal cap. With three or more, layer 1 is
  // the fill; with four, layer 2 is the dimmed cap, which is shown without a fill.
  const bool dimmed_cap = n == 4 && state.dimmed;
  if (n > 2 && !dimmed_cap) {
    // The fill picture shows only below the cap's centre line, as if drawn whole at (x, y).
    const Pixmap& fill_picture = raster->layer(1).faceplate(s);
    Paint paint;
    // The pattern is anchored to the rect and not to the cap, so moving the cap uncovers more or
    // less of a picture that stays in place.
    paint.shader = Pattern{fill_picture.view(), FilterQuality::Bilinear,
                           Transform::from_translate(rect.x, rect.y) * Transform::from_scale(1.0f / s, 1.0f / s)};
    const float top = f.yc + f.g / 2.0f;
    // Unlike the vector fill, this runs to the bottom of the rect: 144 high in a 40 x 200 rect at
    // v = 0.75.
    fill_rect(pixmap, rect.x, top, rect.width, rect.y + rect.height - top, paint, transform, clip);
  }
  draw_layer(pixmap, *raster, dimmed_cap ? 2 : n - 1, rect.x, f.yc, transform, s, clip);
}

void SpriteSwitch::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform,
                        const ControlState& state) {
  const float s = transform.scale_magnitude();
  auto raster = borrow_skin(skin_, s);
  const std::size_t n = raster->layer_count();
  const float v = unit(state.value);
  // With up to two layers the value is a plain on/off at 0.5. With more, the layers are spread
  // evenly over [0, 1]: 3 layers at v = 0.5 give layer 1, and v = 1 gives the last.
  const std::size_t index = n <= 2 ? (v >= 0.5f ? 1 : 0) : nearest_index(v * float(n - 1));
  draw_layer(pixmap, *raster, index, rect.x, rect.y, transform, s, control_clip(rect, transform));
}

void SpriteTab::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  const float s = transform.scale_magnitude();
  auto raster = borrow_skin(skin_, s);
  const std::size_t n = raster->layer_count();
  const std::size_t selected = state.selected ? 1 : 0;
  // With four layers the index combines both states: 0 off, 1 lit, 2 selected and off, 3 selected
  // and lit. Smaller skins show only the selection.
  const std::size_t index = n < 4 ? selected : (unit(state.value) >= 0.5f ? 1 : 0) + 2 * selected;
  draw_layer(pixmap, *raster, index, rect.x, rect.y, transform, s, control_clip(rect, transform));
}

std::unique_ptr<Widget> widget_for(const Control& control, SkinCache& skins) {
  using Tag = ControlKind::Tag;
  if (control.skin != nullptr) {
    switch (control.kind.tag) {
      case Tag::Knob:
        return std::make_unique<SpriteKnob>(skins.get(*control.skin));
      case Tag::Fader:
        return std::make_unique<SpriteFader>(skins.get(*control.skin), SpriteFader::Mode::Fader);
      case Tag::Selector:
        return std::make_unique<SpriteFader>(skins.get(*control.skin), SpriteFader::Mode::Selector);
      case Tag::Toggle:
      case Tag::Button:
      case Tag::Radio:
        return std::make_unique<SpriteSwitch>(skins.get(*control.skin));
      case Tag::Tab:
        return std::make_unique<SpriteTab>(skins.get(*control.skin));
      // Kinds without a sprite form ignore their skin and get the default widget.
      default:
        break;
    }
  }
  return default_widget(control.kind.tag);
}

std::unique_ptr<Widget> default_widget(ControlKind::Tag kind) {
  using Tag = ControlKind::Tag;
  switch (kind) {
    case Tag::Knob:
      return std::make_unique<Knob>();
    case Tag::Fader:
      return std::make_unique<Fader>();
    case Tag::Selector:
      return std::make_unique<Selector>();
    case Tag::Toggle:
      return std::make_unique<Bat>();
    case Tag::Button:
    case Tag::Radio:
      return std::make_unique<Lamp>();
    case Tag::Dropdown:
    case Tag::Preset:
      return std::make_unique<Field>();
    case Tag::Action:
      return std::make_unique<Push>();
    case Tag::Scope:
      // The scope and the meter each start with data newly made here, so they are not connected to
      // any live source. Showing live data takes a widget constructed with a handle that the
      // source also holds.
      return std::make_unique<Scope>(SampleList::make());
    case Tag::Meter:
      return std::make_unique<Meter>(Shared<MeterReading>::make());
    case Tag::Canvas:
      return std::make_unique<Blank>();
    case Tag::Tab:
      return std::make_unique<Tab>();
  }
  // Reached only for a tag outside the cases above. Leaving out a default label lets compilers
  // warn when a new tag has no case.
  return std::make_unique<Blank>();
}

}  // namespace ondrel
