/*
 * Runs a private X server process and drives it over XCB connections. Xvfb::start spawns the
 * server, reads the display number it picked from a pipe and exports it as DISPLAY. Client works
 * on the caller's thread and ends its changes and its input with a round trip, which also gathers
 * key presses. DragSource and ClipboardOwner each run a thread with a connection of its own, steer
 * it through atomic flags, and join it before the state it uses is freed.
 */
#include "ondrel/xserver/xserver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace ondrel::xserver {

namespace {

using Clock = std::chrono::steady_clock;

// XCB hands out replies as malloc memory, so they need free rather than delete.
struct Free {
  void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

// The length is sent along, so the name need not end in a zero byte. A failed request gives
// XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!r) {
    return {};
  }
  // The name in the reply has no terminating zero, so its length must be taken from the reply.
  return std::string(xcb_get_atom_name_name(r.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())));
}

void send_client_message(xcb_connection_t* c, xcb_window_t to, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                         std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = to;
  m.type = type;
  m.data.data32[0] = d0;
  m.data.data32[1] = d1;
  m.data.data32[2] = d2;
  m.data.data32[3] = d3;
  m.data.data32[4] = d4;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
}

// The next event within `timeout_ms`, or null.
xcb_generic_event_t* next_event(xcb_connection_t* c, int timeout_ms) {
  // XCB buffers requests; without the flush this could wait for an answer to something that was
  // not sent.
  xcb_flush(c);
  // An earlier wait for a reply may already have read events into XCB's queue, and the descriptor
  // would not become readable for those.
  if (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
    return e;
  }
  pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) {
    return nullptr;
  }
  // Still null when what arrived was not a whole event, so callers must treat null as "nothing
  // yet" and not as an end.
  return xcb_poll_for_event(c);
}

// Answers a request for the selection we own: `data` as 8-bit items of type `type` when that
// is the target asked for, a refusal (no property) for any other.
void answer_selection(xcb_connection_t* c, const xcb_selection_request_event_t& r, xcb_atom_t type,
                      std::string_view data) {
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = r.time;
  n.requestor = r.requestor;
  n.selection = r.selection;
  n.target = r.target;
  // A property of none tells the requestor that the conversion was refused; it stays so unless the
  // target matches.
  n.property = XCB_ATOM_NONE;
  if (r.target == type) {
    // The data must be on the requestor's window before the notify goes out, since the notify
    // tells it to read the property.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, r.requestor, r.property, type, 8,
                        static_cast<std::uint32_t>(data.size()), data.data());
    n.property = r.property;
  }
  xcb_send_event(c, 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
}

// A connection of a helper thread's own with a hidden 1 x 1 window on it to own a selection
// from; none (and nothing left open) when the display cannot be reached.
struct HiddenWindow {
  // Passes to the caller, who must disconnect it; that also destroys the window.
  xcb_connection_t* connection;
  xcb_window_t window;
};
std::optional<HiddenWindow> open_hidden_window(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return std::nullopt;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  // The window is not mapped. It exists because selections are owned by windows and messages need
  // a sender to answer to.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  return HiddenWindow{c, window};
}

}  // namespace

// ---- Xvfb ---------------------------------------------------------------------------------

