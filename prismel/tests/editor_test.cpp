// The product's editor as a window drives it: the editor state over a real bridge, the view
// with the spectral display, frames arriving through the telemetry.

#include <gtest/gtest.h>

#include <vector>

#include "ondrel/bridge/link.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/view.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/faceplate_raster.hpp"
#include "prismel/observe.hpp"
#include "prismel/params.hpp"
#include "prismel/wiring.hpp"

namespace prismel {
namespace {

// Each frame holds the same flat -40 dB spectrum and one voice at 440 Hz; only `total` differs, so
// the tests depend on a frame arriving and not on a changed spectrum.
class FrameEngine final : public ondrel::Engine {
 public:
  void process(std::span<const std::span<float>>) noexcept override {}
  void reset() noexcept override {}
  void frame(ondrel::FunctionRef<void(std::span<const float>)> sink) noexcept override {
    Observation o = Observation::empty();
    o.total = total;
    o.spectrum.fill(-40.0f);
    o.voices[0] = {440.0f, 0.5f, 0.01f, 1};
    std::vector<float> words(FRAME_WORDS);
    o.to_frame(words);
    sink(words);
  }
  void set_param(std::size_t, float) noexcept override {}

  // Sample position written into the next frame. Editor::play() advances it, since process() does
  // nothing here.
  std::uint64_t total = 0;
};

struct Editor {
  // Delegates so that both ends of one bridge are at hand as `ends`, and each can be moved into
  // its own member.
  Editor() : Editor(ondrel::bridge_with_frame(default_values(), PARAM_COUNT, 1024, FRAME_WORDS)) {}
  explicit Editor(ondrel::BridgeEnds ends)
      : engine(std::move(ends.engine)),
        state(prismel::state(std::move(ends.ui))),
        view(state, faceplate::faceplate_raster()) {}

  // The audio side publishes one block's frame.
  void play() {
    // Advanced before publishing, so successive frames carry rising positions: 512, 1024, 1536.
    source.total += 512;
    engine.telemetry().write_engine(source);
  }
  std::vector<ondrel::PixelRect> tick(double now_ms) {
    view.tick(state, now_ms);
    const auto painted = view.render(state, frame.view_mut());
    // Copied into a vector so that the tests can compare the result directly with a list of
    // expected rectangles.
    return {painted.begin(), painted.end()};
  }

  // Members are initialised in declaration order, and `view` is constructed from `state`, so
  // `state` must stay declared before it.
  ondrel::EngineEnd engine;
  ondrel::EditorState state;
  ondrel::EditorView view;
  FrameEngine source;
  // Kept between ticks, because a later render may repaint only part of it.
  ondrel::Pixmap frame = *ondrel::Pixmap::create(1000, 330);
};

TEST(ProductEditor, OnlyTheDisplayRepaintsWhileAudioPlaysAndNothingWhenIdle) {
  Editor e;
  const std::vector<ondrel::PixelRect> whole{{0, 0, 1000, 330}};
  EXPECT_EQ(e.tick(1000.0), whole) << "the first frame paints everything";
  EXPECT_TRUE(e.tick(1016.0).empty()) << "no frame yet, no input: nothing";

  const ondrel::PixelRect display = faceplate::CONTROLS[faceplate::DISPLAY_CONTROL].rect.to_physical(1.0f);
  e.play();
  EXPECT_EQ(e.tick(1032.0), std::vector<ondrel::PixelRect>{display});
  EXPECT_TRUE(e.tick(1048.0).empty()) << "the same frame again";
  e.play();
  e.play();
  EXPECT_EQ(e.tick(1064.0), std::vector<ondrel::PixelRect>{display}) << "two frames, one repaint";

  // The audio stops: the display dims once, 250 ms after the last frame, then stays still.
  std::size_t repaints = 0;
  // The last frame was taken at 1064, so dimming is due from 1314. Ticks fall at 1304 and 1320,
  // which makes 1320 the first that can show it.
  for (double now = 1080.0; now < 2000.0; now += 16.0) {
    const auto painted = e.tick(now);
    if (!painted.empty()) {
      EXPECT_EQ(painted, std::vector<ondrel::PixelRect>{display}) << now;
      EXPECT_GE(now, 1064.0 + 250.0) << "dims no earlier than 250 ms after the last frame";
      ++repaints;
    }
  }
  // Exactly one fails both a display that never dims and one that repaints on every idle tick.
  EXPECT_EQ(repaints, 1u);
}

}  // namespace
}  // namespace prismel
