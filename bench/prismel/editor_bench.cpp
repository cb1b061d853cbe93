// Cost of drawing the Prismel editor: the product's editor state over a real bridge, its
// editor view (compositor, sprite knobs and keys, the spectral display) and the frames a busy
// engine publishes: every voice on a dense spectrum, Focus 50 %, Resonance 100 %.
//
//   BM_FullRepaint/Z     everything damaged (set_scale), one render; Z is the zoom in percent
//   BM_SteadyFrame/Z     one timer tick while audio plays: a new telemetry frame, the display
//                        and nothing else damaged, one render
//   BM_DisplayDraw/Z     the spectral display's draw alone, into a picture of its size
//
// One core; the frames are recorded from the real engine before timing starts and replayed
// through the telemetry in a loop.

#include <benchmark/benchmark.h>

#include <vector>

#include "engine_cases.hpp"
#include "ondrel/bridge/link.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/view.hpp"
#include "prismel/display.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/faceplate_raster.hpp"
#include "prismel/observe.hpp"
#include "prismel/params.hpp"
#include "prismel/wiring.hpp"

namespace {

using namespace prismel_bench;

constexpr double TICK_MS = 16.0;

// Frames of the worst-case engine, one per block after one second of warm-up.
const std::vector<std::vector<float>>& busy_frames() {
  static const std::vector<std::vector<float>> FRAMES = [] {
    auto engine = prismel::PrismelEngine::make(RATE);
    engine->set_param(prismel::MODE, 1.0f);
    engine->set_param(prismel::FOCUS, 50.0f);
    engine->set_param(prismel::RESONANCE, 100.0f);
    engine->reset();
    Stereo work = worst_case_signal();
    std::vector<std::vector<float>> out;
    for (std::size_t block = 0, at = 0; block < 2 * SIGNAL / BLOCK; ++block, at += BLOCK) {
      if (block % 4 == 0) {
        occupy_every_voice(*engine);
      }
      if (at + BLOCK > SIGNAL) {
        at = 0;
        work = worst_case_signal();
      }
      std::span<float> channels[2] = {std::span<float>(work.left).subspan(at, BLOCK),
                                      std::span<float>(work.right).subspan(at, BLOCK)};
      engine->process(channels);
      if (block >= SIGNAL / BLOCK) {
        engine->frame([&](std::span<const float> f) { out.emplace_back(f.begin(), f.end()); });
      }
    }
    return out;
  }();
  return FRAMES;
}

class Replay final : public ondrel::Engine {
 public:
  void process(std::span<const std::span<float>>) noexcept override {}
  void reset() noexcept override {}
  void frame(ondrel::FunctionRef<void(std::span<const float>)> sink) noexcept override {
    const auto& frames = busy_frames();
    sink(frames[next_++ % frames.size()]);
  }
  void set_param(std::size_t, float) noexcept override {}

 private:
  std::size_t next_ = 0;
};

// The product's editor as a window holds it: editor state over a real bridge and a view.
struct Editor {
  explicit Editor(float zoom)
      : Editor(
            ondrel::bridge_with_frame(prismel::default_values(), prismel::PARAM_COUNT, 1024, prismel::FRAME_WORDS),
            zoom) {}
  Editor(ondrel::BridgeEnds ends, float zoom)
      : engine(std::move(ends.engine)),
        state(prismel::state(std::move(ends.ui))),
        view(state, prismel::faceplate::faceplate_raster()) {
    view.set_scale(zoom);
    const auto [w, h] = view.frame_size();
    frame = std::move(*ondrel::Pixmap::create(w, h));
    next_tick();
  }

  // One timer tick with a new frame from the audio side; the rects painted.
  std::span<const ondrel::PixelRect> next_tick() {
    engine.telemetry().write_engine(replay);
    now += TICK_MS;
    view.tick(state, now);
    return view.render(state, frame.view_mut());
  }

  ondrel::EngineEnd engine;
  ondrel::EditorState state;
  ondrel::EditorView view;
  ondrel::Pixmap frame = *ondrel::Pixmap::create(1, 1);
  Replay replay;
  double now = 1000.0;
};

float zoom_of(const benchmark::State& state) { return static_cast<float>(state.range(0)) / 100.0f; }

void BM_FullRepaint(benchmark::State& state) {
  Editor editor(zoom_of(state));
  std::size_t painted = 0;
  for (auto _ : state) {
    editor.view.set_scale(zoom_of(state));
    const auto rects = editor.view.render(editor.state, editor.frame.view_mut());
    painted = rects.size();
    benchmark::DoNotOptimize(editor.frame.bytes().data());
  }
  state.counters["rects"] = static_cast<double>(painted);
  state.counters["pixels"] = static_cast<double>(editor.frame.width()) * editor.frame.height();
}

void BM_SteadyFrame(benchmark::State& state) {
  Editor editor(zoom_of(state));
  double pixels = 0.0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    for (const ondrel::PixelRect& r : editor.next_tick()) {
      pixels += static_cast<double>(r.width) * r.height;
    }
    ++frames;
  }
  state.counters["pixels_per_frame"] = pixels / static_cast<double>(std::max<std::int64_t>(frames, 1));
}

void BM_DisplayDraw(benchmark::State& state) {
  const float zoom = zoom_of(state);
  const ondrel::Rect r = prismel::faceplate::CONTROLS[prismel::faceplate::DISPLAY_CONTROL].rect;
  const ondrel::PixelRect px = r.to_physical(zoom);
  auto picture =
      *ondrel::Pixmap::create(static_cast<std::uint32_t>(px.width), static_cast<std::uint32_t>(px.height));
  const ondrel::Transform transform =
      ondrel::Transform::from_translate(static_cast<float>(-px.x), static_cast<float>(-px.y)) *
      ondrel::Transform::from_scale(zoom, zoom);
  prismel::ScopeDisplay display;
  const auto& frames = busy_frames();
  std::uint64_t sequence = 0;
  double now = 1000.0;
  for (auto _ : state) {
    const auto& f = frames[sequence % frames.size()];
    display.update_from(f, ++sequence, now += TICK_MS);
    display.draw(picture.view_mut(), r, transform, {});
    benchmark::DoNotOptimize(picture.bytes().data());
  }
}

BENCHMARK(BM_FullRepaint)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SteadyFrame)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayDraw)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
