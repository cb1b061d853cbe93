/*
 * Wraps an XCB connection: opening and closing it, checking requests, caching atoms and handing
 * out events one at a time. SigpipeGuard brackets connecting and disconnecting so that a lost
 * server cannot end the process by signal. wait_for and poll share put_aside_, through which
 * events skipped by a wait come back in order.
 */
#include "x11.hpp"

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace ondrel::native::x11 {

namespace {
// Guards of this thread that are alive; only the outermost one touches the signal mask.
thread_local int guard_depth = 0;
}  // namespace

SigpipeGuard::SigpipeGuard() noexcept {
  // Nested guards leave active_ false. With two alive the depth goes 1, 2, 1, 0, and only the step
  // to 0 can restore the mask.
  if (guard_depth++ > 0) {
    return;
  }
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old_mask_);
  // A host that blocks SIGPIPE itself deals with it: leave its signals alone.
  active_ = sigismember(&old_mask_, SIGPIPE) == 0;
}

SigpipeGuard::~SigpipeGuard() {
  if (--guard_depth > 0 || !active_) {
    return;
  }
  // Unblocked until now, so a pending SIGPIPE can only come from our own writes.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec now{0, 0};
  // The zero timeout makes this a poll: it takes a pending signal or fails at once, and repeats
  // only when interrupted. This must precede restoring the mask, or the signal would be delivered.
  while (sigtimedwait(&pipe, nullptr, &now) == -1 && errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

Result<std::unique_ptr<Connection>> Connection::open() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return error("no X display is set");
  }
  SigpipeGuard guard;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display, &screen);
  if (xcb_connection_has_error(c) != 0) {
    // xcb_connect returns an object even on failure, and it still has to be released.
    xcb_disconnect(c);
    return error("could not connect to the X display " + std::string(display));
  }
  return std::unique_ptr<Connection>(new Connection(c, screen));
}

Connection::~Connection() {
  SigpipeGuard guard;
  xcb_disconnect(c_);
}

std::uint8_t Connection::check(xcb_void_cookie_t cookie) const {
  Reply<xcb_generic_error_t> e(xcb_request_check(c_, cookie));
  if (e) {
    return e->error_code;
  }
  // No error reply means success only while the connection lives.
  return is_alive() ? 0 : 255;
}

xcb_atom_t Connection::atom(std::string_view name) {
  std::string key(name);
  if (const auto it = atoms_.find(key); it != atoms_.end()) {
    return it->second;
  }
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) {
    // A failure is not cached, so the next call asks the server again.
    return XCB_ATOM_NONE;
  }
  atoms_.emplace(std::move(key), reply->atom);
  return reply->atom;
}

bool Connection::sync() const {
  Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  return reply != nullptr;
}

Event Connection::poll(bool read) {
  if (!put_aside_.empty()) {
    Event e = std::move(put_aside_.front());
    put_aside_.pop_front();
    return e;
  }
  return Event(read ? xcb_poll_for_event(c_) : xcb_poll_for_queued_event(c_));
}

Event Connection::wait_for(FunctionRef<bool(const xcb_generic_event_t&)> wanted, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Sends buffered requests first; the awaited event may be the answer to one of them.
  xcb_flush(c_);
  for (;;) {
    if (Event e{xcb_poll_for_event(c_)}) {
      if (wanted(*e)) {
        return e;
      }
      put_aside_.push_back(std::move(e));
      continue;
    }
    // Tested only once no event is ready, so events already read are still looked at.
    if (!is_alive()) {
      return nullptr;
    }
    // Rounded up, so 0.4 ms left sleeps for 1 ms instead of spinning on a zero timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return nullptr;
    }
    pollfd p{fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace ondrel::native::x11
