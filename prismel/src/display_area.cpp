#include "display_area.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace prismel::area {
namespace {

// How far (in pixels) the chords of a stroke's round joins and caps may stay inside the
// arc, as the rasteriser's stroker allows.
constexpr double ROUND_TOLERANCE = 0.125;
// Inside a turn the two edges of a stroke meet at one point unless it lies further from the
// vertex than this many radii (or the shorter segment's length); then both corners are kept.
constexpr double INNER_LIMIT = 1.01;

// The integral of clamp(u, 0, 1) from 0 to u.
inline double ramp_integral(double u) noexcept {
  if (u <= 0.0) {
    return 0.0;
  }
  return u >= 1.0 ? u - 0.5 : 0.5 * u * u;
}

// One column's coverage: `partial[j]` of row r0 + j, plus `full_above[k]` for every row above
// relative row k.
struct Column {
  std::vector<double> partial;
  std::vector<double> full_above;
  double r0 = 0.0;
  double r1 = 0.0;

  // A bound running straight from ya to yb over `width` of the column: adds width times the
  // share of each row above it (a negative width for a top bound).
  void add(double ya, double yb, double width) {
    const double lo = std::min(ya, yb);
    const double hi = std::max(ya, yb);
    const double first = std::floor(lo);
    const auto rows = static_cast<double>(partial.size());
    full_above[static_cast<std::size_t>(std::clamp(first - r0, 0.0, rows))] += width;
    const double end = std::min(std::ceil(hi), r1);
    double row = std::max(first, r0);
    if (!(row < end)) {
      return;
    }
    const double d = yb - ya;
    if (std::fabs(d) < 1e-9) {
      partial[static_cast<std::size_t>(row - r0)] += width * std::clamp(0.5 * (ya + yb) - row, 0.0, 1.0);
      return;
    }
    const double scale = width / d;
    for (; row < end; ++row) {
      partial[static_cast<std::size_t>(row - r0)] += scale * (ramp_integral(yb - row) - ramp_integral(ya - row));
    }
  }
};

}  // namespace

void blend_run(std::uint8_t* d, std::size_t n, const Solid& s) noexcept {
  if (s.a == 0) {
    return;
  }
  const auto keep = static_cast<std::uint16_t>(255 - s.a);
  const std::uint8_t src[4] = {static_cast<std::uint8_t>(s.r), static_cast<std::uint8_t>(s.g),
                               static_cast<std::uint8_t>(s.b), static_cast<std::uint8_t>(s.a)};
  for (std::size_t i = 0; i < n; ++i, d += 4) {
    for (int c = 0; c < 4; ++c) {
      const auto v = static_cast<std::uint16_t>(d[c] * keep + 128);
      d[c] = static_cast<std::uint8_t>(src[c] + ((v + (v >> 8)) >> 8));
    }
  }
}

