#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ondrel/core/assets.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/text/text.hpp"
#include "prismel/artwork.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/faceplate_raster.hpp"

namespace {

using namespace ondrel;

// A zoom to 1.25: decode the 1.5 picture and scale it to 1250 x 413 (what a fresh raster does
// on the first frame after a zoom change).
void BM_FaceplateDecodeAndScaleTo125(benchmark::State& state) {
  for (auto _ : state) {
    auto raster = prismel::faceplate::faceplate_raster();
    const Pixmap& p = raster->faceplate(1.25f);
    benchmark::DoNotOptimize(p.bytes().data());
  }
}
BENCHMARK(BM_FaceplateDecodeAndScaleTo125)->Unit(benchmark::kMillisecond);

// One 20-character label at size 11 on a scale-1 display, glyphs cached.
void BM_Label20AtSize11(benchmark::State& state) {
  Pixmap target = *Pixmap::create(200, 24);
  const SharedFont& font = shared_font();
  auto text = font.text.try_borrow();
  const TextStyle style{font.face, Colour{0.93f, 0.93f, 0.93f, 1.0f}, 11.0f};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        text->draw(target.view_mut(), "Resonant Bells Large", style, Transform{}, 4.0f, 16.0f));
  }
}
BENCHMARK(BM_Label20AtSize11);

// A vector knob's arcs and body at 80 units, scale 2: stroke the 270 degree track, stroke a
// value arc, fill the body.
void BM_KnobArcFillAndStroke(benchmark::State& state) {
  Pixmap target = *Pixmap::create(160, 160);
  const Transform t = Transform::from_scale(2.0f, 2.0f);
  const float cx = 40.0f, cy = 40.0f, r = 40.0f;
  auto arc = [&](float from, float to) {
    const float radius = 0.88f * r;
    const int n = std::clamp(
        int(std::ceil(std::fabs(to - from) * std::numbers::pi_v<float> / 180.0f * (2.0f * radius) / 3.0f)), 2,
        512);
    Path p;
    for (int i = 0; i <= n; ++i) {
      const float a = (from + (to - from) * float(i) / float(n)) * std::numbers::pi_v<float> / 180.0f;
      const float x = cx + radius * std::sin(a);
      const float y = cy - radius * std::cos(a);
      if (i == 0) {
        p.move_to(x, y);
      } else {
        p.line_to(x, y);
      }
    }
    return p;
  };
  const Stroke stroke{0.12f * r, 4.0f, LineCap::Round, LineJoin::Miter};
  for (auto _ : state) {
    stroke_path(target.view_mut(), arc(-135.0f, 135.0f), Paint::solid(Colour::from_rgba8(70, 70, 74)), stroke, t);
    stroke_path(target.view_mut(), arc(-135.0f, 20.0f), Paint::solid(Colour::from_rgba8(255, 154, 46)), stroke, t);
    fill_path(target.view_mut(), Path::circle(cx, cy, 0.66f * r), Paint::solid(Colour::from_rgba8(38, 38, 42)),
              FillRule::NonZero, t);
    benchmark::DoNotOptimize(target.bytes().data());
  }
}
BENCHMARK(BM_KnobArcFillAndStroke);

// A 48-unit knob sprite at scale 2 (96 x 96 pixels): the body copied 1:1 and the pointer
// rotated, both with bilinear filtering, as the sprite knob draws them.
void BM_Sprite48AtScale2(benchmark::State& state) {
  Pixmap target = *Pixmap::create(120, 120);
  const Pixmap body = prismel::artwork::knob_body(96, 0);
  const Pixmap pointer = prismel::artwork::knob_pointer(96);
  const float s = 2.0f;
  const Transform t = Transform::from_translate(-8.0f, -8.0f) * Transform::from_scale(s, s);
  const PixmapPaint paint{1.0f, BlendMode::SourceOver, FilterQuality::Bilinear};
  const bool rotated = state.range(0) != 0;
  for (auto _ : state) {
    draw_pixmap(target.view_mut(), 0, 0, body.view(), paint,
                t * Transform::from_translate(10, 10) * Transform::from_scale(1 / s, 1 / s));
    if (rotated) {
      draw_pixmap(target.view_mut(), 0, 0, pointer.view(), paint,
                  t * Transform::from_rotate_at(37.0f, 34, 34) * Transform::from_translate(10, 10) *
                      Transform::from_scale(1 / s, 1 / s));
    }
    benchmark::DoNotOptimize(target.bytes().data());
  }
}
BENCHMARK(BM_Sprite48AtScale2)->Arg(0)->Arg(1)->ArgName("with_rotated_pointer");

}  // namespace
