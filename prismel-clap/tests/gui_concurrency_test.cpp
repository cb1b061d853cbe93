// Audio never waits on the editor: the host's audio thread processes without a pause while the
// main thread opens the editor, drags a knob, resizes and closes it (run under ThreadSanitizer
// in CI).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ondrel/clap/clap.hpp"
#include "ondrel/host/host.hpp"
#include "ondrel/testing/alloc_counter.hpp"
#include "ondrel/xserver/xserver.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/plugin.hpp"

namespace prismel {
namespace {

using Clock = std::chrono::steady_clock;
using ondrel::host::AudioPort;
using ondrel::host::InputEvents;
using ondrel::host::OutputEvents;

TEST(GuiConcurrency, AudioRunsWhileTheEditorOpensDragsResizesAndCloses) {
  auto server = ondrel::xserver::Xvfb::start();
  ASSERT_TRUE(server) << server.error();
  auto client = ondrel::xserver::Client::connect((*server)->display());
  ASSERT_TRUE(client) << client.error();
  auto library = ondrel::host::Library::from_entry(ondrel::clap::Clap<PrismelPlugin>::entry, "prismel (built in)");
  ASSERT_TRUE(library) << library.error();
  ondrel::host::Host host;
  auto created = ondrel::host::Plugin::create(*library, host);
  ASSERT_TRUE(created) << created.error();
  ondrel::host::Plugin& plugin = *created;
  ASSERT_TRUE(plugin.init());
  ASSERT_TRUE(plugin.activate(48000.0, 1, 128));
  const clap_plugin_gui* gui = plugin.gui();
  ASSERT_NE(gui, nullptr);
  const std::uint32_t parent = (*client)->create_window(2100, 700);

  // stop and blocks are shared while both threads run and so are atomic; the two plain counters
  // are written by the audio thread before it ends and read after join().
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> blocks{0};
  std::size_t allocations = 0;
  std::size_t locks = 0;
  std::thread audio([&] {
    AudioPort in(2, 128);
    AudioPort out(2, 128);
    const InputEvents none;
    OutputEvents events;
    for (std::size_t i = 0; i < 128; ++i) {
      // A square wave of amplitude 0.25: 16 samples up, 16 down, which is 1500 Hz at 48 kHz.
      in.f32(0)[i] = in.f32(1)[i] = 0.25f * static_cast<float>((i % 32) < 16 ? 1 : -1);
    }
    plugin.start_processing();
    // Warm-up: the engine's first frames.
    for (int i = 0; i < 64; ++i) {
      plugin.process(in, out, none, events);
      events.clear();
    }
    // Counting starts after the warm-up, so what the first 64 blocks allocate is left out.
    ondrel::testing::AllocationScope scope;
    while (!stop.load(std::memory_order_relaxed)) {
      plugin.process(in, out, none, events);
      events.clear();
      blocks.fetch_add(1, std::memory_order_relaxed);
      // A block of 128 samples lasts about 2.7 ms at 48 kHz; the 0.5 ms pause is shorter than
      // that, yet leaves the processor to the editor in between.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    allocations = scope.allocations();
    locks = scope.locks();
    plugin.stop_processing();
  });

  const auto run = [&](int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      plugin.fire_timers();
      plugin.poll_fds(4);
    }
  };
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(gui->create(plugin.clap(), CLAP_WINDOW_API_X11, false));
    clap_window w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = parent;
    ASSERT_TRUE(gui->set_parent(plugin.clap(), &w));
    gui->show(plugin.clap());
    run(50);
    const auto kids = (*client)->children(parent);
    ASSERT_EQ(kids.size(), 1u);
    const auto [ox, oy] = (*client)->root_position(kids[0]);
    // Control 14 in unscaled coordinates, which match window pixels because the editor is at zoom
    // 1 here.
    const ondrel::Rect knob = faceplate::CONTROLS[14].rect;
    const int x = ox + static_cast<int>(knob.x + knob.width / 2);
    const int y = oy + static_cast<int>(knob.y + knob.height / 2);
    (*client)->move_to(x, y);
    (*client)->press(1);
    for (int step = 1; step <= 6; ++step) {
      (*client)->move_to(x, y - 6 * step);
      // Run the loop between moves so that the editor sees a drag in steps: 6 pixels up each time,
      // 36 in all.
      run(20);
    }
    (*client)->release(1);
    run(30);
    gui->set_size(plugin.clap(), 2000, 660);
    run(60);
    gui->set_size(plugin.clap(), 750, 248);
    run(60);
    // Back to zoom 1 before closing: the zoom outlives the window, and the next round computes the
    // knob's position without a scale.
    gui->set_size(plugin.clap(), 1000, 330);
    gui->destroy(plugin.clap());
  }
  // Sampled after the last editor call, so the later increase shows that the thread is still
  // processing and did not merely run earlier.
  const std::uint64_t before = blocks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  // After the join the counters can be read and the plug-in deactivated, since processing has
  // stopped.
  audio.join();
  EXPECT_GT(blocks.load(), before) << "the audio thread kept going";
  // Neither a lock (nothing to wait on) nor an allocation while the editor came and went.
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
  plugin.deactivate();
}

}  // namespace
}  // namespace prismel