Result<std::unique_ptr<Xvfb>> Xvfb::start(Options options) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return error("could not make a pipe for Xvfb");
  }
  // Both ends away from the low numbers, so that the child's fd 3 is free for the write end.
  const int read_fd = fcntl(pipe_fds[0], F_DUPFD_CLOEXEC, 10);
  // F_DUPFD_CLOEXEC takes the lowest free descriptor from 10 up and closes it on exec, so the
  // child does not inherit it under this number.
  const int write_fd = fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, 10);
  close(pipe_fds[0]);
  close(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 does not carry the close-on-exec flag, so descriptor 3 survives into
  // Xvfb.
  posix_spawn_file_actions_adddup2(&actions, write_fd, 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The default options give "2560x1440x24".
  const std::string screen =
      std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth);
  // With -displayfd the server chooses a free display and writes its number and a newline to
  // descriptor 3. With -noreset it keeps its state when the last client disconnects.
  std::vector<std::string> args = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  if (!options.shared_memory) {
    args.insert(args.end(), {"-extension", "MIT-SHM"});
  }
  // The pointers refer into the strings of args, so args must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (std::string& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go, or the read below would not see end of file if Xvfb exited
  // early.
  close(write_fd);
  if (spawned != 0) {
    close(read_fd);
    // posix_spawnp returns the error number itself, which is why errno is not consulted.
    return error("could not start Xvfb: " + std::string(std::strerror(spawned)));
  }

  std::unique_ptr<Xvfb> server(new Xvfb());
  // From here on the object owns the process, and its destructor ends it if this function returns
  // early.
  server->pid_ = pid;
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The number may arrive in pieces, and only the newline shows that it is complete. Each poll
  // lasts at most 100 ms so that the deadline is checked regularly.
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{read_fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[32];
      const ssize_t n = read(read_fd, buffer, sizeof buffer);
      // Zero is end of file: the server closed its end, usually by exiting, and no more will come.
      if (n <= 0) {
        break;
      }
      number.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(read_fd);
  if (number.find('\n') == std::string::npos) {
    return error("Xvfb did not come up");
  }
  // "99\n" becomes "99", and the display name ":99".
  number.erase(number.find('\n'));
  server->display_ = ":" + number;
  // Copied into a string before setenv runs, because the pointer from getenv may not outlive the
  // change.
  if (const char* previous = std::getenv("DISPLAY")) {
    server->previous_display_ = previous;
  }
  setenv("DISPLAY", server->display_.c_str(), 1);
  return server;
}

// Asks the server to end, allows it five seconds, then kills it. Either way the process is reaped,
// so no zombie stays behind, and a second call does nothing.
void Xvfb::stop() {
  if (pid_ <= 0) {
    return;
  }
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  // With WNOHANG the result is 0 while the child runs; its pid, or -1 on an error, ends the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      // This wait may block, since SIGKILL cannot be caught or ignored.
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Once reaped, the number may be given to another process, so it must not be signalled again.
  pid_ = -1;
}

Xvfb::~Xvfb() {
  stop();
  if (previous_display_) {
    setenv("DISPLAY", previous_display_->c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

// Reads the kernel's table of segments and compares the creator's pid in each row with our own.
// The result is 0 when the table cannot be opened.
std::uint32_t own_shm_segments() {
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // header
  const std::string pid = std::to_string(getpid());
  std::uint32_t n = 0;
  while (std::getline(in, line)) {
    // key shmid perms size cpid lpid ...
    std::istringstream fields(line);
    // Only the first five columns are read. Extraction skips the padding, so the pid can be
    // compared as text.
    std::string key, id, perms, size, cpid;
    fields >> key >> id >> perms >> size >> cpid;
    if (cpid == pid) {
      ++n;
    }
  }
  return n;
}

// ---- Client -------------------------------------------------------------------------------

struct Client::Impl {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_key_symbols_t* keysyms = nullptr;
  // Caches names by atom, as an atom keeps its name while the server runs; this spares resources a
  // round trip for each type it has seen.
  std::map<xcb_atom_t, std::string> atom_names;
  // Keysyms in order of arrival, keyed by the window the event was reported to.
  std::map<std::uint32_t, std::vector<std::uint32_t>> key_presses;

  // Empties the event queue without blocking. Key presses are kept and the rest is dropped,
  // including errors from requests that named a missing window.
  void collect_events() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7f) == XCB_KEY_PRESS) {
        const auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
        // Column 0 is the unshifted symbol, so a press of the A key is recorded as "a" even while
        // Shift is held.
        key_presses[k->event].push_back(xcb_key_symbols_get_keysym(keysyms, k->detail, 0));
      }
      std::free(e);
    }
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Client>> Client::connect(const std::string& display) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return error("could not connect to " + display);
  }
  auto impl = std::make_unique<Impl>();
  impl->c = c;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Moves on to the screen named in the display string; ":5" alone means screen 0 and takes no
  // step.
  for (int i = 0; i < screen_number && it.rem; ++i) {
    xcb_screen_next(&it);
  }
  impl->screen = it.data;
  impl->keysyms = xcb_key_symbols_alloc(c);
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Client::~Client() {
  // The key table refers to the connection, so it is freed before the connection closes.
  xcb_key_symbols_free(impl_->keysyms);
  xcb_disconnect(impl_->c);
}

std::uint32_t Client::root() const noexcept { return impl_->screen->root; }

// Returns the new window's id, or 0 when depth 32 is asked for and the screen has no such
// TrueColor visual. Any other depth gives a window with the root's own depth and visual.
std::uint32_t Client::create_window(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y,
                                    std::uint32_t depth, bool map) {
  xcb_connection_t* c = impl_->c;
  const xcb_window_t w = xcb_generate_id(c);
  if (depth == 32) {
    xcb_visualid_t visual = 0;
    // The first TrueColor visual found at depth 32 ends both loops, since the outer one runs only
    // while visual is 0.
    for (auto d = xcb_screen_allowed_depths_iterator(impl_->screen); d.rem && visual == 0; xcb_depth_next(&d)) {
      if (d.data->depth != 32) {
        continue;
      }
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
          visual = v.data->visual_id;
          break;
        }
      }
    }
    if (visual == 0) {
      return 0;
    }
    // A window whose visual differs from its parent's needs a matching colormap and an explicit
    // border pixel; the server rejects it otherwise.
    const xcb_colormap_t colormap = xcb_generate_id(c);
    xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap, impl_->screen->root, visual);
    // In the order of the mask bits: background, border, colormap. The pixel 0xff000000 is black
    // with full alpha.
    const std::uint32_t values[3] = {0xff000000u, 0xff000000u, colormap};
    xcb_create_window(c, 32, w, impl_->screen->root, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
  } else {
    const std::uint32_t values[1] = {impl_->screen->black_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, impl_->screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      impl_->screen->root_visual, XCB_CW_BACK_PIXEL, values);
  }
  if (map) {
    xcb_map_window(c, w);
  }
  // After this the server knows the window, so its id can be handed to code on another connection.
  sync();
  return w;
}

