// Compositor repaints: the whole frame of the product's faceplate (sprite knobs and keys), the
// whole frame of a faceplate crowded with every vector widget and sprites, and the steady case
// of one knob turning. Scale 1 and 2 (the product's frame is 1000 x 330 and 2000 x 660).

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "ondrel/core/compositor.hpp"
#include "ondrel/core/telemetry_widgets.hpp"
#include "ondrel/core/widgets.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/faceplate_raster.hpp"

namespace {

using namespace ondrel;
using Tag = ControlKind::Tag;

// Ten columns by three rows of 100 x 110 cells over the product's faceplate: vector knobs,
// faders, selectors, toggles, lamps, fields, tabs and meters between sprite knobs and keys.
struct Crowded {
  std::vector<Control> controls;
  Layout layout;

  Crowded() {
    const auto& skins_knob = prismel::faceplate::skins::KNOB;
    const auto& skins_key = prismel::faceplate::skins::KEY;
    struct Cell {
      Tag tag;
      const Skin* skin;
      Rect inset;  // within the 100 x 110 cell
    };
    const Cell kinds[] = {
        {Tag::Knob, nullptr, {10, 15, 80, 80}},      {Tag::Knob, &skins_knob, {10, 15, 80, 80}},
        {Tag::Fader, nullptr, {38, 5, 24, 100}},     {Tag::Selector, nullptr, {38, 5, 24, 100}},
        {Tag::Toggle, nullptr, {30, 35, 40, 40}},    {Tag::Button, nullptr, {35, 40, 30, 30}},
        {Tag::Button, &skins_key, {35, 40, 30, 30}}, {Tag::Dropdown, nullptr, {5, 45, 90, 20}},
        {Tag::Tab, nullptr, {5, 45, 90, 20}},        {Tag::Meter, nullptr, {40, 5, 20, 100}},
    };
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 10; ++column) {
        const Cell& cell = kinds[(column + row * 3) % 10];
        const auto id = ControlId(controls.size());
        const Rect r{float(column) * 100.0f + cell.inset.x, float(row) * 110.0f + cell.inset.y, cell.inset.width,
                     cell.inset.height};
        const ControlKind kind = cell.tag == Tag::Tab ? ControlKind::tab(0, "none") : ControlKind::of(cell.tag);
        controls.push_back(Control{r, "c", cell.skin, kind, id, std::nullopt});
      }
    }
    layout = Layout{controls, {}, prismel::faceplate::LAYOUT.size};
  }
};

const Crowded& crowded() {
  static const Crowded layout;
  return layout;
}

struct Frame {
  Compositor compositor;
  std::unique_ptr<RasterSource> raster = prismel::faceplate::faceplate_raster();
  std::vector<ControlState> states;
  Pixmap target;

  Frame(const Layout& layout, float scale)
      : compositor(make(layout)), states(layout.controls.size()), target(*Pixmap::create(1, 1)) {
    compositor.set_scale(scale);
    const auto [w, h] = compositor.frame_size();
    target = *Pixmap::create(w, h);
    for (std::size_t i = 0; i < states.size(); ++i) {
      states[i].value = float(i % 7) / 6.0f;
      states[i].origin = i % 3 == 0 ? 0.5f : 0.0f;
      states[i].steps = std::uint16_t(i % 5);
    }
    render();  // decode and cache the artwork at this scale
  }

  static Compositor make(const Layout& layout) {
    SkinCache skins;
    std::vector<std::unique_ptr<Widget>> widgets;
    for (const Control& c : layout.controls) {
      if (c.kind.tag == Tag::Meter) {
        MeterReading reading;
        reading.channels = 2;
        reading.bar_db = {-14.0f, -9.0f};
        reading.peak_db = {-3.0f, -5.0f};
        widgets.push_back(std::make_unique<Meter>(Shared<MeterReading>::make(reading)));
      } else {
        widgets.push_back(widget_for(c, skins));
      }
    }
    return Compositor::with_widgets(layout, std::move(widgets));
  }

  std::size_t render() { return compositor.render(target.view_mut(), *raster, states).size(); }
};

void full_repaint(benchmark::State& state, const Layout& layout) {
  Frame frame(layout, float(state.range(0)) / 100.0f);
  for (auto _ : state) {
    frame.compositor.damage_all();
    benchmark::DoNotOptimize(frame.render());
  }
  const auto [w, h] = frame.compositor.frame_size();
  state.counters["pixels"] = double(w) * h;
}

// The product's faceplate: 16 sprite knobs and keys and the display's (here blank) canvas.
void BM_FullRepaintProductFaceplate(benchmark::State& state) { full_repaint(state, prismel::faceplate::LAYOUT); }
BENCHMARK(BM_FullRepaintProductFaceplate)
    ->Arg(100)
    ->Arg(200)
    ->ArgName("scale_percent")
    ->Unit(benchmark::kMillisecond);

// Thirty widgets of ten kinds, vector and sprite.
void BM_FullRepaintCrowded(benchmark::State& state) { full_repaint(state, crowded().layout); }
BENCHMARK(BM_FullRepaintCrowded)->Arg(100)->Arg(200)->ArgName("scale_percent")->Unit(benchmark::kMillisecond);

// One control turning: damage it and repaint its rect (faceplate copy, widget, copy out).
void partial_repaint(benchmark::State& state, const Layout& layout, ControlId id) {
  Frame frame(layout, float(state.range(0)) / 100.0f);
  int step = 0;
  for (auto _ : state) {
    frame.states[id].value = float(step++ % 100) / 100.0f;
    frame.compositor.damage_control(id);
    benchmark::DoNotOptimize(frame.render());
  }
}

// The product's large "mix" knob (80 x 80, a sprite body and a rotated pointer).
void BM_PartialRepaintSpriteKnob(benchmark::State& state) {
  partial_repaint(state, prismel::faceplate::LAYOUT, 0);
}
BENCHMARK(BM_PartialRepaintSpriteKnob)
    ->Arg(100)
    ->Arg(200)
    ->ArgName("scale_percent")
    ->Unit(benchmark::kMicrosecond);

// A vector knob of the crowded faceplate (80 x 80: track and value arcs, body, pointer).
void BM_PartialRepaintVectorKnob(benchmark::State& state) { partial_repaint(state, crowded().layout, 0); }
BENCHMARK(BM_PartialRepaintVectorKnob)
    ->Arg(100)
    ->Arg(200)
    ->ArgName("scale_percent")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
