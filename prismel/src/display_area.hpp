#pragma once
// Exact-area filling of the display's shapes: regions that a vertical line at any x cuts in
// one interval (the area under a curve), column by column, and curves stroked with round joins
// and caps, summed in a buffer of cells. Each pixel is covered by the area of the shape inside
// it, as the general rasteriser covers it, without the rasteriser's sorting of the cells of a
// whole path, which is what the display's long jagged curves cost there.
//
// Everything is in the pixels of the target; the callers transform their points first.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "ondrel/core/blend.hpp"
#include "ondrel/core/raster.hpp"

namespace prismel::area {

// A solid colour as the rasteriser blends it: premultiplied, its opacity applied.
struct Solid {
  std::uint32_t r, g, b, a;
};

using ondrel::div255;

// Source-over of `s` at coverage 0-255, as the rasteriser blends one pixel.
inline void blend(std::uint8_t* d, const Solid& s, std::uint32_t cover) noexcept {
  ondrel::blend_over(d, s.r, s.g, s.b, s.a, cover);
}

// `n` fully covered pixels in a row: the inside of large shapes, in 16-bit arithmetic the
// compiler turns into vector code.
void blend_run(std::uint8_t* d, std::size_t n, const Solid& s) noexcept;

// One x of a region: at `x` it spans top <= y <= bottom. Between two samples both bounds run
// straight.
struct Sample {
  double x;
  double top;
  double bottom;
};

// Blends `solid` over the region the samples (x ascending) outline.
void fill(ondrel::PixmapMut pixmap, const Solid& solid, std::span<const Sample> samples);

// Exact-area coverage of closed outlines under the non-zero rule, summed in a buffer of the
// target's size: `start`, any number of `edge`s (each outline closed), then `finish` blends
// and clears. Overlapping outlines add up and clip at full coverage, as in the rasteriser.
class Coverage {
 public:
  void start(std::uint32_t width, std::uint32_t height);
  void edge(double x0, double y0, double x1, double y1);
  void finish(ondrel::PixmapMut pixmap, const Solid& solid);

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<float> cells_;                        // (width + 2) per row, zero between uses
  std::vector<std::array<std::int32_t, 2>> reach_;  // per row: the columns touched
};

// Adds the outline of the polyline through `points` stroked with round joins and caps of
// `radius`, drawn with as many chords as the rasteriser's stroker uses.
void stroke(Coverage& coverage, std::span<const std::array<double, 2>> points, double radius);

}  // namespace prismel::area