void Client::select_keys(std::uint32_t window) {
  const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
  // Replaces the mask this connection had on the window; masks set by other clients stay as they
  // are.
  xcb_change_window_attributes(impl_->c, window, XCB_CW_EVENT_MASK, &mask);
  sync();
}

void Client::destroy_window(std::uint32_t window) {
  // Takes the window's children with it. An error for an unknown id arrives as an event and is
  // dropped by sync.
  xcb_destroy_window(impl_->c, window);
  sync();
}

void Client::resize_window(std::uint32_t window, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t values[2] = {width, height};
  xcb_configure_window(impl_->c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
  sync();
}

// Lists direct children only, from the bottom of the stacking order to the top. A missing window
// and one without children both give an empty list.
std::vector<std::uint32_t> Client::children(std::uint32_t window) {
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(impl_->c, xcb_query_tree(impl_->c, window), nullptr));
  if (!tree) {
    return {};
  }
  // Points into the reply, so the ids are copied out before the reply is freed.
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  return std::vector<std::uint32_t>(kids, kids + xcb_query_tree_children_length(tree.get()));
}

std::optional<Client::Geometry> Client::geometry(std::uint32_t window) {
  Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(impl_->c, xcb_get_geometry(impl_->c, window), nullptr));
  // The server answers an unknown window with an error, which leaves the reply null.
  if (!g) {
    return std::nullopt;
  }
  return Geometry{g->x, g->y, g->width, g->height};
}

bool Client::is_mapped(std::uint32_t window) {
  Reply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(impl_->c, xcb_get_window_attributes(impl_->c, window), nullptr));
  // A window that is mapped under an unmapped ancestor counts as mapped too, although it is not
  // viewable. A missing window counts as unmapped.
  return a && a->map_state != XCB_MAP_STATE_UNMAPPED;
}

// Has the server translate the window's own origin to root coordinates. A failed request gives (0,
// 0), the same as a window in the corner.
std::pair<std::int32_t, std::int32_t> Client::root_position(std::uint32_t window) {
  Reply<xcb_translate_coordinates_reply_t> r(xcb_translate_coordinates_reply(
      impl_->c, xcb_translate_coordinates(impl_->c, window, impl_->screen->root, 0, 0), nullptr));
  return r ? std::pair<std::int32_t, std::int32_t>{r->dst_x, r->dst_y}
           : std::pair<std::int32_t, std::int32_t>{0, 0};
}

void Client::move_to(std::int32_t x, std::int32_t y) {
  // A detail of 0 makes the motion absolute; the root window selects the screen.
  xcb_test_fake_input(impl_->c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, impl_->screen->root,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), XCB_NONE);
  sync();
}

