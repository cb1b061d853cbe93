// The editor's X window: opening it inside the host's window, closing it, and the requests
// the editor makes of it (show, resize, cursor, keyboard input). Its events are in
// shell_events.cpp.

#include "ondrel/native/shell.hpp"

#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/xcb_xrm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "shell_impl.hpp"

namespace ondrel::native {

namespace {

using Clock = std::chrono::steady_clock;

// X protocol numbers this file needs beyond the XCB headers.
constexpr std::uint8_t BAD_WINDOW = 3;
constexpr std::uint32_t XDND_VERSION = 5;

// The background shown where nothing was drawn yet: the faceplate's own dark blue-grey.
constexpr std::uint8_t BACKGROUND[3] = {32, 32, 36};

constexpr std::uint32_t BASE_EVENTS = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                      XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_ENTER_WINDOW |
                                      XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE;
// Selected only while the editor wants typing. X passes key events a window did not select up to
// its ancestors, so otherwise the host can have them.
constexpr std::uint32_t KEY_EVENTS = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;

unsigned shift_of(std::uint32_t mask) noexcept {
  return mask == 0 ? 0 : static_cast<unsigned>(__builtin_ctz(mask));
}

// Stretches 0..255 over the channel's own range, rounding to nearest. An eight-bit mask leaves the
// value unchanged; on a ten-bit one 36 becomes (36 * 1023 + 127) / 255 = 144.
std::uint32_t scaled_channel(std::uint8_t v, std::uint32_t mask) noexcept {
  if (mask == 0) {
    return 0;
  }
  const unsigned shift = shift_of(mask);
  const std::uint32_t max = mask >> shift;
  return ((static_cast<std::uint32_t>(v) * max + 127) / 255) << shift;
}

// The visual of `visual_id` on `screen` with its depth, or null.
const xcb_visualtype_t* find_visual(const xcb_screen_t* screen, xcb_visualid_t visual_id, std::uint8_t* depth) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == visual_id) {
        *depth = d.data->depth;
        // The result points into the connection's setup data, so it must not be used after the
        // connection closes. The depth is written on a match alone.
        return v.data;
      }
    }
  }
  return nullptr;
}

// Depth and storage size differ: depth 24 is commonly kept in 32 bits but may be packed in 24. A
// depth the server does not list gives 0, which open() refuses.
std::uint8_t bits_per_pixel(const xcb_setup_t* setup, std::uint8_t depth) {
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) {
      return f.data->bits_per_pixel;
    }
  }
  return 0;
}

// A display can have several screens, and the parent need not be on the default one, so its root
// window identifies the right screen.
xcb_screen_t* screen_of_root(const xcb_setup_t* setup, xcb_window_t root) {
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
    if (s.data->root == root) {
      return s.data;
    }
  }
  return nullptr;
}

// A scale of 1.0 stands for 96 dpi, so an Xft.dpi of 144 gives 1.5. A missing database, missing
// resource or unusable value leaves 1.0, and accepted values yield 0.5 to 4.0.
double backing_scale_of(xcb_connection_t* c) {
  xcb_xrm_database_t* db = xcb_xrm_database_from_default(c);
  if (db == nullptr) {
    return 1.0;
  }
  double scale = 1.0;
  char* value = nullptr;
  if (xcb_xrm_resource_get_string(db, "Xft.dpi", nullptr, &value) >= 0 && value != nullptr) {
    char* end = nullptr;
    const double dpi = std::strtod(value, &end);
    // Outside this range Xft.dpi is a mistake rather than a display; a frame buffer sized by
    // it would be absurd.
    if (end != value && dpi >= 48.0 && dpi <= 384.0) {
      scale = dpi / 96.0;
    }
  }
  // The library allocates the string and the caller frees it; freeing null is allowed when the
  // resource was absent.
  std::free(value);
  xcb_xrm_database_free(db);
  return scale;
}

// The X cursor font's glyph of each editor cursor (cursor themes draw their own picture for
// the same names). The font has no closed hand: the four-way "fleur" stands in for it.
constexpr std::array<const char*, 6> CURSOR_NAMES{
    "left_ptr", "hand2", "fleur", "sb_v_double_arrow", "sb_h_double_arrow", "xterm",
};

}  // namespace

