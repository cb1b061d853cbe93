// The only translation unit that includes AGG: AGG turns paths into strokes, flattens curves and
// rasterises them into coverage spans. Colour (gradients, image sampling) and blending into our
// pixels are our own integer arithmetic, so results are exactly defined (premultiplied, no
// channel above alpha, a whole-pixel copy exact) whatever AGG version is installed.

#include "ondrel/core/raster.hpp"

#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_color_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "ondrel/base/invariant.hpp"

namespace ondrel {
namespace {

// x / 255 rounded to nearest, exact for 0 <= x <= 255 * 255.
constexpr std::uint32_t div255(std::uint32_t x) noexcept {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

float clamp01(float v) noexcept {
  if (!(v > 0.0f)) {
    return 0.0f;  // also NaN
  }
  return v < 1.0f ? v : 1.0f;
}

std::uint8_t to_byte(float unit) noexcept {
  return static_cast<std::uint8_t>(std::lround(clamp01(unit) * 255.0f));
}

// Blends one premultiplied source pixel with coverage 0-255 into the destination bytes.
inline void blend_pixel(std::uint8_t* d, Rgba8 s, std::uint32_t cover, BlendMode mode) noexcept {
  if (mode == BlendMode::Source) {
    if (cover >= 255) {
      d[0] = s.r;
      d[1] = s.g;
      d[2] = s.b;
      d[3] = s.a;
      return;
    }
    const std::uint32_t keep = 255 - cover;
    d[0] = static_cast<std::uint8_t>(div255(s.r * cover + d[0] * keep));
    d[1] = static_cast<std::uint8_t>(div255(s.g * cover + d[1] * keep));
    d[2] = static_cast<std::uint8_t>(div255(s.b * cover + d[2] * keep));
    d[3] = static_cast<std::uint8_t>(div255(s.a * cover + d[3] * keep));
    return;
  }
  std::uint32_t r = s.r, g = s.g, b = s.b, a = s.a;
  if (cover < 255) {
    r = div255(r * cover);
    g = div255(g * cover);
    b = div255(b * cover);
    a = div255(a * cover);
  }
  if (a == 0) {
    return;
  }
  const std::uint32_t keep = 255 - a;
  d[0] = static_cast<std::uint8_t>(r + div255(d[0] * keep));
  d[1] = static_cast<std::uint8_t>(g + div255(d[1] * keep));
  d[2] = static_cast<std::uint8_t>(b + div255(d[2] * keep));
  d[3] = static_cast<std::uint8_t>(a + div255(d[3] * keep));
}

// Source pixel scaled by an opacity byte (colour and alpha alike, so it stays premultiplied).
inline Rgba8 fade(Rgba8 s, std::uint32_t opacity) noexcept {
  if (opacity >= 255) {
    return s;
  }
  return Rgba8{static_cast<std::uint8_t>(div255(s.r * opacity)), static_cast<std::uint8_t>(div255(s.g * opacity)),
               static_cast<std::uint8_t>(div255(s.b * opacity)), static_cast<std::uint8_t>(div255(s.a * opacity))};
}

agg::trans_affine to_agg(const Transform& t) noexcept {
  return agg::trans_affine(t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
}

// The inverse of `first` followed by `then`, composed and inverted in double precision: pixel
// positions mapped back through it do not pick up float rounding that depends on how far the
// target is translated, so a picture sampled into differently placed scratch rects gets the
// same filter weights. None when it is singular or not finite.
std::optional<agg::trans_affine> inverse_of(const Transform& then,
                                            const Transform& first = Transform::identity()) noexcept {
  agg::trans_affine m = to_agg(first);
  m.multiply(to_agg(then));
  const double det = m.determinant();
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) {
    return std::nullopt;
  }
  m.invert();
  if (!std::isfinite(m.sx) || !std::isfinite(m.shy) || !std::isfinite(m.shx) || !std::isfinite(m.sy) ||
      !std::isfinite(m.tx) || !std::isfinite(m.ty)) {
    return std::nullopt;
  }
  return m;
}

bool is_finite(const Transform& t) noexcept {
  return std::isfinite(t.sx) && std::isfinite(t.ky) && std::isfinite(t.kx) && std::isfinite(t.sy) &&
         std::isfinite(t.tx) && std::isfinite(t.ty);
}

bool is_finite(const Path& path) noexcept {
  return std::all_of(path.vertices().begin(), path.vertices().end(),
                     [](const Path::Vertex& v) { return std::isfinite(v.x) && std::isfinite(v.y); });
}

// AGG's "end polygon, closed" command (its two enums combined as plain integers).
constexpr unsigned CLOSE_COMMAND =
    static_cast<unsigned>(agg::path_cmd_end_poly) | static_cast<unsigned>(agg::path_flags_close);

// Our path as an AGG vertex source.
class PathSource {
 public:
  PathSource() = default;
  explicit PathSource(const Path& path) : vertices_(path.vertices()) {}
  void set(const Path& path) {
    vertices_ = path.vertices();
    next_ = 0;
  }

  void rewind(unsigned) { next_ = 0; }

  unsigned vertex(double* x, double* y) {
    if (next_ >= vertices_.size()) {
      return agg::path_cmd_stop;
    }
    const Path::Vertex& v = vertices_[next_++];
    *x = v.x;
    *y = v.y;
    switch (v.verb) {
      case Path::Verb::Move:
        return agg::path_cmd_move_to;
      case Path::Verb::Line:
        return agg::path_cmd_line_to;
      case Path::Verb::Quad:
        return agg::path_cmd_curve3;
      case Path::Verb::Cubic:
        return agg::path_cmd_curve4;
      case Path::Verb::Close:
        *x = 0.0;
        *y = 0.0;
        return CLOSE_COMMAND;
    }
    return agg::path_cmd_stop;
  }

 private:
  std::span<const Path::Vertex> vertices_;
  std::size_t next_ = 0;
};

using Rasterizer = agg::rasterizer_scanline_aa<agg::rasterizer_sl_clip_dbl>;

// Per-thread scratch: the rasteriser keeps its cell blocks and the span buffer its capacity, so
// repeated drawing does not allocate.
// The four taps of the cubic filter along one axis at `coordinate` (image pixels, centres at
// half units): the first tap's index and the weights, before normalisation.
struct Taps {
  long first;
  float weight[4];
  float sum;
};

struct Scratch {
  Rasterizer ras;
  agg::scanline_u8 scanline;
  std::vector<agg::rgba8> span;
  std::vector<Taps> columns;
  // The converter chains keep their vertex storage between draws; only the path they read
  // and the matrix change.
  PathSource path;
  agg::trans_affine matrix;
  agg::conv_curve<PathSource> fill_curved{path};
  agg::conv_transform<agg::conv_curve<PathSource>> fill_transformed{fill_curved, matrix};
  agg::conv_curve<PathSource> stroke_curved{path};
  agg::conv_stroke<agg::conv_curve<PathSource>> stroke_outline{stroke_curved};
  agg::conv_transform<agg::conv_stroke<agg::conv_curve<PathSource>>> stroke_transformed{stroke_outline, matrix};
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

struct Bounds {
  int x0, y0, x1, y1;
  bool empty() const noexcept { return x0 >= x1 || y0 >= y1; }
};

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

// Walks the rasterised coverage and blends the colours `shade` produces for each span.
// `shade(x, y, len)` returns a pointer to len premultiplied colours, or null for a solid colour.
template <typename Shade>
void blend_spans(Scratch& s, const PixmapMut& target, Rgba8 solid, std::uint32_t opacity, BlendMode mode,
                 const Bounds& b, Shade&& shade) {
  if (!s.ras.rewind_scanlines()) {
    return;
  }
  s.scanline.reset(s.ras.min_x(), s.ras.max_x());
  const Rgba8 faded_solid = fade(solid, opacity);
  while (s.ras.sweep_scanline(s.scanline)) {
    const int y = s.scanline.y();
    if (y < b.y0 || y >= b.y1) {
      continue;
    }
    std::uint8_t* row = target.data + std::size_t(y) * target.width * 4;
    auto span = s.scanline.begin();
    for (unsigned n = s.scanline.num_spans(); n > 0; --n, ++span) {
      int x = span->x;
      int len = span->len;
      const agg::int8u* covers = span->covers;
      // The rasteriser clips only far outside the bounds (CLIP_SLACK): spans are cut here.
      if (x < b.x0) {
        covers += b.x0 - x;
        len -= b.x0 - x;
        x = b.x0;
      }
      len = std::min(len, b.x1 - x);
      if (len <= 0) {
        continue;
      }
      const agg::rgba8* colours = shade(x, y, static_cast<unsigned>(len));
      std::uint8_t* d = row + std::size_t(x) * 4;
      if (colours == nullptr) {
        // One colour: fully covered pixels of an opaque colour (the inside of every solid
        // shape) are plain stores.
        const bool opaque = faded_solid.a == 255 || mode == BlendMode::Source;
        for (int i = 0; i < len; ++i, d += 4) {
          if (opaque && covers[i] == 255) {
            std::memcpy(d, &faded_solid, 4);
          } else {
            blend_pixel(d, faded_solid, covers[i], mode);
          }
        }
      } else {
        for (int i = 0; i < len; ++i, d += 4) {
          const Rgba8 src{colours[i].r, colours[i].g, colours[i].b, colours[i].a};
          blend_pixel(d, opacity >= 255 ? src : fade(src, opacity), covers[i], mode);
        }
      }
    }
  }
}

// Floor for values well inside the range of long (callers check with fits_sampler); the
// baseline instruction set has no rounding instruction, and a library call per pixel shows.
inline long floor_long(double v) noexcept {
  const long i = long(v);
  return v < double(i) ? i - 1 : i;
}

// Image samplers. Coordinates are in the image's pixels (pixel centres at half units); pixels
// beyond the edges repeat the edge pixels.
inline const std::uint8_t* clamped_pixel(const PixmapView& image, long x, long y) noexcept {
  x = std::clamp(x, 0L, long(image.width) - 1);
  y = std::clamp(y, 0L, long(image.height) - 1);
  return image.data + (std::size_t(y) * image.width + std::size_t(x)) * 4;
}

agg::rgba8 sample_nearest(const PixmapView& image, double u, double v) noexcept {
  const std::uint8_t* p = clamped_pixel(image, floor_long(u), floor_long(v));
  return agg::rgba8(p[0], p[1], p[2], p[3]);
}

// Weights in 1/256 steps, so a whole-pixel position reproduces the pixel exactly.
agg::rgba8 sample_bilinear(const PixmapView& image, double u, double v) noexcept {
  u -= 0.5;
  v -= 0.5;
  const long x = floor_long(u);
  const long y = floor_long(v);
  const auto fx = std::uint32_t((u - double(x)) * 256.0 + 0.5);
  const auto fy = std::uint32_t((v - double(y)) * 256.0 + 0.5);
  const std::uint8_t* p00 = clamped_pixel(image, x, y);
  const std::uint8_t* p10 = clamped_pixel(image, x + 1, y);
  const std::uint8_t* p01 = clamped_pixel(image, x, y + 1);
  const std::uint8_t* p11 = clamped_pixel(image, x + 1, y + 1);
  if ((p00[3] | p10[3] | p01[3] | p11[3]) == 0) {
    return agg::rgba8(0, 0, 0, 0);
  }
  const std::uint32_t w00 = (256 - fx) * (256 - fy);
  const std::uint32_t w10 = fx * (256 - fy);
  const std::uint32_t w01 = (256 - fx) * fy;
  const std::uint32_t w11 = fx * fy;
  std::uint8_t c[4];
  for (int i = 0; i < 4; ++i) {
    c[i] = std::uint8_t((w00 * p00[i] + w10 * p10[i] + w01 * p01[i] + w11 * p11[i] + 32768) >> 16);
  }
  return agg::rgba8(c[0], c[1], c[2], c[3]);
}

// Mitchell-Netravali cubic (B = C = 1/3): sharp enough for downscaling artwork by a zoom
// step, with little ringing.
float mitchell(float d) noexcept {
  d = std::fabs(d);
  if (d < 1.0f) {
    return (7.0f * d * d * d - 12.0f * d * d + 16.0f / 3.0f) / 6.0f;
  }
  if (d < 2.0f) {
    return (-7.0f / 3.0f * d * d * d + 12.0f * d * d - 20.0f * d + 32.0f / 3.0f) / 6.0f;
  }
  return 0.0f;
}

Taps cubic_taps(double coordinate) noexcept {
  const double u = coordinate - 0.5;
  const long whole = floor_long(u);
  const float f = float(u - double(whole));
  Taps taps{whole - 1, {}, 0.0f};
  for (int k = 0; k < 4; ++k) {
    taps.weight[k] = mitchell(f + 1.0f - float(k));
    taps.sum += taps.weight[k];
  }
  return taps;
}

// The image filtered at the crossing of two axes' taps; edge pixels continue outwards.
agg::rgba8 sample_bicubic(const PixmapView& image, const Taps& tx, const Taps& ty) noexcept {
  const long max_x = long(image.width) - 1;
  const long max_y = long(image.height) - 1;
  float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int j = 0; j < 4; ++j) {
    const long sy = std::clamp(ty.first + j, 0L, max_y);
    const std::uint8_t* row = image.data + std::size_t(sy) * image.width * 4;
    float racc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 4; ++k) {
      const std::uint8_t* p = row + std::size_t(std::clamp(tx.first + k, 0L, max_x)) * 4;
      for (int c = 0; c < 4; ++c) {
        racc[c] += tx.weight[k] * float(p[c]);
      }
    }
    for (int c = 0; c < 4; ++c) {
      acc[c] += ty.weight[j] * racc[c];
    }
  }
  const float norm = 1.0f / (tx.sum * ty.sum);
  // Round to nearest; negative lobes clamp to 0.
  const auto round_clamp = [&](float v, long hi) {
    const float r = v * norm + 0.5f;
    return r <= 0.0f ? 0L : std::min(long(r), hi);
  };
  const long a = round_clamp(acc[3], 255L);
  auto channel = [&](int c) { return agg::int8u(round_clamp(acc[c], a)); };
  return agg::rgba8(channel(0), channel(1), channel(2), agg::int8u(a));
}

agg::rgba8* span_buffer(Scratch& s, unsigned len) {
  if (s.span.size() < len) {
    s.span.resize(len);
  }
  return s.span.data();
}

// Pattern coordinates stay far inside the range of the samplers' integer arithmetic.
bool fits_sampler(const agg::trans_affine& inv, const Bounds& b) {
  const double corners[4][2] = {{double(b.x0), double(b.y0)},
                                {double(b.x1), double(b.y0)},
                                {double(b.x0), double(b.y1)},
                                {double(b.x1), double(b.y1)}};
  for (const auto& c : corners) {
    double x = c[0];
    double y = c[1];
    inv.transform(&x, &y);
    if (!(std::fabs(x) < 4.0e6 && std::fabs(y) < 4.0e6)) {
      return false;
    }
  }
  return true;
}

// Renders the rasteriser's current coverage with `paint`, in target pixels bounded by b.
void render(Scratch& s, const PixmapMut& target, const Paint& paint, const Transform& transform, const Bounds& b) {
  const std::uint32_t opacity = to_byte(paint.opacity);
  if (opacity == 0 && paint.blend == BlendMode::SourceOver) {
    return;
  }
  if (const auto* colour = std::get_if<Colour>(&paint.shader)) {
    blend_spans(s, target, premultiply(*colour), opacity, paint.blend, b,
                [](int, int, unsigned) -> const agg::rgba8* { return nullptr; });
    return;
  }
  if (const auto* gradient = std::get_if<LinearGradient>(&paint.shader)) {
    const std::size_t count = gradient->stop_count;
    if (count == 0) {
      return;
    }
    // 256-entry table of premultiplied colours along the gradient line.
    std::array<agg::rgba8, 256> lut;
    for (int i = 0; i < 256; ++i) {
      const float t = i / 255.0f;
      Colour c = gradient->stops[count - 1].colour;
      if (t <= gradient->stops[0].offset) {
        c = gradient->stops[0].colour;
      } else {
        for (std::size_t k = 1; k < count; ++k) {
          const GradientStop& lo = gradient->stops[k - 1];
          const GradientStop& hi = gradient->stops[k];
          if (t <= hi.offset) {
            const float span = hi.offset - lo.offset;
            const float u = span > 0.0f ? (t - lo.offset) / span : 1.0f;
            c = Colour{
                lo.colour.r + (hi.colour.r - lo.colour.r) * u, lo.colour.g + (hi.colour.g - lo.colour.g) * u,
                lo.colour.b + (hi.colour.b - lo.colour.b) * u, lo.colour.a + (hi.colour.a - lo.colour.a) * u};
            break;
          }
        }
      }
      const Rgba8 p = premultiply(c);
      lut[std::size_t(i)] = agg::rgba8(p.r, p.g, p.b, p.a);
    }
    const auto inverse = inverse_of(transform);
    const double dx = double(gradient->x1) - gradient->x0;
    const double dy = double(gradient->y1) - gradient->y0;
    const double length2 = dx * dx + dy * dy;
    if (!inverse || !(length2 > 1e-12)) {
      const agg::rgba8 last = lut[255];
      blend_spans(s, target, Rgba8{last.r, last.g, last.b, last.a}, opacity, paint.blend, b,
                  [](int, int, unsigned) -> const agg::rgba8* { return nullptr; });
      return;
    }
    const agg::trans_affine& inv = *inverse;
    blend_spans(s, target, Rgba8{}, opacity, paint.blend, b, [&](int x, int y, unsigned len) -> const agg::rgba8* {
      agg::rgba8* out = span_buffer(s, len);
      for (unsigned i = 0; i < len; ++i) {
        double px = x + i + 0.5;
        double py = y + 0.5;
        inv.transform(&px, &py);
        double t = ((px - gradient->x0) * dx + (py - gradient->y0) * dy) / length2;
        t = std::clamp(t, 0.0, 1.0);
        out[i] = lut[std::size_t(t * 255.0 + 0.5)];
      }
      return out;
    });
    return;
  }
  const Pattern& pattern = std::get<Pattern>(paint.shader);
  if (pattern.pixmap.data == nullptr || pattern.pixmap.width == 0 || pattern.pixmap.height == 0) {
    return;
  }
  const auto inverse = inverse_of(transform, pattern.transform);
  if (!inverse) {
    return;
  }
  const agg::trans_affine& inv = *inverse;
  if (!fits_sampler(inv, b)) {
    return;
  }
  // Pattern coordinates of a pixel centre move by a constant step along a span.
  const double step_u = inv.sx;
  const double step_v = inv.shy;
  // One span filler per point sampler: pattern coordinates stepped along the span.
  const auto sampled_spans = [&](auto sample) {
    blend_spans(s, target, Rgba8{}, opacity, paint.blend, b, [&](int x, int y, unsigned len) -> const agg::rgba8* {
      agg::rgba8* out = span_buffer(s, len);
      double u = x + 0.5;
      double v = y + 0.5;
      inv.transform(&u, &v);
      for (unsigned i = 0; i < len; ++i, u += step_u, v += step_v) {
        out[i] = sample(pattern.pixmap, u, v);
      }
      return out;
    });
  };
  switch (pattern.quality) {
    case FilterQuality::Nearest:
      sampled_spans([](const auto& pixmap, double u, double v) { return sample_nearest(pixmap, u, v); });
      break;
    case FilterQuality::Bilinear:
      sampled_spans([](const auto& pixmap, double u, double v) { return sample_bilinear(pixmap, u, v); });
      break;
    case FilterQuality::Bicubic:
      // Our own sampler: AGG's general filter rounds its 2D weights so that flat areas lose a
      // step of alpha; this one normalises the weights and keeps flat colour exact.
      if (inv.shx == 0.0 && inv.shy == 0.0) {
        // Axis-aligned (picture scaling): each column's taps are computed once per draw and
        // each row's once per span; the arithmetic is the same as the general case.
        s.columns.resize(std::size_t(b.x1 - b.x0));
        for (int x = b.x0; x < b.x1; ++x) {
          s.columns[std::size_t(x - b.x0)] = cubic_taps(inv.sx * (x + 0.5) + inv.tx);
        }
        blend_spans(s, target, Rgba8{}, opacity, paint.blend, b,
                    [&](int x, int y, unsigned len) -> const agg::rgba8* {
                      agg::rgba8* out = span_buffer(s, len);
                      const Taps row = cubic_taps(inv.sy * (y + 0.5) + inv.ty);
                      const Taps* column = &s.columns[std::size_t(x - b.x0)];
                      for (unsigned i = 0; i < len; ++i) {
                        out[i] = sample_bicubic(pattern.pixmap, column[i], row);
                      }
                      return out;
                    });
        break;
      }
      blend_spans(s, target, Rgba8{}, opacity, paint.blend, b,
                  [&](int x, int y, unsigned len) -> const agg::rgba8* {
                    agg::rgba8* out = span_buffer(s, len);
                    for (unsigned i = 0; i < len; ++i) {
                      double px = x + i + 0.5;
                      double py = y + 0.5;
                      inv.transform(&px, &py);
                      out[i] = sample_bicubic(pattern.pixmap, cubic_taps(px), cubic_taps(py));
                    }
                    return out;
                  });
      break;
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

Rgba8 premultiply(Colour colour) noexcept {
  const float a = clamp01(colour.a);
  return Rgba8{to_byte(clamp01(colour.r) * a), to_byte(clamp01(colour.g) * a), to_byte(clamp01(colour.b) * a),
               to_byte(a)};
}

Rgba8 PixmapView::pixel(std::uint32_t x, std::uint32_t y) const noexcept {
  const std::uint8_t* p = data + (std::size_t(y) * width + x) * 4;
  return Rgba8{p[0], p[1], p[2], p[3]};
}

std::optional<PixmapMut> PixmapMut::over(std::span<std::uint8_t> bytes, std::uint32_t width,
                                         std::uint32_t height) noexcept {
  if (width == 0 || height == 0 || width > Pixmap::MAX_SIDE || height > Pixmap::MAX_SIDE ||
      bytes.size() != std::size_t{width} * height * 4) {
    return std::nullopt;
  }
  return PixmapMut{bytes.data(), width, height};
}

Rgba8 PixmapMut::pixel(std::uint32_t x, std::uint32_t y) const noexcept { return view().pixel(x, y); }

void PixmapMut::set_pixel(std::uint32_t x, std::uint32_t y, Rgba8 value) noexcept {
  std::uint8_t* p = data + (std::size_t(y) * width + x) * 4;
  p[0] = value.r;
  p[1] = value.g;
  p[2] = value.b;
  p[3] = value.a;
}

void PixmapMut::fill(Colour colour) noexcept {
  const Rgba8 p = premultiply(colour);
  const std::size_t count = std::size_t{width} * height;
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(data + i * 4, &p, 4);
  }
}

std::optional<Pixmap> Pixmap::create(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE) {
    return std::nullopt;
  }
  return Pixmap(std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0), width, height);
}

std::optional<Pixmap> Pixmap::from_bytes(std::vector<std::uint8_t> bytes, std::uint32_t width,
                                         std::uint32_t height) {
  if (width == 0 || height == 0 || width > MAX_SIDE || height > MAX_SIDE ||
      bytes.size() != std::size_t{width} * height * 4) {
    return std::nullopt;
  }
  return Pixmap(std::move(bytes), width, height);
}

Transform Transform::from_rotate_at(float degrees, float cx, float cy) noexcept {
  const double rad = double(degrees) * std::numbers::pi / 180.0;
  const float c = float(std::cos(rad));
  const float s = float(std::sin(rad));
  // translate(c) · rotate · translate(-c)
  return Transform{c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
}

Transform Transform::operator*(const Transform& b) const noexcept {
  const Transform& a = *this;
  return Transform{a.sx * b.sx + a.kx * b.ky, a.ky * b.sx + a.sy * b.ky,        a.sx * b.kx + a.kx * b.sy,
                   a.ky * b.kx + a.sy * b.sy, a.sx * b.tx + a.kx * b.ty + a.tx, a.ky * b.tx + a.sy * b.ty + a.ty};
}

std::optional<Transform> Transform::invert() const noexcept {
  const double det = double(sx) * sy - double(kx) * ky;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) {
    return std::nullopt;
  }
  const double isx = sy / det;
  const double isy = sx / det;
  const double ikx = -kx / det;
  const double iky = -ky / det;
  return Transform{float(isx),
                   float(iky),
                   float(ikx),
                   float(isy),
                   float(-(isx * tx + ikx * ty)),
                   float(-(iky * tx + isy * ty))};
}

float Transform::scale_magnitude() const noexcept { return std::sqrt(sx * sx + kx * kx); }

Path& Path::move_to(float x, float y) {
  vertices_.push_back({x, y, Verb::Move});
  return *this;
}

Path& Path::line_to(float x, float y) {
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
  vertices_.push_back({cx, cy, Verb::Quad});
  vertices_.push_back({x, y, Verb::Quad});
  return *this;
}

Path& Path::cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  if (vertices_.empty()) {
    move_to(0.0f, 0.0f);
  }
  vertices_.push_back({c1x, c1y, Verb::Cubic});
  vertices_.push_back({c2x, c2y, Verb::Cubic});
  vertices_.push_back({x, y, Verb::Cubic});
  return *this;
}

Path& Path::close() {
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
  move_to(cx, cy - r);
  cubic_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
  cubic_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  cubic_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  cubic_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  return close();
}

LinearGradient::LinearGradient(float x0_, float y0_, float x1_, float y1_,
                               std::initializer_list<GradientStop> list)
    : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {
  ensure(list.size() <= MAX_STOPS, "a linear gradient has at most 8 stops");
  for (const GradientStop& stop : list) {
    stops[stop_count++] = stop;
  }
}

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