void fill(ondrel::PixmapMut pixmap, const Solid& solid, std::span<const Sample> samples) {
  const std::size_t n = samples.size();
  if (n < 2 || solid.a == 0) {
    return;
  }
  for (const Sample& s : samples) {
    if (!std::isfinite(s.x) || !std::isfinite(s.top) || !std::isfinite(s.bottom)) {
      return;
    }
  }
  const double x0 = std::max(samples.front().x, 0.0);
  const double x1 = std::min(samples.back().x, double(pixmap.width));
  const double height = pixmap.height;
  if (!(x0 < x1) || pixmap.height == 0) {
    return;
  }
  // Each gap's slopes, once.
  thread_local std::vector<std::array<double, 2>> slope;
  slope.resize(n - 1);
  for (std::size_t m = 0; m + 1 < n; ++m) {
    const double dx = samples[m + 1].x - samples[m].x;
    slope[m] = dx > 0.0 ? std::array<double, 2>{(samples[m + 1].top - samples[m].top) / dx,
                                                (samples[m + 1].bottom - samples[m].bottom) / dx}
                        : std::array<double, 2>{0.0, 0.0};
  }
  const double c0 = std::floor(x0);
  const auto columns = static_cast<std::size_t>(std::ceil(x1) - c0);
  thread_local Column column;
  // The pieces of the outline in one column: width, top at both ends, bottom at both ends.
  thread_local std::vector<std::array<double, 5>> pieces;
  // Rows wholly covered in each column, [first, end), blended row by row afterwards.
  thread_local std::vector<std::array<std::int32_t, 2>> whole;
  whole.assign(columns, {0, 0});

  std::size_t k = 0;  // the first gap that can reach the current column
  for (std::size_t c = 0; c < columns; ++c) {
    const double left = std::max(c0 + double(c), x0);
    const double right = std::min(c0 + double(c) + 1.0, x1);
    while (k + 2 < n && samples[k + 1].x <= left) {
      ++k;
    }
    pieces.clear();
    double highest = std::numeric_limits<double>::infinity();
    double lowest_top = -highest;
    double highest_bottom = highest;
    double lowest = -highest;
    for (std::size_t m = k; m + 1 < n && samples[m].x < right; ++m) {
      const Sample& a = samples[m];
      const double xa = std::max(a.x, left);
      const double xb = std::min(samples[m + 1].x, right);
      if (!(xb > xa)) {
        continue;
      }
      const double ta = a.top + slope[m][0] * (xa - a.x);
      const double tb = a.top + slope[m][0] * (xb - a.x);
      const double ba = a.bottom + slope[m][1] * (xa - a.x);
      const double bb = a.bottom + slope[m][1] * (xb - a.x);
      pieces.push_back({xb - xa, ta, tb, ba, bb});
      highest = std::min({highest, ta, tb});
      lowest_top = std::max({lowest_top, ta, tb});
      highest_bottom = std::min({highest_bottom, ba, bb});
      lowest = std::max({lowest, ba, bb});
    }
    const double r0 = std::max(std::floor(highest), 0.0);
    const double r1 = std::min(std::ceil(lowest), height);
    if (!(r0 < r1)) {
      continue;
    }
    // Rows between the lowest top and the highest bottom are covered whole, when the column is.
    const double whole0 = std::clamp(std::ceil(lowest_top), r0, r1);
    double whole1 = std::clamp(std::floor(highest_bottom), whole0, r1);
    if (left != c0 + double(c) || right != c0 + double(c) + 1.0) {
      whole1 = whole0;
    }
    whole[c] = {static_cast<std::int32_t>(whole0), static_cast<std::int32_t>(whole1)};

    const auto rows = static_cast<std::size_t>(r1 - r0);
    column.partial.assign(rows, 0.0);
    column.full_above.assign(rows + 1, 0.0);
    column.r0 = r0;
    column.r1 = r1;
    for (const auto& [width, ta, tb, ba, bb] : pieces) {
      column.add(ba, bb, width);
      column.add(ta, tb, -width);
    }
    const std::size_t x = static_cast<std::size_t>(c0) + c;
    const auto skip_end = static_cast<std::size_t>(whole1 - r0);
    const auto skip_begin = static_cast<std::size_t>(whole0 - r0);
    double run = 0.0;
    for (std::size_t j = rows; j-- > 0;) {
      run += column.full_above[j + 1];
      if (j < skip_end && j >= skip_begin) {
        // Covered whole: only the sums that pass through matter.
        for (; j > skip_begin; --j) {
          run += column.full_above[j];
        }
        continue;
      }
      const double cover = std::clamp(column.partial[j] + run, 0.0, 1.0);
      const auto byte = static_cast<std::uint32_t>(cover * 255.0 + 0.5);
      if (byte != 0) {
        blend(pixmap.data + ((static_cast<std::size_t>(r0) + j) * pixmap.width + x) * 4, solid, byte);
      }
    }
  }

  std::int32_t top = std::numeric_limits<std::int32_t>::max();
  std::int32_t bottom = 0;
  for (const auto& w : whole) {
    if (w[0] < w[1]) {
      top = std::min(top, w[0]);
      bottom = std::max(bottom, w[1]);
    }
  }
  for (std::int32_t row = top; row < bottom; ++row) {
    std::uint8_t* line = pixmap.data + static_cast<std::size_t>(row) * pixmap.width * 4;
    const auto inside = [&](std::size_t c) { return whole[c][0] <= row && row < whole[c][1]; };
    for (std::size_t c = 0; c < columns;) {
      while (c < columns && !inside(c)) {
        ++c;
      }
      const std::size_t start = c;
      while (c < columns && inside(c)) {
        ++c;
      }
      if (c > start) {
        blend_run(line + (static_cast<std::size_t>(c0) + start) * 4, c - start, solid);
      }
    }
  }
}