// Acts wherever the pointer is, so move_to has to come first. A press needs a matching release, or
// the button stays down for later input.
void Client::press(std::uint8_t button) {
  xcb_test_fake_input(impl_->c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
  sync();
}

void Client::release(std::uint8_t button) {
  xcb_test_fake_input(impl_->c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
  sync();
}

void Client::click(std::int32_t x, std::int32_t y, std::uint8_t button) {
  move_to(x, y);
  press(button);
  release(button);
}

// Sends one key event and returns true once the server has processed it. No modifiers are added:
// asking for "A" finds the same key as "a" and types it unshifted.
bool Client::key(std::uint32_t keysym, bool down) {
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(impl_->keysyms, keysym);
  // The list ends with XCB_NO_SYMBOL, so finding that in first place means no key carries the
  // symbol.
  if (codes == nullptr || codes[0] == XCB_NO_SYMBOL) {
    std::free(codes);
    return false;
  }
  const xcb_keycode_t code = codes[0];
  std::free(codes);
  xcb_test_fake_input(impl_->c, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                      XCB_NONE);
  sync();
  return true;
}

// Returns an empty vector when the window is missing, its image cannot be read or its pixels do
// not take four bytes. The area starts at the window's top left corner.
std::vector<std::uint8_t> Client::read_rgb(std::uint32_t window, std::uint32_t width, std::uint32_t height) {
  xcb_connection_t* c = impl_->c;
  Reply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!a) {
    return {};
  }
  const xcb_visualtype_t* visual = nullptr;
  // The attributes hold only the visual's id; its colour masks are found by looking the id up
  // among the screen's depths.
  for (auto d = xcb_screen_allowed_depths_iterator(impl_->screen); d.rem && !visual; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == a->visual) {
        visual = v.data;
        break;
      }
    }
  }
  // The server refuses this when the window is not viewable or the area reaches outside it, which
  // leaves the reply null.
  Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
      c,
      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), ~0u),
      nullptr));
  // The loop below reads four bytes for each pixel, so 1200 x 400 needs at least 1,920,000 bytes;
  // a more tightly packed format fails here.
  if (!image || visual == nullptr ||
      static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < std::size_t(width) * height * 4) {
    return {};
  }
  const std::uint8_t* data = xcb_get_image_data(image.get());
  const bool msb = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  // Cuts out one colour and scales it to 0..255. With mask 0x3ff00000 the shift is 20 and max is
  // 1023, so a value of 512 gives 512 * 255 / 1023 = 127. The mask must not be zero.
  const auto channel = [](std::uint32_t v, std::uint32_t mask) {
    const unsigned shift = static_cast<unsigned>(__builtin_ctz(mask));
    const std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / max);
  };
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    std::uint32_t v;
    // The image data is a plain byte array, so the word is copied rather than read through a cast
    // pointer.
    std::memcpy(&v, data + 4 * i, 4);
    // On a little-endian host the words of a server that sends the high byte first must be swapped
    // before the masks fit.
    if (msb) {
      v = __builtin_bswap32(v);
    }
    rgb[3 * i] = channel(v, visual->red_mask);
    rgb[3 * i + 1] = channel(v, visual->green_mask);
    rgb[3 * i + 2] = channel(v, visual->blue_mask);
  }
  return rgb;
}

// Asks the X-Resource extension for the client list, then for each client's resources by type, and
// adds them up. The figures stay 0 when the list cannot be had.
ResourceCounts Client::resources() {
  xcb_connection_t* c = impl_->c;
  ResourceCounts counts;
  Reply<xcb_res_query_version_reply_t> version(
      xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
  Reply<xcb_res_query_clients_reply_t> clients(xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr));
  if (!clients) {
    return counts;
  }
  for (auto it = xcb_res_query_clients_clients_iterator(clients.get()); it.rem; xcb_res_client_next(&it)) {
    // Counted before its resources are known, so a client that leaves in between is still
    // included. This connection is itself one of the clients.
    ++counts.clients;
    // Any id in a client's range identifies it, so its resource base serves.
    Reply<xcb_res_query_client_resources_reply_t> resources(xcb_res_query_client_resources_reply(
        c, xcb_res_query_client_resources(c, it.data->resource_base), nullptr));
    if (!resources) {
      continue;
    }
    for (auto t = xcb_res_query_client_resources_types_iterator(resources.get()); t.rem; xcb_res_type_next(&t)) {
      auto name = impl_->atom_names.find(t.data->resource_type);
      if (name == impl_->atom_names.end()) {
        name = impl_->atom_names.emplace(t.data->resource_type, atom_name(c, t.data->resource_type)).first;
      }
      const std::uint32_t n = t.data->count;
      // Includes types without a field of their own: 3 windows, 1 GC and 2 of some other type give
      // a total of 6.
      counts.total += n;
      if (name->second == "WINDOW") {
        counts.windows += n;
      }
      if (name->second == "PIXMAP") {
        counts.pixmaps += n;
      }
      if (name->second == "GC") {
        counts.gcs += n;
      }
      if (name->second == "CURSOR") {
        counts.cursors += n;
      }
      if (name->second == "ShmSeg") {
        counts.shm_segments += n;
      }
    }
  }
  return counts;
}

