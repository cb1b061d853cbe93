/*
 * Opens a window over its own XCB connection and keeps it at one size through window manager
 * hints. Opening connects, creates the window, sets its properties and only then maps it.
 * Afterwards the caller watches the descriptor and calls pump, which drains the queued events and
 * reports whether the window is still usable. The connection belongs to the window object and is
 * closed with it.
 */
#include "ondrel/xserver/toplevel.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace ondrel::xserver {

namespace {

// Waits for the server's reply, creating the atom if it does not exist yet; a failed request gives
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return atom;
}

// WM_NORMAL_HINTS with the minimum and maximum size both set to the window's size.
void fix_size(xcb_connection_t* c, xcb_window_t w, std::uint32_t width, std::uint32_t height) {
  // WM_SIZE_HINTS is 18 words of 32 bits: word 0 holds the flags, words 5 and 6 the minimum size,
  // words 7 and 8 the maximum.
  std::uint32_t hints[18] = {};
  hints[0] = (1u << 4) | (1u << 5);  // PMinSize | PMaxSize
  hints[5] = width;
  hints[6] = height;
  hints[7] = width;
  hints[8] = height;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      hints);
}

}  // namespace

struct TopLevelWindow::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  xcb_atom_t protocols = XCB_ATOM_NONE;
  xcb_atom_t delete_window = XCB_ATOM_NONE;
  // Cleared by pump and not set again, so once pump has returned false it keeps doing so.
  bool open = true;
};

TopLevelWindow::TopLevelWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<TopLevelWindow>> TopLevelWindow::open(const std::string& title, std::uint32_t width,
                                                             std::uint32_t height) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return error("no X display is set (DISPLAY)");
  }
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display, &screen_number);
  if (xcb_connection_has_error(c) != 0) {
    // xcb_connect gives a connection object even on failure, and that object still has to be
    // released.
    xcb_disconnect(c);
    return error(std::string("could not connect to the X display ") + display);
  }
  // Steps to the screen the display name asks for: ":0.1" gives screen_number 1, so one step.
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem; ++i) {
    xcb_screen_next(&screens);
  }
  xcb_screen_t* screen = screens.data;
  auto impl = std::make_unique<Impl>();
  impl->c = c;
  impl->window = xcb_generate_id(c);
  // The values must follow the order of the mask bits, background pixel before event mask.
  // Structure events are selected so that pump learns of the window's destruction.
  const std::uint32_t values[2] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, impl->window, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, impl->window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  impl->protocols = intern(c, "WM_PROTOCOLS");
  impl->delete_window = intern(c, "WM_DELETE_WINDOW");
  // Listing WM_DELETE_WINDOW makes the window manager send a message on close instead of cutting
  // the connection.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, impl->window, impl->protocols, XCB_ATOM_ATOM, 32, 1,
                      &impl->delete_window);
  // Set before mapping, so the window manager knows the fixed size when it first places the
  // window.
  fix_size(c, impl->window, width, height);
  xcb_map_window(c, impl->window);
  xcb_flush(c);
  return std::unique_ptr<TopLevelWindow>(new TopLevelWindow(std::move(impl)));
}

TopLevelWindow::~TopLevelWindow() {
  // A broken connection takes no more requests, but its memory must still be released below.
  if (xcb_connection_has_error(impl_->c) == 0) {
    xcb_destroy_window(impl_->c, impl_->window);
    xcb_flush(impl_->c);
  }
  xcb_disconnect(impl_->c);
}

std::uint32_t TopLevelWindow::id() const noexcept { return impl_->window; }
int TopLevelWindow::fd() const noexcept { return xcb_get_file_descriptor(impl_->c); }

void TopLevelWindow::resize(std::uint32_t width, std::uint32_t height) {
  // The hints change first; a window manager still holding the old limits could refuse the new
  // size.
  fix_size(impl_->c, impl_->window, width, height);
  const std::uint32_t values[2] = {width, height};
  xcb_configure_window(impl_->c, impl_->window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  xcb_flush(impl_->c);
}

bool TopLevelWindow::pump() {
  while (xcb_generic_event_t* e = xcb_poll_for_event(impl_->c)) {
    // The top bit marks events made with SendEvent, as close requests are, so it is masked off
    // before comparing.
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
      if (m->type == impl_->protocols && m->data.data32[0] == impl_->delete_window) {
        impl_->open = false;
      }
    } else if (type == XCB_DESTROY_NOTIFY) {
      impl_->open = false;
    }
    std::free(e);
  }
  return impl_->open && xcb_connection_has_error(impl_->c) == 0;
}

}  // namespace ondrel::xserver