// At depth 32 the bits outside the colour masks carry alpha and must be filled, or an opaque
// colour would be transparent to a compositor. With the usual masks (32, 32, 36, 255) gives
// 0xff202024 at depth 32 and 0x00202024 at depth 24.
std::uint32_t PixelFormat::pixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const noexcept {
  std::uint32_t p = scaled_channel(r, red_mask) | scaled_channel(g, green_mask) | scaled_channel(b, blue_mask);
  if (depth == 32) {
    const std::uint32_t alpha_mask = ~(red_mask | green_mask | blue_mask);
    p |= scaled_channel(a, alpha_mask);
  }
  return p;
}

void Shell::Impl::diagnose(std::string_view detail) const {
  // A string_view need not end in a zero byte, so its length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "%s: %.*s\n", title.c_str(), static_cast<int>(detail.size()), detail.data());
}

// ---- opening and closing ------------------------------------------------------------------

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Checks the parent window, derives the pixel format from it, creates and maps the child window,
// and then calls build to make the handler. An error from any step is returned and no shell is
// handed out.
Result<std::unique_ptr<Shell>> Shell::open(const ShellSettings& settings, Build build) {
  // X window ids are 32-bit and 0 is no window. The range is tested before the cast below, which
  // would otherwise cut a larger handle down to some other window's id.
  if (settings.parent == 0 || settings.parent > std::numeric_limits<std::uint32_t>::max()) {
    return error(std::string(NO_USABLE_HANDLE));
  }
  Result<std::unique_ptr<x11::Connection>> connection = x11::Connection::open();
  if (!connection) {
    return error(connection.error());
  }
  x11::SigpipeGuard guard;
  auto impl = std::make_unique<Impl>();
  impl->conn = std::shared_ptr<x11::Connection>(std::move(*connection));
  impl->title = settings.title;
  impl->parent = static_cast<xcb_window_t>(settings.parent);
  x11::Connection& x = *impl->conn;
  xcb_connection_t* c = x.get();

  x11::Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, impl->parent), nullptr));
  x11::Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, impl->parent), nullptr));
  // A broken connection and a bad window id both leave the replies empty, so the connection is
  // tested first to report the right cause.
  if (!x.is_alive()) {
    return error("the X connection broke");
  }
  // An input-only window cannot have a child that draws.
  if (!attributes || !geometry || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
    return error(std::string(NO_USABLE_HANDLE));
  }
  impl->screen = screen_of_root(x.setup(), geometry->root);
  std::uint8_t depth = 0;
  const xcb_visualtype_t* visual =
      impl->screen != nullptr ? find_visual(impl->screen, attributes->visual, &depth) : nullptr;
  if (visual == nullptr) {
    return error(std::string(NO_USABLE_HANDLE));
  }
  // Red, green and blue masks describe pixels directly only in these two visual classes, and the
  // frame converter writes four bytes per pixel.
  if ((visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR) ||
      (depth != 24 && depth != 32) || bits_per_pixel(x.setup(), depth) != 32) {
    return error("the host window's visual (depth " + std::to_string(depth) + ") is not supported");
  }
  impl->format.depth = depth;
  impl->format.red_mask = visual->red_mask;
  impl->format.green_mask = visual->green_mask;
  impl->format.blue_mask = visual->blue_mask;
  impl->format.msb_first = x.setup()->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;

  // X rejects windows with a zero side, so sizes start at 1.
  impl->info = WindowInfo{std::max(settings.width, 1u), std::max(settings.height, 1u), backing_scale_of(c)};
  impl->window = xcb_generate_id(c);
  impl->event_mask = BASE_EVENTS;
  // The values have to follow the order of their mask bits, lowest first: XCB_CW_BACK_PIXEL, then
  // XCB_CW_EVENT_MASK.
  const std::uint32_t values[2] = {impl->format.pixel(BACKGROUND[0], BACKGROUND[1], BACKGROUND[2], 255),
                                   impl->event_mask};
  // Depth and visual are copied from the parent, which is why the format read from the parent
  // holds for this window too. The checked form waits for the server's answer; the parent may have
  // been destroyed since it was queried, which arrives as BAD_WINDOW.
  const std::uint8_t code = x.check(xcb_create_window_checked(
      c, XCB_COPY_FROM_PARENT, impl->window, impl->parent, 0, 0,
      static_cast<std::uint16_t>(std::min(impl->info.width, 32767u)),
      static_cast<std::uint16_t>(std::min(impl->info.height, 32767u)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values));
  if (code == BAD_WINDOW) {
    return error(std::string(NO_USABLE_HANDLE));
  }
  if (code != 0) {
    return error("could not create the window (X error " + std::to_string(code) + ")");
  }

  xcb_change_property(c, XCB_PROP_MODE_REPLACE, impl->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(impl->title.size()), impl->title.data());
  const xcb_atom_t aware = x.atom("XdndAware");
  // Announces to drag sources that this window accepts drops, with the protocol version as the
  // property's value.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, impl->window, aware, XCB_ATOM_ATOM, 32, 1, &XDND_VERSION);
  xcb_map_window(c, impl->window);
  impl->keysyms = xcb_key_symbols_alloc(c);
  if (xcb_cursor_context_new(c, impl->screen, &impl->cursor_context) < 0) {
    // Going on without a cursor context is fine: set_cursor() then does nothing.
    impl->cursor_context = nullptr;
  }
  // The zeroed array and the length of one less keep the name terminated even if gethostname cuts
  // it short.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    impl->host_name = host;
  }
  impl->last_timer = Clock::now();

  // The shell exists before the handler because build receives a reference to it. From here on, an
  // early return destroys the shell, and its destructor removes the window.
  std::unique_ptr<Shell> shell(new Shell(std::move(impl)));
  Result<std::unique_ptr<WindowHandler>> handler = build(*shell);
  if (!handler) {
    return error(handler.error());
  }
  // Until this assignment handler() returns null, also inside build. It is done before the first
  // pump so that events find a handler.
  shell->impl_->handler = std::move(*handler);
  shell->pump();
  // The round trip brings out a failure of the unchecked requests' connection, and pump() may
  // itself have ended with the shell closed.
  if (!shell->sync() || !shell->is_open()) {
    return error("the X connection broke");
  }
  return shell;
}