void Client::set_resources(std::string_view text) {
  xcb_change_property(impl_->c, XCB_PROP_MODE_REPLACE, impl_->screen->root, XCB_ATOM_RESOURCE_MANAGER,
                      XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(text.size()), text.data());
  sync();
}

std::vector<std::uint32_t> Client::take_key_presses(std::uint32_t window) {
  // Presses the server sent before its reply are in the queue by the time this returns.
  sync();
  impl_->collect_events();
  // Indexing makes an empty entry when there is none, so a window without presses gives an empty
  // list; the erase below removes the entry again. Other windows' presses are kept.
  std::vector<std::uint32_t> out = std::move(impl_->key_presses[window]);
  impl_->key_presses.erase(window);
  return out;
}

// The server handles one connection's requests in order, so a reply to this harmless one shows
// that the earlier ones are done. It does not show that other clients have handled the events
// these caused.
void Client::sync() {
  Reply<xcb_get_input_focus_reply_t> r(
      xcb_get_input_focus_reply(impl_->c, xcb_get_input_focus(impl_->c), nullptr));
  impl_->collect_events();
}

// ---- DragSource ---------------------------------------------------------------------------

struct DragSource::Impl {
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};
  // Written by the thread without a lock, so it is read only after the thread has been joined.
  Outcome outcome;

  void run(std::string display, xcb_window_t target, std::int32_t x, std::int32_t y, std::string uri_list,
           std::vector<std::string> types);
};

// Plays the source's side of XDND: enter, position, then a drop or a leave by the target's first
// status, then the wait for its finished message. It ends early on stop, and after five seconds at
// the latest.
void DragSource::Impl::run(std::string display, xcb_window_t target, std::int32_t x, std::int32_t y,
                           std::string uri_list, std::vector<std::string> types) {
  const auto hidden = open_hidden_window(display);
  if (!hidden) {
    // Lets wait return at once, with each field of the outcome still false.
    done = true;
    return;
  }
  xcb_connection_t* c = hidden->connection;
  const xcb_window_t source = hidden->window;
  const xcb_atom_t selection = intern(c, "XdndSelection");
  const xcb_atom_t uri_atom = intern(c, "text/uri-list");
  const xcb_atom_t copy = intern(c, "XdndActionCopy");
  std::vector<xcb_atom_t> type_atoms;
  for (const std::string& t : types) {
    type_atoms.push_back(intern(c, t));
  }
  // XdndEnter has room for three types; a longer list goes into a property on the source window.
  if (type_atoms.size() > 3) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, source, intern(c, "XdndTypeList"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(type_atoms.size()), type_atoms.data());
  }
  // Ownership comes before the first message, because the target may ask for the data as soon as
  // it has seen the enter.
  xcb_set_selection_owner(c, source, selection, XCB_CURRENT_TIME);
  const auto type_at = [&](std::size_t i) {
    return i < type_atoms.size() ? type_atoms[i] : xcb_atom_t{XCB_ATOM_NONE};
  };
  // The top byte is the protocol version and bit 0 says that the type list property is set: four
  // types give 0x05000001. Unused type slots hold none.
  send_client_message(c, target, intern(c, "XdndEnter"), source, (5u << 24) | (type_atoms.size() > 3 ? 1u : 0u),
                      type_at(0), type_at(1), type_at(2));
  // Packs x into the upper and y into the lower 16 bits, so (300, 200) becomes 0x012c00c8.
  send_client_message(c, target, intern(c, "XdndPosition"), source, 0,
                      (static_cast<std::uint32_t>(x) << 16) | (static_cast<std::uint32_t>(y) & 0xffff),
                      XCB_CURRENT_TIME, copy);
  const xcb_atom_t status = intern(c, "XdndStatus");
  const xcb_atom_t finished = intern(c, "XdndFinished");
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  bool dropped = false;
  while (!stop && Clock::now() < deadline) {
    // Waits 20 ms at most, so that stop and the deadline are looked at often.
    xcb_generic_event_t* e = next_event(c, 20);
    if (e == nullptr) {
      continue;
    }
    const std::uint8_t type = e->response_type & 0x7f;
    if (type == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
      // Only the first status decides; later ones are ignored, so the drop is sent once.
      if (m->type == status && !dropped) {
        outcome.status_seen = true;
        // Bit 0 of the second word is the target's consent to a drop.
        outcome.accepted = (m->data.data32[1] & 1) != 0;
        dropped = true;
        if (outcome.accepted) {
          send_client_message(c, target, intern(c, "XdndDrop"), source, 0, XCB_CURRENT_TIME, 0, 0);
        } else {
          // After a refusal no finished message follows, so the exchange ends here.
          send_client_message(c, target, intern(c, "XdndLeave"), source, 0, 0, 0, 0);
          // The break skips the free at the end of the loop, so the event is released here.
          std::free(e);
          break;
        }
      } else if (m->type == finished) {
        outcome.finished = true;
        outcome.finished_ok = (m->data.data32[1] & 1) != 0;
        std::free(e);
        break;
      }
    } else if (type == XCB_SELECTION_REQUEST) {
      // Set for a request of any type, even one that is then refused. The answer leaves with the
      // flush at the start of the next next_event.
      outcome.data_requested = true;
      answer_selection(c, *reinterpret_cast<xcb_selection_request_event_t*>(e), uri_atom, uri_list);
    }
    std::free(e);
  }
  xcb_flush(c);
  xcb_disconnect(c);
  // Stored last, when the outcome is complete and the connection closed.
  done = true;
}