void Coverage::start(std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  const std::size_t cells = (std::size_t{width} + 2) * height;
  if (cells_.size() < cells) {
    cells_.assign(cells, 0.0f);
  }
  reach_.assign(height, {std::numeric_limits<std::int32_t>::max(), -1});
}

void Coverage::edge(double x0, double y0, double x1, double y1) {
  if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) || y0 == y1) {
    return;
  }
  // Everything left of the first column counts there in full; what lies right of the last
  // column changes no pixel. Split where the edge leaves the columns, then hold x inside.
  const double w = width_;
  for (const double edge_x : {0.0, w}) {
    if ((x0 - edge_x) * (x1 - edge_x) < 0.0) {
      const double y = y0 + (y1 - y0) * (edge_x - x0) / (x1 - x0);
      edge(x0, y0, edge_x, y);
      edge(edge_x, y, x1, y1);
      return;
    }
  }
  x0 = std::clamp(x0, 0.0, w);
  x1 = std::clamp(x1, 0.0, w);
  const double dir = y1 > y0 ? 1.0 : -1.0;
  const double top = std::max(std::min(y0, y1), 0.0);
  const double bottom = std::min(std::max(y0, y1), double(height_));
  const double slope = (x1 - x0) / (y1 - y0);  // x per unit of y
  for (double row = std::floor(top); row < bottom; ++row) {
    // The part of the edge within this row, from (xa, ya) to (xb, yb) going down.
    const double ya = std::max(row, top);
    const double yb = std::min(row + 1.0, bottom);
    const double xa = x0 + (ya - y0) * slope;
    const double xb = x0 + (yb - y0) * slope;
    const auto r = static_cast<std::size_t>(row);
    float* line = cells_.data() + r * (std::size_t{width_} + 2);
    auto& reach = reach_[r];
    const double left = std::min(xa, xb);
    const double right = std::max(xa, xb);
    const auto first = static_cast<std::int32_t>(left);
    const auto last = static_cast<std::int32_t>(std::min(right, w));
    reach[0] = std::min(reach[0], first);
    reach[1] = std::max(reach[1], last + 1);
    if (first == last || right - left < 1e-12) {
      // Within one column: the part of the pixel right of the edge is covered here, the
      // columns beyond wholly.
      const double dy = (yb - ya) * dir;
      const double inside = double(first) + 1.0 - 0.5 * (xa + xb);
      line[first] += static_cast<float>(dy * inside);
      line[first + 1] += static_cast<float>(dy * (1.0 - inside));
      continue;
    }
    // Across several columns: cut at each column edge.
    const double dy_per_x = (yb - ya) / (right - left) * dir;
    double x = left;
    for (std::int32_t c = first; c <= last && x < right; ++c) {
      const double next = std::min(double(c) + 1.0, right);
      const double dy = (next - x) * dy_per_x;
      const double inside = double(c) + 1.0 - 0.5 * (x + next);
      line[c] += static_cast<float>(dy * inside);
      line[c + 1] += static_cast<float>(dy * (1.0 - inside));
      x = next;
    }
  }
}

void Coverage::finish(ondrel::PixmapMut pixmap, const Solid& solid) {
  for (std::uint32_t row = 0; row < height_; ++row) {
    auto& reach = reach_[row];
    if (reach[1] < 0) {
      continue;
    }
    float* line = cells_.data() + std::size_t{row} * (std::size_t{width_} + 2);
    std::uint8_t* target = pixmap.data + std::size_t{row} * pixmap.width * 4;
    const auto end = std::min<std::int32_t>(reach[1], static_cast<std::int32_t>(width_));
    float sum = 0.0f;
    // Every cell an edge wrote to lies in [reach[0], reach[1]].
    for (std::int32_t c = reach[0]; c <= reach[1]; ++c) {
      sum += line[c];
      line[c] = 0.0f;
      if (c < end) {
        const float cover = std::min(std::fabs(sum), 1.0f);
        const auto byte = static_cast<std::uint32_t>(cover * 255.0f + 0.5f);
        if (byte != 0) {
          blend(target + std::size_t(c) * 4, solid, byte);
        }
      }
    }
  }
}

