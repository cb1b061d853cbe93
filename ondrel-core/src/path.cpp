// Paths and the affine transforms that place them.

#include <cmath>
#include <numbers>
#include <optional>

#include "ondrel/core/raster.hpp"

namespace ondrel {

// Positive angles carry +x towards +y, and the translation is chosen so that (cx, cy) maps to
// itself. For 90 degrees about (10, 0), c = 0 and s = 1 give a translation of (10, -10), so (10,
// 0) stays put and (11, 0) goes to (10, 1).
Transform Transform::from_rotate_at(float degrees, float cx, float cy) noexcept {
  const double rad = double(degrees) * std::numbers::pi / 180.0;
  const float c = float(std::cos(rad));
  const float s = float(std::sin(rad));
  // translate(c) · rotate · translate(-c)
  return Transform{c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
}

// The product applies `first`, then *this, so operand order matters: draw_pixmap writes transform
// * translate to place the picture before transforming it.
Transform Transform::operator*(const Transform& first) const noexcept {
  const Transform& a = *this;
  const Transform& b = first;
  return Transform{a.sx * b.sx + a.kx * b.ky, a.ky * b.sx + a.sy * b.ky,        a.sx * b.kx + a.kx * b.sy,
                   a.ky * b.kx + a.sy * b.sy, a.sx * b.tx + a.kx * b.ty + a.tx, a.ky * b.tx + a.sy * b.ty + a.ty};
}

std::optional<Transform> Transform::invert() const noexcept {
  const double det = double(sx) * sy - double(kx) * ky;
  // A NaN determinant would slip past the < test, hence the finite check. A uniform scale of 1e-7
  // has a determinant near 1e-14 and counts as not invertible.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) {
    return std::nullopt;
  }
  const double isx = sy / det;
  const double isy = sx / det;
  const double ikx = -kx / det;
  const double iky = -ky / det;
  // The new translation is the inverse linear part applied to (-tx, -ty): scale 2 with tx = 10
  // inverts to scale 0.5 with tx = -5.
  return Transform{float(isx),
                   float(iky),
                   float(ikx),
                   float(isy),
                   float(-(isx * tx + ikx * ty)),
                   float(-(iky * tx + isy * ty))};
}

// Length of the matrix's first row, so a rotation gives 1 and a uniform scale by 3 gives 3; ky and
// sy take no part.
float Transform::scale_magnitude() const noexcept { return std::sqrt(sx * sx + kx * kx); }

Path& Path::move_to(float x, float y) {
  vertices_.push_back({x, y, Verb::Move});
  return *this;
}

Path& Path::line_to(float x, float y) {
  // Only a wholly empty path gets the implicit start at the origin; after a Close no Move is
  // inserted.
  if (vertices_.empty()) {
    move_to(0.0f, 0.0f);
  }
  vertices_.push_back({x, y, Verb::Line});
  return *this;
}

Path& Path::quad_to(float cx, float cy, float x, float y) {
  if (vertices_.empty()) {
    move_to(0.0f, 0.0f);
  }
  // One curve is two consecutive Quad vertices, control point then end point, so readers must take
  // them in pairs.
  vertices_.push_back({cx, cy, Verb::Quad});
  vertices_.push_back({x, y, Verb::Quad});
  return *this;
}

Path& Path::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  if (vertices_.empty()) {
    move_to(0.0f, 0.0f);
  }
  // Likewise three Cubic vertices per curve, with the end point last.
  vertices_.push_back({c1x, c1y, Verb::Cubic});
  vertices_.push_back({c2x, c2y, Verb::Cubic});
  vertices_.push_back({x, y, Verb::Cubic});
  return *this;
}

Path& Path::close() {
  // Closing twice in a row adds one vertex only. Its zero coordinates are placeholders, which keep
  // the path passing the rasteriser's finite check.
  if (!vertices_.empty() && vertices_.back().verb != Verb::Close) {
    vertices_.push_back({0.0f, 0.0f, Verb::Close});
  }
  return *this;
}

Path Path::rect(float x, float y, float width, float height) {
  Path p;
  p.move_to(x, y).line_to(x + width, y).line_to(x + width, y + height).line_to(x, y + height);
  p.close();
  return p;
}

Path Path::circle(float cx, float cy, float r) {
  Path p;
  p.add_circle(cx, cy, r);
  return p;
}

Path& Path::add_circle(float cx, float cy, float r) {
  // Cubic approximation of a quarter circle: control points at 4/3 tan(pi/8) of the radius.
  const float k = 0.5522847498f * r;
  // The explicit move starts a new subpath, so a circle can be appended to existing shapes. The
  // arcs run top, right, bottom, left and back to the top.
  move_to(cx, cy - r);
  cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  return close();
}

}  // namespace ondrel
