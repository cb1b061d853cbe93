// The display's lines, curves, areas and gradient columns (display.hpp), and the exact-pixel
// paths they share (display_shapes.hpp).

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <variant>

#include "display_shapes.hpp"
#include "prismel/display.hpp"

namespace prismel {

namespace {

using area::blend;
using area::div255;
using area::Solid;
using ondrel::Colour;
using ondrel::Paint;
using ondrel::Path;
using shape::fill_under;
using shape::is_axis_aligned;
using shape::solid_of;
using shape::stroke_curve;
using shape::unit;

}  // namespace

namespace shape {

bool is_axis_aligned(const ondrel::Transform& t) noexcept {
  return t.kx == 0.0f && t.ky == 0.0f && t.sx > 0.0f && t.sy > 0.0f && std::isfinite(t.sx) &&
         std::isfinite(t.sy) && std::isfinite(t.tx) && std::isfinite(t.ty);
}

std::optional<area::Solid> solid_of(const ondrel::Paint& paint) noexcept {
  const auto* colour = std::get_if<Colour>(&paint.shader);
  if (colour == nullptr || paint.blend != ondrel::BlendMode::SourceOver || !paint.anti_alias) {
    return std::nullopt;
  }
  const ondrel::Rgba8 p = ondrel::premultiply(*colour);
  const float o = paint.opacity > 0.0f ? std::min(paint.opacity, 1.0f) : 0.0f;
  const auto opacity = static_cast<std::uint32_t>(std::lround(o * 255.0f));
  if (opacity >= 255) {
    return area::Solid{p.r, p.g, p.b, p.a};
  }
  return area::Solid{div255(p.r * opacity), div255(p.g * opacity), div255(p.b * opacity), div255(p.a * opacity)};
}

}  // namespace shape

namespace {

// Length of [a0, a1) within [b0, b1).
double overlap(double a0, double a1, double b0, double b1) noexcept {
  return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// A horizontal or vertical segment with round caps under an axis-aligned transform, blended
// pixel by pixel. Across the line each pixel's coverage is exact; along it, pixels the caps
// reach take the mean of 16 slices, each slice covering the width of the shape there. What
// the general rasteriser spends on every scanline of a long line is its own setup; the
// display draws dozens of such lines at full height.
bool stroke_straight(ondrel::PixmapMut pixmap, const ondrel::Transform& t, const Paint& paint, float width,
                     float x0, float y0, float x1, float y1) {
  const bool vertical = x0 == x1;
  if (!(vertical != (y0 == y1)) || !is_axis_aligned(t) || !std::isfinite(x0) || !std::isfinite(y0) ||
      !std::isfinite(x1) || !std::isfinite(y1) || !(width > 0.0f)) {
    return false;
  }
  const auto solid = solid_of(paint);
  if (!solid) {
    return false;
  }
  // In pixels, with u along the line and v across it.
  const double su = vertical ? t.sy : t.sx, sv = vertical ? t.sx : t.sy;
  const double tu = vertical ? t.ty : t.tx, tv = vertical ? t.tx : t.ty;
  const double ua = su * (vertical ? y0 : x0) + tu, ub = su * (vertical ? y1 : x1) + tu;
  const double u0 = std::min(ua, ub), u1 = std::max(ua, ub);
  const double v = sv * (vertical ? x0 : y0) + tv;
  const double ru = 0.5 * width * su, rv = 0.5 * width * sv;
  const double extent_u = vertical ? pixmap.height : pixmap.width;
  const double extent_v = vertical ? pixmap.width : pixmap.height;
  const double p0 = std::max(std::floor(u0 - ru), 0.0), p1 = std::min(std::ceil(u1 + ru), extent_u);
  const double q0 = std::max(std::floor(v - rv), 0.0), q1 = std::min(std::ceil(v + rv), extent_v);
  // Half the width of the shape at u: the straight part, or a cap's ellipse beyond an end.
  const auto half_width = [&](double u) {
    const double d = u < u0 ? (u0 - u) / ru : (u > u1 ? (u - u1) / ru : 0.0);
    return d >= 1.0 ? 0.0 : rv * std::sqrt(1.0 - d * d);
  };
  // Across the straight part every row has the same coverage; the line is at most a few
  // pixels wide there (wider lines take the general path).
  constexpr std::size_t WIDEST = 8;
  if (q1 - q0 > double(WIDEST)) {
    return false;
  }
  if (!(q0 < q1) || !(p0 < p1)) {
    return true;  // wholly outside the pixmap
  }
  // The source of each column at its coverage, as `blend` would scale it.
  std::array<Solid, WIDEST> straight{};
  for (double q = q0; q < q1; ++q) {
    const auto c = static_cast<std::uint32_t>(overlap(q, q + 1.0, v - rv, v + rv) * 255.0 + 0.5);
    const Solid& s = *solid;
    straight[static_cast<std::size_t>(q - q0)] =
        c >= 255 ? s : Solid{div255(s.r * c), div255(s.g * c), div255(s.b * c), div255(s.a * c)};
  }
  const auto columns = static_cast<std::size_t>(q1 - q0);
  const std::size_t step = vertical ? 4 : pixmap.width * 4;  // to the next pixel across
  const auto first = [&](double p) {
    const auto x = static_cast<std::size_t>(vertical ? q0 : p);
    const auto y = static_cast<std::size_t>(vertical ? p : q0);
    return pixmap.data + (y * pixmap.width + x) * 4;
  };
  std::array<double, 16> halves{};
  for (double p = p0; p < p1; ++p) {
    std::uint8_t* d = first(p);
    if (p >= u0 && p + 1.0 <= u1) {
      // Along the straight part: `straight` is already scaled by each column's coverage.
      for (std::size_t k = 0; k < columns; ++k, d += step) {
        blend(d, straight[k], 255);
      }
      continue;
    }
    for (int m = 0; m < 16; ++m) {
      halves[static_cast<std::size_t>(m)] = half_width(p + (m + 0.5) / 16.0);
    }
    for (std::size_t k = 0; k < columns; ++k, d += step) {
      const double q = q0 + double(k);
      double cover = 0.0;
      for (const double h : halves) {
        cover += overlap(q, q + 1.0, v - h, v + h);
      }
      const auto c = static_cast<std::uint32_t>(cover / 16.0 * 255.0 + 0.5);
      if (c != 0) {
        blend(d, *solid, c);
      }
    }
  }
  return true;
}

}  // namespace

void curve(ondrel::PixmapMut pixmap, const ondrel::Transform& transform, const Paint& paint, float width,
           std::span<const std::array<float, 2>> points) {
  stroke_curve(pixmap, transform, paint, width, points.size(), [&](std::size_t i) { return points[i]; });
}

void area_under(ondrel::PixmapMut pixmap, const ondrel::Transform& transform, const Paint& paint,
                std::span<const std::array<float, 2>> points, float left, float right, float bottom) {
  fill_under(
      pixmap, transform, paint, points.size(), [&](std::size_t i) { return points[i]; }, left, right, bottom);
}

void gradient_column(ondrel::PixmapMut pixmap, const ondrel::Transform& t, Colour colour, float x, float width,
                     float top, float bottom, float top_opacity, float bottom_opacity) {
  const float height = bottom - top;
  if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(x) || !std::isfinite(top) || !std::isfinite(width) ||
      !std::isfinite(height)) {
    return;
  }
  const double a0 = unit(top_opacity);
  const double a1 = unit(bottom_opacity);
  if (t.kx != 0.0f || t.ky != 0.0f || !(t.sx > 0.0f) || !(t.sy > 0.0f) || !std::isfinite(t.tx) ||
      !std::isfinite(t.ty)) {
    // Rotated or mirrored: the general rasteriser, thresholded instead of anti-aliased.
    Paint p;
    p.anti_alias = false;
    const float mean = static_cast<float>((a0 + a1) / 2.0);
    if (height * t.scale_magnitude() < 1e-6f) {
      p.shader = colour.with_alpha(mean);
    } else {
      p.shader = ondrel::LinearGradient(
          x, top, x, bottom,
          {{0.0f, colour.with_alpha(static_cast<float>(a0))}, {1.0f, colour.with_alpha(static_cast<float>(a1))}});
    }
    ondrel::fill_rect(pixmap, x, top, width, height, p, t);
    return;
  }
  // Axis-aligned (every compositor transform): the pixels whose centres lie in the rectangle,
  // the opacity taken at each row's centre.
  const double left = double(t.sx) * x + t.tx;
  const double right = double(t.sx) * (double(x) + width) + t.tx;
  const double upper = double(t.sy) * top + t.ty;
  const double lower = double(t.sy) * (double(top) + height) + t.ty;
  // Pixel i is inside when left <= i + 0.5 < right.
  const auto first = [](double edge) { return std::ceil(edge - 0.5); };
  const double x0 = std::max(first(left), 0.0);
  const double x1 = std::min(first(right), double(pixmap.width));
  const double y0 = std::max(first(upper), 0.0);
  const double y1 = std::min(first(lower), double(pixmap.height));
  if (!(x0 < x1) || !(y0 < y1)) {
    return;
  }
  const auto r = static_cast<double>(unit(colour.r));
  const auto g = static_cast<double>(unit(colour.g));
  const auto b = static_cast<double>(unit(colour.b));
  const double span = lower - upper;
  const auto ix0 = static_cast<std::size_t>(x0);
  const auto ix1 = static_cast<std::size_t>(x1);
  for (auto row = static_cast<std::size_t>(y0); row < static_cast<std::size_t>(y1); ++row) {
    const double along = span > 1e-6 ? unit((double(row) + 0.5 - upper) / span) : 0.5;
    const double alpha = a0 + (a1 - a0) * along;
    // Rounded by adding a half and truncating: every value here is at least 0.
    const auto sa = static_cast<std::uint32_t>(alpha * 255.0 + 0.5);
    if (sa == 0) {
      continue;
    }
    const auto sr = static_cast<std::uint32_t>(r * alpha * 255.0 + 0.5);
    const auto sg = static_cast<std::uint32_t>(g * alpha * 255.0 + 0.5);
    const auto sb = static_cast<std::uint32_t>(b * alpha * 255.0 + 0.5);
    const std::uint32_t keep = 255 - sa;
    std::uint8_t* d = pixmap.data + (row * pixmap.width + ix0) * 4;
    for (std::size_t i = ix0; i < ix1; ++i, d += 4) {
      d[0] = static_cast<std::uint8_t>(sr + div255(d[0] * keep));
      d[1] = static_cast<std::uint8_t>(sg + div255(d[1] * keep));
      d[2] = static_cast<std::uint8_t>(sb + div255(d[2] * keep));
      d[3] = static_cast<std::uint8_t>(sa + div255(d[3] * keep));
    }
  }
}

void line(ondrel::PixmapMut pixmap, const ondrel::Transform& transform, const Paint& paint, float x0, float y0,
          float x1, float y1) {
  if (stroke_straight(pixmap, transform, paint, 1.0f, x0, y0, x1, y1)) {
    return;
  }
  Path path;
  path.move_to(x0, y0).line_to(x1, y1);
  ondrel::Stroke stroke;
  stroke.width = 1.0f;
  stroke.cap = ondrel::LineCap::Round;
  ondrel::stroke_path(pixmap, path, paint, stroke, transform);
}
}  // namespace prismel