Shell::~Shell() {
  x11::SigpipeGuard guard;
  // The handler's presenter and services use the connection: they go first.
  impl_->handler.reset();
  xcb_connection_t* c = impl_->conn->get();
  for (xcb_cursor_t& cursor : impl_->cursors) {
    if (cursor != XCB_CURSOR_NONE) {
      xcb_free_cursor(c, cursor);
      cursor = XCB_CURSOR_NONE;
    }
  }
  if (impl_->cursor_context != nullptr) {
    xcb_cursor_context_free(impl_->cursor_context);
  }
  if (impl_->keysyms != nullptr) {
    xcb_key_symbols_free(impl_->keysyms);
  }
  // A window that is already gone must not be destroyed again, and a dead connection can carry no
  // request.
  if (impl_->window_alive && impl_->conn->is_alive()) {
    xcb_destroy_window(c, impl_->window);
    impl_->conn->flush();
  }
  if (impl_->timer_fd >= 0) {
    close(impl_->timer_fd);
  }
}

// Clearing open first makes requests from the handler's own destructor, such as resize() or
// set_cursor(), return early. The window and the connection stay until the shell is destroyed. A
// second call does nothing.
void Shell::stop() noexcept {
  if (!impl_->open) {
    return;
  }
  impl_->open = false;
  impl_->handler.reset();
}

// ---- queries and requests -----------------------------------------------------------------

int Shell::fd() const noexcept { return impl_->open ? impl_->conn->fd() : -1; }
// The timer is created on first use and then kept, with the destructor closing it. If creation
// fails the result is -1 and the next call tries again.
int Shell::timer_fd() {
  if (impl_->timer_fd < 0 && impl_->open) {
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(TIMER_PERIOD).count();
      itimerspec every{};
      // The first expiry has to be non-zero, since zero would leave the timer disarmed. Only the
      // nanosecond field is filled, and it must stay below one second, so TIMER_PERIOD must too.
      every.it_interval.tv_nsec = ns;
      every.it_value.tv_nsec = ns;
      if (timerfd_settime(fd, 0, &every, nullptr) == 0) {
        impl_->timer_fd = fd;
      } else {
        close(fd);
      }
    }
  }
  return impl_->timer_fd;
}

