#pragma once
// The window shell on X11: a child window of the host's window on the plug-in's own X
// connection. It turns X events into `WindowEvent`s for its handler (pointer, wheel buttons,
// keys through keysyms, leave, focus, XDND file drops), tells it when to draw, when the window
// was damaged or resized, and runs its repeating 16 ms timer; it offers show, hide, resize,
// redraw, cursor and keyboard requests.
//
// There is no event loop of our own: the owner pumps the shell (from the host's timer, and
// when the connection's file descriptor becomes readable). A pump dispatches every pending
// event, fires the timer when 16 ms have passed since it last fired, and draws when a redraw
// was requested.
//
// Failure: every request that can fail is checked on the shell's connection; nothing reaches a
// process-wide handler. When the server goes away, or the host destroys its window (and ours
// with it), the shell stops: `is_open` turns false and no callback is made any more.
//
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ondrel/base/function_ref.hpp"
#include "ondrel/base/result.hpp"
#include "ondrel/native/translate.hpp"
#include "ondrel/cursor.hpp"

namespace ondrel::native {

// The failure of `Shell::open` when the parent id is not a window the plug-in can use.
inline constexpr std::string_view NO_USABLE_HANDLE = "host window has no usable handle";

// How the handler answers an event: captured, ignored (the host may act on it), or, for a
// file drag over the window, accepted for dropping with the copy effect.
enum class EventStatus { Captured, Ignored, AcceptDrop };

// The window's size in device pixels and its backing scale (device pixels per logical unit).
struct WindowInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double backing_scale = 1.0;
  bool operator==(const WindowInfo&) const = default;
};

class Shell;

// What the shell calls back, always from inside `Shell::pump` or `Shell::open`.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  // Draw the window's whole content; an error is reported on standard error and the shell
  // asks again at the next pump.
  virtual Status draw(Shell& shell) = 0;
  // Part of the window lost its content (it will be drawn again).
  virtual void damage(Shell& shell) = 0;
  virtual void resized(Shell& shell, const WindowInfo& info) = 0;
  virtual EventStatus on_event(Shell& shell, const WindowEvent& event) = 0;
  // Every 16 ms while the shell is pumped at least that often.
  virtual void on_timer(Shell& shell) = 0;
};

struct ShellSettings {
  std::uint64_t parent = 0;  // the host's X window id
  std::string title;         // the window's name; also the prefix of diagnostic lines
  std::uint32_t width = 1;   // device pixels
  std::uint32_t height = 1;
};

class Shell {
 public:
  using Build = FunctionRef<Result<std::unique_ptr<WindowHandler>>(Shell&)>;

  // Connects to $DISPLAY, creates the child window of `settings.parent` (mapped), builds the
  // handler and draws once if it asks for it, then flushes and waits for the server to have
  // processed everything, so that a host that never calls show still sees the drawn window.
  // NO_USABLE_HANDLE for a parent that is not a window; the connection's or the build's
  // error text otherwise.
  static Result<std::unique_ptr<Shell>> open(const ShellSettings& settings, Build build);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Dispatches pending events, runs the timer when due and draws when asked to. Without
  // `read_connection` only events already read from the connection are dispatched (but the
  // connection is still read every quarter second), which spares a system call: for owners
  // that pump again as soon as `fd` turns readable.
  void pump(bool read_connection = true);
  // The connection's file descriptor (readable when events arrive); -1 once the shell stopped.
  int fd() const noexcept;
  // A descriptor that becomes readable every 16 ms, for owners whose only way to be woken is
  // watching descriptors (a host without timers); made at the first call, -1 when the system
  // has none to give. Pumping reads it.
  int timer_fd();
  bool is_open() const noexcept;
  // Whether the shell stopped because the X connection broke (rather than the window being
  // destroyed with the host's).
  bool connection_lost() const noexcept;
  std::uint32_t window_id() const noexcept;
  WindowInfo info() const noexcept;
  // The handler built by `open`; null once the shell stopped.
  WindowHandler* handler() const noexcept;

  void show();
  void hide();
  bool is_visible() const noexcept;
  // Asks for a new size in device pixels; `resized` follows once the server has applied it.
  void resize(std::uint32_t width, std::uint32_t height);
  // A draw at the end of this pump (or the next one when called outside a pump).
  void request_redraw() noexcept;
  void set_cursor(Cursor cursor);
  // While on, key presses and releases come to this window and it takes the keyboard focus;
  // while off, they are left to the host's windows (X hands them to the parent).
  void set_key_input(bool on);
  // Flushes and waits until the server has processed every request sent so far.
  bool sync();

  struct Impl;
  Impl& impl() noexcept { return *impl_; }

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  void stop() noexcept;

  std::unique_ptr<Impl> impl_;
};

// The display's backing scale: Xft.dpi / 96 when the X resources set Xft.dpi to a value from
// 48 to 384, otherwise 1. Connects to $DISPLAY for the question (1 without a display).
double display_backing_scale();

}  // namespace ondrel::native
