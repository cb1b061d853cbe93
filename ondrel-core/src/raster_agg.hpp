#pragma once
// What the rasteriser's sources share: AGG's coverage machinery and the per-thread scratch it
// works in. Only the rasteriser's own sources include this (and through it AGG).

#include <agg_basics.h>
#include <agg_conv_curve.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_color_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_scanline_u.h>
#include <agg_trans_affine.h>

#include <cstddef>
#include <span>
#include <vector>

#include "ondrel/core/raster.hpp"

namespace ondrel::raster {

inline agg::trans_affine to_agg(const Transform& t) noexcept {
  return agg::trans_affine(t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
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

// The four taps of the cubic filter along one axis at `coordinate` (image pixels, centres at
// half units): the first tap's index and the weights, before normalisation.
struct Taps {
  long first;
  float weight[4];
  float sum;
};

// Per-thread scratch: the rasteriser keeps its cell blocks and the span buffer its capacity, so
// repeated drawing does not allocate.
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

Scratch& scratch();

struct Bounds {
  int x0, y0, x1, y1;
  bool empty() const noexcept { return x0 >= x1 || y0 >= y1; }
};

// Renders the rasteriser's current coverage with `paint`, in target pixels bounded by b.
void render(Scratch& s, const PixmapMut& target, const Paint& paint, const Transform& transform, const Bounds& b);

}  // namespace ondrel::raster
