#pragma once
// Shared fixtures of the window tests: a private Xvfb with a client, a recording window
// handler that shows a test pattern through the presenter, and pumping helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "ondrel/native/present.hpp"
#include "ondrel/native/shell.hpp"
#include "ondrel/xserver/xserver.hpp"

namespace ondrel::native::testing {

// A picture where every pixel differs from its neighbours in every channel's low bits.
inline Pixmap test_pattern(std::uint32_t width, std::uint32_t height) {
  Pixmap p = *Pixmap::create(width, height);
  std::uint8_t* d = p.view_mut().data;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = d + (std::size_t(y) * width + x) * 4;
      px[0] = static_cast<std::uint8_t>(x * 3 + y);
      px[1] = static_cast<std::uint8_t>(y * 5 + (x >> 3));
      px[2] = static_cast<std::uint8_t>(x ^ (y * 7));
      px[3] = 255;
    }
  }
  return p;
}

inline std::vector<std::uint8_t> rgb_of(PixmapView p) {
  std::vector<std::uint8_t> out(std::size_t(p.width) * p.height * 3);
  for (std::size_t i = 0; i < std::size_t(p.width) * p.height; ++i) {
    out[3 * i] = p.data[4 * i];
    out[3 * i + 1] = p.data[4 * i + 1];
    out[3 * i + 2] = p.data[4 * i + 2];
  }
  return out;
}

// Records everything the shell reports and draws `frame` when asked.
class Recorder final : public WindowHandler {
 public:
  Status draw(Shell&) override {
    ++draws;
    return presenter->present(frame.view());
  }
  void damage(Shell&) override { ++damages; }
  void resized(Shell&, const WindowInfo& info) override { resizes.push_back(info); }
  EventStatus on_event(Shell&, const WindowEvent& event) override {
    events.push_back(event);
    if (std::holds_alternative<window_event::FileDragEntered>(event) ||
        std::holds_alternative<window_event::FileDragMoved>(event)) {
      return drag_answer;
    }
    return EventStatus::Captured;
  }
  void on_timer(Shell&) override { ++timers; }

  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const WindowEvent& e : events) {
      if (const T* t = std::get_if<T>(&e)) {
        out.push_back(*t);
      }
    }
    return out;
  }

  std::unique_ptr<Presenter> presenter;
  Pixmap frame = *Pixmap::create(1, 1);
  EventStatus drag_answer = EventStatus::AcceptDrop;
  std::vector<WindowEvent> events;
  std::vector<WindowInfo> resizes;
  int draws = 0;
  int damages = 0;
  int timers = 0;
};

// Opens a shell over `parent` whose handler is a Recorder drawing a test pattern of the
// window's size.
inline Result<std::unique_ptr<Shell>> open_recorder(std::uint32_t parent, std::uint32_t width,
                                                    std::uint32_t height, bool shared_memory = true) {
  return Shell::open(ShellSettings{parent, "ondrel test", width, height},
                     [&](Shell& shell) -> Result<std::unique_ptr<WindowHandler>> {
                       auto recorder = std::make_unique<Recorder>();
                       auto presenter = Presenter::create(shell, shared_memory);
                       if (!presenter) {
                         return error(presenter.error());
                       }
                       recorder->presenter = std::move(*presenter);
                       recorder->frame = test_pattern(width, height);
                       shell.request_redraw();
                       return std::unique_ptr<WindowHandler>(std::move(recorder));
                     });
}

inline Recorder& recorder_of(Shell& shell) { return static_cast<Recorder&>(*shell.handler()); }

// Pumps until `done` holds or two seconds pass.
inline bool pump_until(const std::function<void()>& pump, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A private server and a client of it for one test.
class XServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(xserver::Xvfb::Options options) {
    client.reset();
    server.reset();
    auto s = xserver::Xvfb::start(options);
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    auto c = xserver::Client::connect(server->display());
    ASSERT_TRUE(c) << c.error();
    client = std::move(*c);
  }

  void TearDown() override {
    client.reset();
    server.reset();
  }

  std::unique_ptr<xserver::Xvfb> server;
  std::unique_ptr<xserver::Client> client;
};

}  // namespace ondrel::native::testing