DragSource::DragSource(const std::string& display, std::uint32_t target, std::int32_t x, std::int32_t y,
                       std::string uri_list, std::vector<std::string> types)
    : impl_(std::make_unique<Impl>()) {
  // The thread gets a plain pointer to the state, which stays valid because the destructor joins
  // before impl_ is freed. The lambda is mutable so that the strings can be moved on.
  impl_->thread = std::thread([impl = impl_.get(), display, target, x, y, uri_list = std::move(uri_list),
                               types = std::move(types)]() mutable {
    impl->run(display, target, x, y, std::move(uri_list), std::move(types));
  });
}

DragSource::~DragSource() {
  impl_->stop = true;
  // After wait the thread has already been joined, and joining again would throw.
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

bool DragSource::done() const noexcept { return impl_->done; }

// Pumps on the caller's thread, as the target can answer only while its events are handled. A
// second call returns the same outcome.
DragSource::Outcome DragSource::wait(const std::function<void()>& pump) {
  // One second longer than the thread's own limit, so the thread normally ends by itself first.
  const auto deadline = Clock::now() + std::chrono::seconds(6);
  while (!impl_->done && Clock::now() < deadline) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  impl_->stop = true;
  if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
  return impl_->outcome;
}

// ---- ClipboardOwner -----------------------------------------------------------------------

struct ClipboardOwner::Impl {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
};

ClipboardOwner::ClipboardOwner(const std::string& display, std::optional<std::string> text)
    : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([impl = impl_.get(), display, text = std::move(text)] {
    const auto hidden = open_hidden_window(display);
    if (!hidden) {
      // Set on failure too, or the constructor would wait forever.
      impl->ready = true;
      return;
    }
    xcb_connection_t* c = hidden->connection;
    const xcb_window_t owner = hidden->window;
    const xcb_atom_t clipboard = intern(c, "CLIPBOARD");
    const xcb_atom_t utf8 = intern(c, "UTF8_STRING");
    xcb_set_selection_owner(c, owner, clipboard, XCB_CURRENT_TIME);
    // The reply shows that the server has processed the ownership request, so ready is not set too
    // early.
    Reply<xcb_get_input_focus_reply_t> synced(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    impl->ready = true;
    while (!impl->stop) {
      xcb_generic_event_t* e = next_event(c, 20);
      if (e == nullptr) {
        continue;
      }
      // Without a text the request is dropped unanswered, and the requestor is left to its own
      // timeout.
      if ((e->response_type & 0x7f) == XCB_SELECTION_REQUEST && text) {
        answer_selection(c, *reinterpret_cast<xcb_selection_request_event_t*>(e), utf8, *text);
        xcb_flush(c);
      }
      std::free(e);
    }
    xcb_disconnect(c);
  });
  // Once this ends, other connections that look for the clipboard's owner find this one, unless
  // the display could not be reached.
  while (!impl_->ready) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ClipboardOwner::~ClipboardOwner() {
  // The thread notices within about 20 ms when idle; its disconnect then gives up the selection.
  impl_->stop = true;
  impl_->thread.join();
}

}  // namespace ondrel::xserver
