#pragma once
// The editor in a host window, as the integration tests drive it: a private Xvfb with a
// client that plays the host's window and the user's mouse and keyboard, and Prismel built
// into the test program (through its CLAP entry) so that the tests can also look at the
// instance's editor state and render the same editor offscreen.

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "checked_host.hpp"
#include "ondrel/clap/clap.hpp"
#include "ondrel/clap/instance.hpp"
#include "ondrel/host/host.hpp"
#include "ondrel/testing/temp_home.hpp"
#include "ondrel/view.hpp"
#include "ondrel/xserver/xserver.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/faceplate_raster.hpp"
#include "prismel/params.hpp"
#include "prismel/plugin.hpp"

namespace prismel::testing {

using Clock = std::chrono::steady_clock;

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = ondrel::xserver::Xvfb::start();
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    auto c = ondrel::xserver::Client::connect(server->display());
    ASSERT_TRUE(c) << c.error();
    client = std::move(*c);
    home = std::make_unique<ondrel::testing::TempHome>();
    auto lib = ondrel::host::Library::from_entry(ondrel::clap::Clap<PrismelPlugin>::entry, "prismel (built in)");
    ASSERT_TRUE(lib) << lib.error();
    library = std::make_unique<ondrel::host::Library>(std::move(*lib));
    host = std::make_unique<CheckedHost>();
    auto p = ondrel::host::Plugin::create(*library, *host);
    ASSERT_TRUE(p) << p.error();
    plugin = std::make_unique<ondrel::host::Plugin>(std::move(*p));
    ASSERT_TRUE(plugin->init());
    gui = plugin->gui();
    ASSERT_NE(gui, nullptr);
    parent = client->create_window(2200, 800);
    // Away from every control, so that no tooltip appears by chance.
    client->move_to(2500, 1400);
  }

  void TearDown() override {
    plugin.reset();
    host.reset();
    library.reset();
    home.reset();
    client.reset();
    server.reset();
  }

  ondrel::clap::MainThread& main() { return *ondrel::clap::Instance::from(plugin->clap(), "test")->main_thread(); }
  ondrel::SharedEditorState& editor_state() { return main().editor_state; }

  // create, set_parent and show, as a host does; false when set_parent fails.
  bool open(std::uint32_t window) {
    if (!gui->create(plugin->clap(), CLAP_WINDOW_API_X11, false)) {
      return false;
    }
    clap_window w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = window;
    if (!gui->set_parent(plugin->clap(), &w)) {
      return false;
    }
    return gui->show(plugin->clap());
  }
  bool open() { return open(parent); }
  void close() { gui->destroy(plugin->clap()); }

  // The editor's own window: the host window's only child.
  std::uint32_t editor_window() {
    const auto kids = client->children(parent);
    return kids.size() == 1 ? kids[0] : 0;
  }

  // Runs the host's main loop for `ms`: the timer every `period_ms`, the X descriptor whenever
  // it is readable.
  void run(int ms, int period_ms = 16) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    auto next_timer = Clock::now();
    while (Clock::now() < end) {
      if (Clock::now() >= next_timer) {
        plugin->fire_timers();
        next_timer += std::chrono::milliseconds(period_ms);
      }
      plugin->poll_fds(1);
    }
  }

  // Runs the loop until `done` holds (at most three seconds).
  bool run_until(const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(3);
    while (!done()) {
      if (Clock::now() > end) {
        return false;
      }
      run(5);
    }
    return true;
  }

  // A control's centre on the root window, at `zoom`.
  std::pair<std::int32_t, std::int32_t> centre(ondrel::ControlId id, float zoom) {
    const auto [ox, oy] = client->root_position(editor_window());
    const ondrel::Rect r = faceplate::CONTROLS[id].rect;
    return {ox + static_cast<std::int32_t>((r.x + r.width / 2) * zoom),
            oy + static_cast<std::int32_t>((r.y + r.height / 2) * zoom)};
  }

  // The editor drawn offscreen from the same editor state, as RGB; the window must be closed.
  std::vector<std::uint8_t> offscreen_rgb(float zoom) {
    auto state = editor_state().try_borrow();
    EXPECT_TRUE(state);
    ondrel::EditorView view(*state, faceplate::faceplate_raster());
    view.set_scale(zoom);
    const auto [w, h] = view.frame_size();
    ondrel::Pixmap frame = *ondrel::Pixmap::create(w, h);
    view.render(*state, frame.view_mut());
    view.close(*state);
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
      for (int c = 0; c < 3; ++c) {
        rgb[3 * i + c] = frame.view().data[4 * i + c];
      }
    }
    return rgb;
  }

  float value(Param p) { return static_cast<float>(*plugin->param_value(PARAMS[p].id())); }

  std::unique_ptr<ondrel::xserver::Xvfb> server;
  std::unique_ptr<ondrel::xserver::Client> client;
  std::unique_ptr<ondrel::testing::TempHome> home;
  std::unique_ptr<ondrel::host::Library> library;
  std::unique_ptr<CheckedHost> host;
  std::unique_ptr<ondrel::host::Plugin> plugin;
  const clap_plugin_gui* gui = nullptr;
  std::uint32_t parent = 0;
};

}  // namespace prismel::testing