bool Shell::is_open() const noexcept { return impl_->open; }
bool Shell::connection_lost() const noexcept { return impl_->connection_lost; }
std::uint32_t Shell::window_id() const noexcept { return impl_->window; }
WindowInfo Shell::info() const noexcept { return impl_->info; }
WindowHandler* Shell::handler() const noexcept { return impl_->handler.get(); }
bool Shell::is_visible() const noexcept { return impl_->visible; }

void Shell::show() {
  if (!impl_->open || impl_->visible) {
    return;
  }
  x11::SigpipeGuard guard;
  impl_->visible = true;
  xcb_map_window(impl_->conn->get(), impl_->window);
  // The server need not keep the contents of an unmapped window, so the picture has to be drawn
  // again.
  impl_->redraw = true;
  impl_->conn->flush();
}

void Shell::hide() {
  if (!impl_->open || !impl_->visible) {
    return;
  }
  x11::SigpipeGuard guard;
  impl_->visible = false;
  xcb_unmap_window(impl_->conn->get(), impl_->window);
  impl_->conn->flush();
}

// Only asks the server for the new size; info() is not changed here. The clamp keeps each side
// non-zero and within the signed 16-bit range.
void Shell::resize(std::uint32_t width, std::uint32_t height) {
  if (!impl_->open) {
    return;
  }
  x11::SigpipeGuard guard;
  const std::uint32_t values[2] = {std::clamp(width, 1u, 32767u), std::clamp(height, 1u, 32767u)};
  xcb_configure_window(impl_->conn->get(), impl_->window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  impl_->conn->flush();
}

// Sets a flag and sends nothing, so repeated calls before the next drawing cost nothing more.
void Shell::request_redraw() noexcept { impl_->redraw = true; }

void Shell::set_cursor(Cursor cursor) {
  if (!impl_->open || impl_->cursor_context == nullptr) {
    return;
  }
  auto index = static_cast<std::size_t>(cursor);
  // A value outside the table falls back to entry 0, the ordinary arrow.
  if (index >= CURSOR_NAMES.size()) {
    index = 0;
  }
  x11::SigpipeGuard guard;
  xcb_connection_t* c = impl_->conn->get();
  xcb_cursor_t& id = impl_->cursors[index];
  // Each cursor is loaded the first time it is wanted and its id kept for later calls; the
  // destructor frees them. A failed load leaves XCB_CURSOR_NONE, with which the window shows its
  // parent's cursor, and the next call tries again.
  if (id == XCB_CURSOR_NONE) {
    id = xcb_cursor_load_cursor(impl_->cursor_context, CURSOR_NAMES[index]);
  }
  const std::uint32_t value = id;
  xcb_change_window_attributes(c, impl_->window, XCB_CW_CURSOR, &value);
  impl_->cursor = cursor;
  impl_->conn->flush();
}

// Turning key input on selects key events and takes the focus, while turning it off undoes both.
// Asking for the current state sends nothing.
void Shell::set_key_input(bool on) {
  if (!impl_->open || impl_->key_input == on) {
    return;
  }
  x11::SigpipeGuard guard;
  xcb_connection_t* c = impl_->conn->get();
  impl_->key_input = on;
  // The new mask replaces the old one completely, so the base events are included in both cases.
  impl_->event_mask = on ? (BASE_EVENTS | KEY_EVENTS) : BASE_EVENTS;
  xcb_change_window_attributes(c, impl_->window, XCB_CW_EVENT_MASK, &impl_->event_mask);
  if (on) {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, impl_->window, XCB_CURRENT_TIME);
  } else {
    // The focus goes back to the parent only if this window still holds it. Otherwise the user has
    // moved on, and setting it would pull the focus away from another window. Finding out takes a
    // round trip to the server.
    x11::Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (focus && focus->focus == impl_->window) {
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, impl_->parent, XCB_CURRENT_TIME);
    }
  }
  impl_->conn->flush();
}

bool Shell::sync() {
  if (!impl_->open) {
    return false;
  }
  x11::SigpipeGuard guard;
  return impl_->conn->sync();
}

// Uses a connection of its own, so it can be asked before any shell exists. If none can be opened
// the answer is 1.0.
double display_backing_scale() {
  Result<std::unique_ptr<x11::Connection>> connection = x11::Connection::open();
  if (!connection) {
    return 1.0;
  }
  x11::SigpipeGuard guard;
  return backing_scale_of((*connection)->get());
}

}  // namespace ondrel::native
