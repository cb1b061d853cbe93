#pragma once
// The shell's insides, shared with the presenter and the clipboard of the same window.
// Internal to the platform layer.

#include <xcb/xcb.h>
#include <xcb/xcb_cursor.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ondrel/native/shell.hpp"
#include "x11.hpp"

namespace ondrel::native {

// How often the handler's timer runs (a timer descriptor for hosts that watch one, the pump
// otherwise).
constexpr auto TIMER_PERIOD = std::chrono::milliseconds(16);

// How the window's visual lays a pixel out: a TrueColor visual of depth 24 or 32 stored in
// 32 bits per pixel. Channels not covered by the three masks hold alpha (depth 32) or nothing.
struct PixelFormat {
  std::uint8_t depth = 24;
  std::uint32_t red_mask = 0xff0000;
  std::uint32_t green_mask = 0x00ff00;
  std::uint32_t blue_mask = 0x0000ff;
  bool msb_first = false;  // the server's image byte order

  // The 32-bit pixel value of a premultiplied RGBA pixel.
  std::uint32_t pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const noexcept;
};

// The XDND drag in progress over the window, if any.
struct DragState {
  xcb_window_t source = XCB_WINDOW_NONE;
  std::uint32_t version = 0;
  bool offers_uris = false;
  bool entered = false;   // FileDragEntered went to the handler
  bool accepted = false;  // the handler's answer to the last position
  bool awaiting_data = false;
  DevicePoint position;
};

struct Shell::Impl {
  std::shared_ptr<x11::Connection> conn;
  xcb_window_t window = XCB_WINDOW_NONE;
  xcb_window_t parent = XCB_WINDOW_NONE;
  xcb_screen_t* screen = nullptr;
  PixelFormat format;
  std::string title;
  WindowInfo info;
  std::unique_ptr<WindowHandler> handler;

  bool open = true;          // false once the server went away or the window was destroyed
  bool window_alive = true;  // false once the server destroyed the window with its parent
  bool connection_lost = false;
  bool visible = true;
  bool redraw = false;
  std::uint32_t event_mask = 0;
  bool key_input = false;
  std::chrono::steady_clock::time_point last_timer;
  std::chrono::steady_clock::time_point last_read;  // of the connection, by a pump
  int timer_fd = -1;

  xcb_key_symbols_t* keysyms = nullptr;
  xcb_cursor_context_t* cursor_context = nullptr;
  std::array<xcb_cursor_t, 6> cursors{};
  Cursor cursor = Cursor::Arrow;

  DragState drag;
  std::string host_name;
  int errors_reported = 0;
  std::string last_draw_error;

  // One diagnostic line on standard error: "<title>: <detail>".
  void diagnose(std::string_view detail) const;
};

}  // namespace ondrel::native
