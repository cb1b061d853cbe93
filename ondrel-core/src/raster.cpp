// Shapes into coverage: AGG strokes outlines, flattens curves and rasterises paths into
// coverage spans (only the rasteriser's sources include AGG, through raster_agg.hpp). Colour
// (paint.cpp) and blending into our pixels (raster_pixel.hpp) are our own integer arithmetic,
// so results are exactly defined (premultiplied, no channel above alpha, a whole-pixel copy
// exact) whatever AGG version is installed.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "ondrel/core/raster.hpp"
#include "raster_agg.hpp"
#include "raster_pixel.hpp"

namespace ondrel {

namespace raster {

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

}  // namespace raster

namespace {

using raster::blend_pixel;
using raster::Bounds;
using raster::CLOSE_COMMAND;
using raster::fade;
using raster::Rasterizer;
using raster::render;
using raster::Scratch;
using raster::scratch;
using raster::to_agg;
using raster::to_byte;

bool is_finite(const Transform& t) noexcept {
  return std::isfinite(t.sx) && std::isfinite(t.ky) && std::isfinite(t.kx) && std::isfinite(t.sy) &&
         std::isfinite(t.tx) && std::isfinite(t.ty);
}

bool is_finite(const Path& path) noexcept {
  return std::all_of(path.vertices().begin(), path.vertices().end(),
                     [](const Path::Vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y); });
}

Bounds clip_bounds(const PixmapMut& target, const std::optional<ClipBox>& clip) noexcept {
  Bounds b{0, 0, static_cast<int>(target.width), static_cast<int>(target.height)};
  if (clip) {
    b.x0 = std::max(b.x0, clip->x0);
    b.y0 = std::max(b.y0, clip->y0);
    b.x1 = std::min(b.x1, clip->x1);
    b.y1 = std::min(b.y1, clip->y1);
  }
  return b;
}

// How far beyond the drawn bounds the rasteriser clips geometry. Clipping moves the end of an
// edge that crosses the clip box to the crossing, rounded to the subpixel grid, which tilts the
// kept part of the edge by a hair and can change its pixels' coverage by a step; the same shape
// drawn into differently placed scratch rects would then differ. Clipping only this far out
// leaves every shape of an editor frame unclipped (spans outside the bounds are not written)
// while still keeping absurd coordinates within the rasteriser's integer range.
constexpr int CLIP_SLACK = 1 << 16;

void reset_rasterizer(Rasterizer& ras, const Bounds& b, bool anti_alias, FillRule rule) {
  ras.reset();
  ras.clip_box(b.x0 - CLIP_SLACK, b.y0 - CLIP_SLACK, b.x1 + CLIP_SLACK, b.y1 + CLIP_SLACK);
  ras.filling_rule(rule == FillRule::EvenOdd ? agg::fill_even_odd : agg::fill_non_zero);
  if (anti_alias) {
    ras.gamma(agg::gamma_none());
  } else {
    ras.gamma(agg::gamma_threshold(0.5));
  }
}

agg::line_cap_e to_agg(LineCap cap) noexcept {
  switch (cap) {
    case LineCap::Round:
      return agg::round_cap;
    case LineCap::Square:
      return agg::square_cap;
    case LineCap::Butt:
      break;
  }
  return agg::butt_cap;
}

agg::line_join_e to_agg(LineJoin join) noexcept {
  switch (join) {
    case LineJoin::Round:
      return agg::round_join;
    case LineJoin::Bevel:
      return agg::bevel_join;
    case LineJoin::Miter:
      break;
  }
  // Past the limit a miter falls back to a bevel, as in SVG and PostScript.
  return agg::miter_join_revert;
}

// Whole-pixel offset when `t` is a translation by whole pixels (within float noise).
std::optional<std::array<long, 2>> whole_pixel_offset(const Transform& t) noexcept {
  constexpr float EPS = 1e-4f;
  if (std::fabs(t.sx - 1.0f) > EPS || std::fabs(t.sy - 1.0f) > EPS || std::fabs(t.kx) > EPS ||
      std::fabs(t.ky) > EPS) {
    return std::nullopt;
  }
  const float rx = std::round(t.tx);
  const float ry = std::round(t.ty);
  if (std::fabs(t.tx - rx) > 1e-3f || std::fabs(t.ty - ry) > 1e-3f || std::fabs(rx) > 1e7f ||
      std::fabs(ry) > 1e7f) {
    return std::nullopt;
  }
  return std::array<long, 2>{long(rx), long(ry)};
}

// The smallest pixel box [x0, x1) x [y0, y1) holding every pixel that is not fully
// transparent; none when there is none.
std::optional<std::array<std::uint32_t, 4>> visible_bounds(const PixmapView& p) noexcept {
  const auto row_alpha = [&](std::uint32_t y, std::uint32_t x) {
    return p.data[(std::size_t(y) * p.width + x) * 4 + 3];
  };
  const auto row_empty = [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      if (row_alpha(y, x) != 0) {
        return false;
      }
    }
    return true;
  };
  std::uint32_t y0 = 0;
  while (y0 < p.height && row_empty(y0)) {
    ++y0;
  }
  if (y0 == p.height) {
    return std::nullopt;
  }
  std::uint32_t y1 = p.height;
  while (row_empty(y1 - 1)) {
    --y1;
  }
  std::uint32_t x0 = p.width;
  std::uint32_t x1 = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = 0; x < x0; ++x) {
      if (row_alpha(y, x) != 0) {
        x0 = x;
        break;
      }
    }
    for (std::uint32_t x = p.width; x > x1; --x) {
      if (row_alpha(y, x - 1) != 0) {
        x1 = x;
        break;
      }
    }
  }
  return std::array<std::uint32_t, 4>{x0, y0, x1, y1};
}