void stroke(Coverage& coverage, std::span<const std::array<double, 2>> points, double radius) {
  using Point = std::array<double, 2>;
  // Consecutive points that coincide make no segment.
  thread_local std::vector<Point> p;
  p.clear();
  for (const Point& q : points) {
    if (p.empty() || q[0] != p.back()[0] || q[1] != p.back()[1]) {
      p.push_back(q);
    }
  }
  const std::size_t n = p.size();
  if (n < 2 || !(radius > 0.0)) {
    return;
  }
  thread_local std::vector<Point> d;  // unit direction of each segment
  thread_local std::vector<double> length;
  d.resize(n - 1);
  length.resize(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    length[i] = std::hypot(p[i + 1][0] - p[i][0], p[i + 1][1] - p[i][1]);
    d[i] = {(p[i + 1][0] - p[i][0]) / length[i], (p[i + 1][1] - p[i][1]) / length[i]};
  }
  // Round parts as chords, as many as the general stroker makes.
  const double step = 2.0 * std::acos(radius / (radius + ROUND_TOLERANCE));
  thread_local std::vector<Point> outline;
  outline.clear();
  const auto at = [&](const Point& v, double along_x, double along_y) {
    outline.push_back({v[0] + radius * along_x, v[1] + radius * along_y});
  };
  // From v + radius * from, turning by `angle` (signed) around v, in evenly spaced chords.
  const auto arc = [&](const Point& v, const Point& from, double angle, int chords) {
    for (int k = 1; k < chords; ++k) {
      const double a = angle * k / chords;
      const double c = std::cos(a);
      const double s = std::sin(a);
      at(v, from[0] * c - from[1] * s, from[0] * s + from[1] * c);
    }
  };
  const auto normal = [&](std::size_t i, double side) { return Point{-d[i][1] * side, d[i][0] * side}; };
  // One side (+1 or -1) from the first point to the last, joins included.
  const auto side = [&](double sign) {
    bool mitred = false;  // the segment starts where the last one's edge met its own
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const Point m = normal(i, sign);
      if (!mitred) {
        at(p[i], m[0], m[1]);
      }
      mitred = false;
      at(p[i + 1], m[0], m[1]);
      if (i + 2 == n) {
        break;
      }
      const Point& v = p[i + 1];
      const Point m2 = normal(i + 1, sign);
      const double cross = d[i][0] * d[i + 1][1] - d[i][1] * d[i + 1][0];
      const double dot = d[i][0] * d[i + 1][0] + d[i][1] * d[i + 1][1];
      const double turn = std::atan2(cross, dot);
      if (sign * cross < 0.0 || (cross == 0.0 && dot < 0.0)) {
        // The outer side: round.
        const double angle = cross == 0.0 ? sign * std::numbers::pi : turn;
        arc(v, m, angle, static_cast<int>(std::fabs(angle) / step) + 1);
      } else if (cross != 0.0) {
        // The inner side: where both edges meet, unless that lies beyond the shorter segment.
        const double limit = std::max(std::min(length[i], length[i + 1]) / radius, INNER_LIMIT);
        const double k = 1.0 / (1.0 + m[0] * m2[0] + m[1] * m2[1]);
        const Point miter{(m[0] + m2[0]) * k, (m[1] + m2[1]) * k};
        if (std::hypot(miter[0], miter[1]) <= limit) {
          outline.pop_back();
          at(v, miter[0], miter[1]);
          mitred = true;
        }
      }
    }
  };
  // A cap: half a turn around v from v + radius * from, through the end's own direction.
  const auto cap = [&](const Point& v, const Point& from) {
    arc(v, from, -std::numbers::pi, static_cast<int>(std::numbers::pi / step) + 1);
  };
  side(1.0);
  cap(p[n - 1], normal(n - 2, 1.0));
  const std::size_t forward = outline.size();
  side(-1.0);
  std::reverse(outline.begin() + static_cast<std::ptrdiff_t>(forward), outline.end());
  cap(p[0], normal(0, -1.0));
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const Point& a = outline[i];
    const Point& b = outline[(i + 1) % outline.size()];
    coverage.edge(a[0], a[1], b[0], b[1]);
  }
}

}  // namespace prismel::area
