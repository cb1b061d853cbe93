#pragma once
// The display's shapes drawn as the rasteriser would draw them but faster: solid paints under
// the compositor's axis-aligned transforms go through the exact-area code (display_area.hpp),
// anything else through the general rasteriser. The curve templates take the points through
// an accessor so the display strokes its own point table without copying it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "display_area.hpp"
#include "ondrel/core/raster.hpp"

namespace prismel::shape {

// [0, 1]; NaN counts as 0 so that a bad value lands on an axis instead of leaving the path.
inline double unit(double v) noexcept {
  if (!(v > 0.0)) {
    return 0.0;
  }
  return v < 1.0 ? v : 1.0;
}

// A transform that only scales (by positive factors) and moves: every compositor transform.
bool is_axis_aligned(const ondrel::Transform& t) noexcept;

// A solid paint as the rasteriser blends it (the same rounding as the rasteriser's, so both
// paths give the same bytes).
std::optional<area::Solid> solid_of(const ondrel::Paint& paint) noexcept;

// Fills the area under a curve given by `count` points (`at(i)` gives x and y, x ascending),
// closed along y = `bottom` from x = `left` to `right`; under an axis-aligned transform
// column by column.
template <typename At>
void fill_under(ondrel::PixmapMut pixmap, const ondrel::Transform& t, const ondrel::Paint& paint,
                std::size_t count, At at, float left, float right, float bottom) {
  const auto general = [&] {
    ondrel::Path whole;
    whole.move_to(left, bottom);
    for (std::size_t i = 0; i < count; ++i) {
      const auto [x, y] = at(i);
      whole.line_to(x, y);
    }
    whole.line_to(right, bottom).close();
    ondrel::fill_path(pixmap, whole, paint, ondrel::FillRule::NonZero, t);
  };
  const auto solid = solid_of(paint);
  if (!solid || !is_axis_aligned(t) || count < 2) {
    general();
    return;
  }
  const auto px = [&](double x) { return double(t.sx) * x + t.tx; };
  const auto py = [&](double y) { return double(t.sy) * y + t.ty; };
  const double b = py(bottom);
  thread_local std::vector<area::Sample> outline;
  outline.clear();
  outline.push_back(area::Sample{px(left), b, b});
  for (std::size_t i = 0; i < count; ++i) {
    const auto [x, y] = at(i);
    outline.push_back(area::Sample{std::max(px(x), outline.back().x), py(y), b});
  }
  outline.push_back(area::Sample{std::max(px(right), outline.back().x), b, b});
  area::fill(pixmap, *solid, outline);
}

// A polyline (x ascending) stroked with round joins and caps: under a transform that only
// scales evenly and moves, outlined and covered by the display's own area code (the same
// shape as the rasteriser's stroke); otherwise by the rasteriser.
template <typename At>
void stroke_curve(ondrel::PixmapMut pixmap, const ondrel::Transform& t, const ondrel::Paint& paint, float width,
                  std::size_t count, At at) {
  if (count == 0) {
    return;
  }
  const auto solid = solid_of(paint);
  if (!solid || !is_axis_aligned(t) || t.sx != t.sy) {
    ondrel::Path path;
    for (std::size_t i = 0; i < count; ++i) {
      const auto [x, y] = at(i);
      if (i == 0) {
        path.move_to(x, y);
      } else {
        path.line_to(x, y);
      }
    }
    ondrel::Stroke stroke;
    stroke.width = width;
    stroke.cap = ondrel::LineCap::Round;
    stroke.join = ondrel::LineJoin::Round;
    ondrel::stroke_path(pixmap, path, paint, stroke, t);
    return;
  }
  thread_local std::vector<std::array<double, 2>> points;
  thread_local area::Coverage coverage;
  points.clear();
  for (std::size_t i = 0; i < count; ++i) {
    const auto [x, y] = at(i);
    const double px = double(t.sx) * x + t.tx;
    points.push_back({points.empty() ? px : std::max(px, points.back()[0]), double(t.sy) * y + t.ty});
  }
  coverage.start(pixmap.width, pixmap.height);
  area::stroke(coverage, points, 0.5 * double(width) * t.sx);
  coverage.finish(pixmap, *solid);
}

}  // namespace prismel::shape