// An axis-aligned rectangle as a vertex source, so filling one needs no path storage.
class RectSource {
 public:
  RectSource(float x, float y, float w, float h) : x0_(x), y0_(y), x1_(x + w), y1_(y + h) {}
  void rewind(unsigned) { next_ = 0; }
  unsigned vertex(double* x, double* y) {
    switch (next_++) {
      case 0:
        *x = x0_;
        *y = y0_;
        return agg::path_cmd_move_to;
      case 1:
        *x = x1_;
        *y = y0_;
        return agg::path_cmd_line_to;
      case 2:
        *x = x1_;
        *y = y1_;
        return agg::path_cmd_line_to;
      case 3:
        *x = x0_;
        *y = y1_;
        return agg::path_cmd_line_to;
      case 4:
        *x = 0.0;
        *y = 0.0;
        return CLOSE_COMMAND;
      default:
        return agg::path_cmd_stop;
    }
  }

 private:
  double x0_, y0_, x1_, y1_;
  int next_ = 0;
};

void fill_rect_source(const PixmapMut& target, RectSource& source, const Paint& paint, const Transform& transform,
                      const std::optional<ClipBox>& clip) {
  const Bounds b = clip_bounds(target, clip);
  if (b.empty() || !is_finite(transform)) {
    return;
  }
  Scratch& s = scratch();
  reset_rasterizer(s.ras, b, paint.anti_alias, FillRule::NonZero);
  agg::trans_affine mtx = to_agg(transform);
  agg::conv_transform<RectSource> transformed(source, mtx);
  s.ras.add_path(transformed);
  render(s, target, paint, transform, b);
}

}  // namespace

void fill_path(PixmapMut target, const Path& path, const Paint& paint, FillRule rule, const Transform& transform,
               std::optional<ClipBox> clip) {
  if (path.is_empty() || !is_finite(path)) {
    return;
  }
  const Bounds b = clip_bounds(target, clip);
  if (b.empty() || !is_finite(transform)) {
    return;
  }
  Scratch& s = scratch();
  reset_rasterizer(s.ras, b, paint.anti_alias, rule);
  // Curves are flattened in logical units, at a precision that follows the size they are drawn
  // at, and only the flattened points are transformed: a shape moved by whole pixels (the same
  // widget painted into differently placed scratch rects) covers exactly the same pixels.
  s.path.set(path);
  s.matrix = to_agg(transform);
  s.fill_curved.approximation_scale(std::max(0.01, double(transform.scale_magnitude())));
  s.ras.add_path(s.fill_transformed);
  render(s, target, paint, transform, b);
}

