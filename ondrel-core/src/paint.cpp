// Paints into pixels: the colour of every covered pixel (one colour, a linear gradient, or a
// picture sampled through the inverse transform) blended into the target by coverage. All our
// own integer arithmetic on top of AGG's coverage spans, so results are exactly defined.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "ondrel/base/invariant.hpp"
#include "ondrel/core/raster.hpp"
#include "raster_agg.hpp"
#include "raster_pixel.hpp"

namespace ondrel::raster {
namespace {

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

}  // namespace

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

}  // namespace ondrel::raster

namespace ondrel {

LinearGradient::LinearGradient(float x0_, float y0_, float x1_, float y1_,
                               std::initializer_list<GradientStop> stops_)
    : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {
  ensure(stops_.size() <= MAX_STOPS, "a linear gradient has at most 8 stops");
  for (const GradientStop& stop : stops_) {
    stops[stop_count++] = stop;
  }
}

}  // namespace ondrel
