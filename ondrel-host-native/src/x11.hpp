#pragma once
// The plug-in's own X connection (XCB). Never Xlib and never a process-wide error handler:
// a request that can fail is either checked right away (`check`) or its error comes back as
// an error event on this connection, which the window shell drops with one diagnostic line.
// A broken connection (the server went away) only makes requests fail; nothing here exits.
//
// Main thread only. Internal to the platform layer.

#include <xcb/xcb.h>

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ondrel/base/function_ref.hpp"
#include "ondrel/base/result.hpp"

namespace ondrel::native::x11 {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
// Replies and events come from malloc.
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Event = Reply<xcb_generic_event_t>;

// Writing to a server that went away raises SIGPIPE, whose default action ends the host.
// While a guard lives, SIGPIPE is blocked for this thread only; one raised meanwhile is taken
// off the thread's pending set before the old mask returns. No handler is installed. Guards
// nest: only the outermost one changes the mask.
class SigpipeGuard {
 public:
  SigpipeGuard() noexcept;
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_mask_{};
  bool active_ = false;
};

class Connection {
 public:
  // Connects to $DISPLAY. "no X display is set" without one; "could not connect to the X
  // display {}" when the server refuses or is not there.
  static Result<std::unique_ptr<Connection>> open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const noexcept { return c_; }
  // False once the connection broke (server gone, protocol error); every request then fails.
  bool is_alive() const noexcept { return xcb_connection_has_error(c_) == 0; }
  int fd() const noexcept { return xcb_get_file_descriptor(c_); }
  const xcb_setup_t* setup() const noexcept { return xcb_get_setup(c_); }
  int default_screen() const noexcept { return screen_; }

  // Waits for the request's outcome; its error code, or 0 on success (also 0 is never an X
  // error code). A broken connection reports as error 255.
  std::uint8_t check(xcb_void_cookie_t cookie) const;
  // The atom of `name`, interned once per connection; XCB_ATOM_NONE when the server fails.
  xcb_atom_t atom(std::string_view name);
  // A round trip: every request sent before it has been processed by the server.
  bool sync() const;
  void flush() const { xcb_flush(c_); }

  // Next event: first the ones put aside while waiting for a particular event, then the
  // connection's queue, read from the socket when `read` is set. Null when none is ready.
  Event poll(bool read = true);
  // Waits up to `timeout_ms` for an event that `wanted` accepts; every other event read
  // meanwhile is kept, in order, for `poll`. Null on timeout or a broken connection.
  Event wait_for(FunctionRef<bool(const xcb_generic_event_t&)> wanted, int timeout_ms);

 private:
  Connection(xcb_connection_t* c, int screen) : c_(c), screen_(screen) {}

  xcb_connection_t* c_;
  int screen_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
  std::deque<Event> put_aside_;
};

// The response type of an event without the "sent by another client" bit.
inline std::uint8_t event_type(const xcb_generic_event_t& e) noexcept { return e.response_type & 0x7f; }

}  // namespace ondrel::native::x11
