// Time of one present into an X11 window of a private Xvfb (started by the benchmark):
//
//   BM_Present/Z/shm     the whole frame at zoom Z (percent) from a MIT-SHM segment
//   BM_Present/Z/plain   the same with put_image requests split to the request size limit
//   BM_PresentDisplay/Z  the spectral display's rect only (what a steady frame repaints)
//   BM_Convert/Z         the RGBA to visual conversion of the whole frame alone
//
// Each iteration ends with a round trip, so the time includes the server taking the image.

#include <benchmark/benchmark.h>

#include <memory>

#include "ondrel/native/present.hpp"
#include "ondrel/native/shell.hpp"
#include "ondrel/xserver/xserver.hpp"

namespace {

using namespace ondrel;
using namespace ondrel::native;

class NoDraw final : public WindowHandler {
 public:
  Status draw(Shell&) override { return success(); }
  void damage(Shell&) override {}
  void resized(Shell&, const WindowInfo&) override {}
  EventStatus on_event(Shell&, const WindowEvent&) override { return EventStatus::Captured; }
  void on_timer(Shell&) override {}
};

struct Display {
  std::unique_ptr<xserver::Xvfb> server;
  std::unique_ptr<xserver::Client> client;
  std::uint32_t parent = 0;
};

Display& display() {
  static Display d = [] {
    Display out;
    out.server = xserver::Xvfb::start().value();
    out.client = xserver::Client::connect(out.server->display()).value();
    out.parent = out.client->create_window(2100, 700);
    return out;
  }();
  return d;
}

Pixmap frame_of(std::uint32_t width, std::uint32_t height) {
  Pixmap p = *Pixmap::create(width, height);
  std::uint8_t* d = p.view_mut().data;
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    d[4 * i] = static_cast<std::uint8_t>(i);
    d[4 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    d[4 * i + 2] = static_cast<std::uint8_t>(i >> 16);
    d[4 * i + 3] = 255;
  }
  return p;
}

void present(benchmark::State& state, bool shm, bool display_only) {
  const float zoom = static_cast<float>(state.range(0)) / 100.0f;
  const auto width = static_cast<std::uint32_t>(1000 * zoom);
  const auto height = static_cast<std::uint32_t>(330 * zoom + 0.5f);
  auto shell = Shell::open(ShellSettings{display().parent, "bench", width, height},
                           [](Shell&) -> Result<std::unique_ptr<WindowHandler>> {
                             return std::unique_ptr<WindowHandler>(std::make_unique<NoDraw>());
                           });
  if (!shell) {
    state.SkipWithError(shell.error().c_str());
    return;
  }
  auto presenter = Presenter::create(**shell, shm);
  const Pixmap frame = frame_of(width, height);
  const PixelRect display_rect{static_cast<std::int32_t>(434 * zoom), static_cast<std::int32_t>(30 * zoom),
                               static_cast<std::int32_t>(312 * zoom), static_cast<std::int32_t>(198 * zoom)};
  const std::span<const PixelRect> rects =
      display_only ? std::span<const PixelRect>(&display_rect, 1) : std::span<const PixelRect>();
  for (auto _ : state) {
    if (!(*presenter)->present(frame.view(), rects)) {
      state.SkipWithError("present failed");
      break;
    }
    (*shell)->sync();
  }
  state.SetLabel((*presenter)->transfer() == Presenter::Transfer::SharedMemory ? "MIT-SHM" : "put_image");
}

void BM_Present(benchmark::State& state) { present(state, state.range(1) == 1, false); }
BENCHMARK(BM_Present)->ArgsProduct({{100, 200}, {1, 0}})->ArgNames({"zoom", "shm"})->Unit(benchmark::kMillisecond);

void BM_PresentDisplay(benchmark::State& state) { present(state, true, true); }
BENCHMARK(BM_PresentDisplay)->Arg(100)->Arg(200)->ArgName("zoom")->Unit(benchmark::kMicrosecond);

void BM_Convert(benchmark::State& state) {
  const float zoom = static_cast<float>(state.range(0)) / 100.0f;
  const auto width = static_cast<std::uint32_t>(1000 * zoom);
  const auto height = static_cast<std::uint32_t>(330 * zoom + 0.5f);
  const Pixmap frame = frame_of(width, height);
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
  for (auto _ : state) {
    convert_rows(frame.view().data, width * 4, out.data(), width * 4, width, height, 0xff0000, 0xff00, 0xff, 24,
                 false);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Convert)->Arg(100)->Arg(200)->ArgName("zoom")->Unit(benchmark::kMicrosecond);

}  // namespace