void stroke_path(PixmapMut target, const Path& path, const Paint& paint, const Stroke& stroke,
                 const Transform& transform, std::optional<ClipBox> clip) {
  const Bounds b = clip_bounds(target, clip);
  if (b.empty() || path.is_empty() || !is_finite(transform) || !is_finite(path) || !(stroke.width > 0.0f) ||
      !std::isfinite(stroke.width)) {
    return;
  }
  Scratch& s = scratch();
  reset_rasterizer(s.ras, b, paint.anti_alias, FillRule::NonZero);
  // The outline is built in logical units (the width is logical) and then transformed; the
  // approximation scale keeps curves and round joins smooth at the drawn size.
  const double scale = std::max(0.01, double(transform.scale_magnitude()));
  s.path.set(path);
  s.matrix = to_agg(transform);
  s.stroke_curved.approximation_scale(scale);
  s.stroke_outline.width(stroke.width);
  s.stroke_outline.line_cap(to_agg(stroke.cap));
  s.stroke_outline.line_join(to_agg(stroke.join));
  s.stroke_outline.miter_limit(std::max(1.0f, stroke.miter_limit));
  s.stroke_outline.approximation_scale(scale);
  s.ras.add_path(s.stroke_transformed);
  render(s, target, paint, transform, b);
}

void fill_rect(PixmapMut target, float x, float y, float width, float height, const Paint& paint,
               const Transform& transform, std::optional<ClipBox> clip) {
  if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) ||
      !std::isfinite(height)) {
    return;
  }
  RectSource source(x, y, width, height);
  fill_rect_source(target, source, paint, transform, clip);
}

void draw_pixmap(PixmapMut target, float x, float y, PixmapView source, const PixmapPaint& paint,
                 const Transform& transform, std::optional<ClipBox> clip) {
  if (source.data == nullptr || source.width == 0 || source.height == 0) {
    return;
  }
  const Transform placed = transform * Transform::from_translate(x, y);
  if (!is_finite(placed)) {
    return;
  }
  const Bounds b = clip_bounds(target, clip);
  if (b.empty()) {
    return;
  }
  if (const auto offset = whole_pixel_offset(placed)) {
    // Exact copy: each source pixel lands on one target pixel.
    const std::uint32_t opacity = to_byte(paint.opacity);
    const long x0 = std::max<long>(b.x0, (*offset)[0]);
    const long y0 = std::max<long>(b.y0, (*offset)[1]);
    const long x1 = std::min<long>(b.x1, (*offset)[0] + long(source.width));
    const long y1 = std::min<long>(b.y1, (*offset)[1] + long(source.height));
    for (long ty = y0; ty < y1; ++ty) {
      const std::uint8_t* src =
          source.data + (std::size_t(ty - (*offset)[1]) * source.width + (x0 - (*offset)[0])) * 4;
      std::uint8_t* dst = target.data + (std::size_t(ty) * target.width + x0) * 4;
      if (paint.blend == BlendMode::Source && opacity >= 255) {
        std::memcpy(dst, src, std::size_t(x1 - x0) * 4);
        continue;
      }
      for (long tx = x0; tx < x1; ++tx, src += 4, dst += 4) {
        if (opacity >= 255 && src[3] == 255) {
          std::memcpy(dst, src, 4);  // opaque: source-over is a copy
        } else if (src[3] != 0 || paint.blend == BlendMode::Source) {
          blend_pixel(dst, fade(Rgba8{src[0], src[1], src[2], src[3]}, opacity), 255, paint.blend);
        }
      }
    }
    return;
  }
  Paint fill;
  fill.shader = Pattern{source, paint.quality, Transform::from_translate(x, y)};
  fill.opacity = paint.opacity;
  fill.blend = paint.blend;
  // Drawn over the destination, a fully transparent border changes nothing: only the part of
  // the picture around its visible pixels is sampled (a rotated knob pointer is a thin line in
  // a square). The part keeps a margin of transparent pixels wider than the filter's reach from
  // any pixel its edge touches, so every pixel drawn gets exactly what the whole picture gives.
  std::array<std::uint32_t, 4> part{0, 0, source.width, source.height};
  if (paint.blend == BlendMode::SourceOver && std::hypot(placed.sx, placed.ky) >= 0.5f &&
      std::hypot(placed.kx, placed.sy) >= 0.5f) {
    const auto visible = visible_bounds(source);
    if (!visible) {
      return;
    }
    constexpr std::uint32_t MARGIN = 4;
    part = {(*visible)[0] > MARGIN ? (*visible)[0] - MARGIN : 0,
            (*visible)[1] > MARGIN ? (*visible)[1] - MARGIN : 0, std::min((*visible)[2] + MARGIN, source.width),
            std::min((*visible)[3] + MARGIN, source.height)};
  }
  RectSource rect(x + float(part[0]), y + float(part[1]), float(part[2] - part[0]), float(part[3] - part[1]));
  fill_rect_source(target, rect, fill, transform, clip);
}

}  // namespace ondrel
