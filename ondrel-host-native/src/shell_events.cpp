// The shell's events: X events read from the connection, turned into window events for the
// handler (keys, pointer, the XDND drag and drop of files, focus, exposure), and the pump that
// drives them with the timer and redraws.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "shell_impl.hpp"

namespace ondrel::native {

namespace {

using Clock = std::chrono::steady_clock;
// Pumps told not to read the connection still read it this often: a host that takes the
// descriptor but never reports it makes input late, not dead.
constexpr auto UNWATCHED_READ_PERIOD = std::chrono::milliseconds(250);
// A dropped list of files larger than this is not read (a uri-list of thousands of paths).
constexpr std::uint32_t MAX_DROP_WORDS = 1u << 20;

// Lives for one Shell::pump call and holds only references. What must outlast a pump, above all
// the drag, is kept in Shell::Impl, because the messages of one drag may be read by different
// pumps.
class Dispatcher {
 public:
  Dispatcher(Shell& shell, Shell::Impl& s) : shell_(shell), s_(s), x_(*s.conn), c_(x_.get()) {}

  void dispatch(x11::Event event);

 private:
  // Without a handler the answer is Ignored, so client_message refuses a drag over such a window.
  EventStatus deliver(const WindowEvent& event) {
    return s_.handler ? s_.handler->on_event(shell_, event) : EventStatus::Ignored;
  }
  void key(const xcb_key_press_event_t& e, bool down);
  void client_message(const xcb_client_message_event_t& e);
  void selection_notify(const xcb_selection_notify_event_t& e);
  void send_to_source(xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4);
  void reset_drag() { s_.drag = DragState{}; }

  Shell& shell_;
  Shell::Impl& s_;
  // Must stay declared before c_: members are initialised in declaration order, and c_ is taken
  // from x_.
  x11::Connection& x_;
  xcb_connection_t* c_;
};

// Picks between the first two keysym columns of the key by Shift, Caps Lock and Num Lock, then
// sends the name from key_name. Without a keysym table the key is dropped.
void Dispatcher::key(const xcb_key_press_event_t& e, bool down) {
  if (s_.keysyms == nullptr) {
    return;
  }
  const Modifiers mods = modifiers_of(e.state);
  const bool caps = (e.state & XCB_MOD_MASK_LOCK) != 0;
  // Num Lock is taken to be Mod2, the customary mapping; the server's modifier map is not asked.
  const bool num_lock = (e.state & XCB_MOD_MASK_2) != 0;
  xcb_keysym_t plain = xcb_key_symbols_get_keysym(s_.keysyms, e.detail, 0);
  xcb_keysym_t shifted = xcb_key_symbols_get_keysym(s_.keysyms, e.detail, 1);
  // A key with one symbol uses it for both columns; a letter gets its capital by arithmetic, 'a'
  // (0x61) giving 'A' (0x41).
  if (shifted == XCB_NO_SYMBOL) {
    shifted = plain;
    if (plain >= 'a' && plain <= 'z') {
      shifted = plain - 'a' + 'A';
    }
  }
  const bool letter = plain >= 'a' && plain <= 'z';
  // Shift and Caps Lock cancel out on letters: both together give 'a', either alone 'A'. Caps Lock
  // leaves '1' as it is.
  bool use_shifted = mods.shift != (caps && letter);
  // The keypad holds its digits in the shifted column, so Num Lock without Shift picks 0xffb7
  // ("7") and with Shift 0xff95 ("Home"). Caps Lock has no say here.
  if (xcb_is_keypad_key(shifted) && num_lock) {
    use_shifted = !mods.shift;
  }
  const xcb_keysym_t sym = use_shifted ? shifted : plain;
  deliver(window_event::Key{key_name(sym), mods, down});
}

// Sends one XDND answer, with our window as its first word. The address comes from the drag state,
// so call this before reset_drag.
void Dispatcher::send_to_source(xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3,
                                std::uint32_t d4) {
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = s_.drag.source;
  m.type = type;
  m.data.data32[0] = s_.window;
  m.data.data32[1] = d1;
  m.data.data32[2] = d2;
  m.data.data32[3] = d3;
  m.data.data32[4] = d4;
  // An empty event mask delivers to the client that created the source window. The request is only
  // queued here; the flush at the end of pump sends it.
  xcb_send_event(c_, 0, s_.drag.source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
}

void Dispatcher::client_message(const xcb_client_message_event_t& e) {
  if (e.format != 32) {
    return;
  }
  const std::uint32_t* d = e.data.data32;
  const xcb_atom_t copy = x_.atom("XdndActionCopy");
  if (e.type == x_.atom("XdndEnter")) {
    // A new drag discards all that is left of an earlier one, even one whose data is still
    // awaited.
    reset_drag();
    s_.drag.source = d[0];
    // The top byte is the protocol version and bit 0 announces a longer type list: 0x05000001
    // means version 5 with the list in a property.
    s_.drag.version = d[1] >> 24;
    const xcb_atom_t uri_list = x_.atom("text/uri-list");
    if ((d[1] & 1) != 0) {
      // More than three types: the full list is a property of the source window.
      x11::Reply<xcb_get_property_reply_t> types(xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, d[0], x_.atom("XdndTypeList"), XCB_ATOM_ATOM, 0, 1024), nullptr));
      if (types && types->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(types.get()));
        // The length is in bytes and an atom takes four. The request asks for 1024 words, so no
        // more than 1024 types are looked at.
        const int n = xcb_get_property_value_length(types.get()) / 4;
        for (int i = 0; i < n; ++i) {
          s_.drag.offers_uris = s_.drag.offers_uris || atoms[i] == uri_list;
        }
      }
    } else {
      s_.drag.offers_uris = d[2] == uri_list || d[3] == uri_list || d[4] == uri_list;
    }
  } else if (e.type == x_.atom("XdndPosition")) {
    // The second test matters after a reset: source is then XCB_WINDOW_NONE, and a message with a
    // zero window would otherwise match it.
    if (d[0] != s_.drag.source || s_.drag.source == XCB_WINDOW_NONE) {
      return;
    }
    // Root coordinates packed as x in the high half and y in the low: 0x00640032 is (100, 50). The
    // signed casts keep positions left of or above the root's origin negative.
    const auto root_x = static_cast<std::int16_t>(d[2] >> 16);
    const auto root_y = static_cast<std::int16_t>(d[2] & 0xffff);
    x11::Reply<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, s_.screen->root, s_.window, root_x, root_y), nullptr));
    // If the translation fails, the previous position stays in use.
    if (at) {
      s_.drag.position = DevicePoint{static_cast<double>(at->dst_x), static_cast<double>(at->dst_y)};
    }
    bool accept = false;
    // A drag without a uri-list never reaches the handler, but the source still gets a refusing
    // status, since it waits for an answer.
    if (s_.drag.offers_uris) {
      // XdndEnter carries no position, so FileDragEntered goes out with the first XdndPosition and
      // later ones become FileDragMoved.
      const EventStatus status = s_.drag.entered ? deliver(window_event::FileDragMoved{s_.drag.position})
                                                 : deliver(window_event::FileDragEntered{s_.drag.position});
      s_.drag.entered = true;
      accept = status == EventStatus::AcceptDrop;
    }
    // Kept for XdndDrop, which is judged by this last answer without asking the handler again.
    s_.drag.accepted = accept;
    // Bit 1: keep sending positions, the answer may change across the window.
    send_to_source(x_.atom("XdndStatus"), (accept ? 1u : 0u) | 2u, 0, 0,
                   accept ? copy : xcb_atom_t{XCB_ATOM_NONE});
  } else if (e.type == x_.atom("XdndLeave")) {
    // FileDragLeft is sent only to a handler that was told of the entry, so the two stay paired.
    if (d[0] == s_.drag.source && s_.drag.entered) {
      deliver(window_event::FileDragLeft{});
    }
    reset_drag();
  } else if (e.type == x_.atom("XdndDrop")) {
    if (d[0] != s_.drag.source || s_.drag.source == XCB_WINDOW_NONE) {
      return;
    }
    // A refused drop still needs XdndFinished, or the source would go on waiting; for the handler
    // it ends like a drag that left.
    if (!s_.drag.accepted) {
      send_to_source(x_.atom("XdndFinished"), 0, XCB_ATOM_NONE, 0, 0);
      if (s_.drag.entered) {
        deliver(window_event::FileDragLeft{});
      }
      reset_drag();
      return;
    }
    // The data comes later as a SelectionNotify, perhaps in another pump, so the drag state must
    // survive until then. Sources of version 1 and up give the drop's timestamp in d[2]; version 0
    // has none.
    s_.drag.awaiting_data = true;
    xcb_convert_selection(c_, s_.window, x_.atom("XdndSelection"), x_.atom("text/uri-list"),
                          x_.atom("ONDREL_DROP"), s_.drag.version >= 1 ? d[2] : XCB_CURRENT_TIME);
  }
}

void Dispatcher::selection_notify(const xcb_selection_notify_event_t& e) {
  // Lets through only the answer to the conversion asked for at the drop; a stray or repeated
  // notification finds awaiting_data false.
  if (e.requestor != s_.window || e.selection != x_.atom("XdndSelection") || !s_.drag.awaiting_data) {
    return;
  }
  std::vector<std::string> paths;
  // No property means the source could not convert. The path list stays empty, yet the source
  // still gets its XdndFinished and the handler a FilesDropped, which Translator::translate turns
  // into nothing.
  if (e.property != XCB_ATOM_NONE) {
    x11::Reply<xcb_get_property_reply_t> data(xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, s_.window, e.property, XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_DROP_WORDS),
        nullptr));
    // A uri-list is made of bytes. Another format, such as the 32-bit INCR announcement of a
    // piecewise transfer, gives no paths.
    if (data && data->format == 8) {
      const std::string_view list(static_cast<const char*>(xcb_get_property_value(data.get())),
                                  static_cast<std::size_t>(xcb_get_property_value_length(data.get())));
      paths = paths_of_uri_list(list, s_.host_name);
    }
  }
  const bool any = !paths.empty();
  // Copied out because reset_drag clears it before the handler is called.
  const DevicePoint at = s_.drag.position;
  send_to_source(x_.atom("XdndFinished"), any ? 1u : 0u,
                 any ? x_.atom("XdndActionCopy") : xcb_atom_t{XCB_ATOM_NONE}, 0, 0);
  reset_drag();
  deliver(window_event::FilesDropped{at, std::move(paths)});
}

// Owns the event for the length of the call; the casts below are views into its memory. Calls
// itself when a key release has pulled the next event off the queue.
void Dispatcher::dispatch(x11::Event event) {
  const xcb_generic_event_t& g = *event;
  switch (x11::event_type(g)) {
    case 0: {
      const auto& e = reinterpret_cast<const xcb_generic_error_t&>(g);
      // A window destroyed with the host's window makes every later request on it fail.
      if (s_.errors_reported < 3) {
        ++s_.errors_reported;
        s_.diagnose("X error " + std::to_string(e.error_code) + " (request " + std::to_string(e.major_code) + "." +
                    std::to_string(e.minor_code) + ")");
      }
      break;
    }
    case XCB_MOTION_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(g);
      deliver(window_event::PointerMoved{
          DevicePoint{static_cast<double>(e.event_x), static_cast<double>(e.event_y)}, modifiers_of(e.state)});
      break;
    }
    case XCB_BUTTON_PRESS: {
      const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(g);
      const Modifiers mods = modifiers_of(e.state);
      // Core X reports wheel steps as presses of buttons 4 to 7. Each becomes one whole line,
      // marked as not precise.
      switch (e.detail) {
        case 4:
          deliver(window_event::Wheel{0.0, 1.0, false, mods});
          break;
        case 5:
          deliver(window_event::Wheel{0.0, -1.0, false, mods});
          break;
        case 6:
          deliver(window_event::Wheel{1.0, 0.0, false, mods});
          break;
        case 7:
          deliver(window_event::Wheel{-1.0, 0.0, false, mods});
          break;
        default:
          deliver(window_event::ButtonPressed{e.detail, mods});
      }
      break;
    }
    case XCB_BUTTON_RELEASE: {
      const auto& e = reinterpret_cast<const xcb_button_release_event_t&>(g);
      // The press of a wheel button was sent as Wheel, so its release is swallowed; a
      // ButtonReleased would have no matching press.
      if (e.detail < 4 || e.detail > 7) {
        deliver(window_event::ButtonReleased{e.detail, modifiers_of(e.state)});
      }
      break;
    }
    case XCB_KEY_PRESS:
      key(reinterpret_cast<const xcb_key_press_event_t&>(g), true);
      break;
    case XCB_KEY_RELEASE: {
      const auto& e = reinterpret_cast<const xcb_key_release_event_t&>(g);
      // Auto-repeat arrives as a release and a press with the same time: only the press counts.
      x11::Event next = x_.poll();
      if (next && x11::event_type(*next) == XCB_KEY_PRESS) {
        const auto& p = reinterpret_cast<const xcb_key_press_event_t&>(*next);
        // The release is dropped and the press delivered, so a held key reads as repeated downs
        // without an up between them.
        if (p.detail == e.detail && p.time == e.time) {
          dispatch(std::move(next));
          break;
        }
      }
      key(e, false);
      // The event read ahead is already off the queue and would be lost if not dispatched here,
      // after the release to keep the order.
      if (next) {
        dispatch(std::move(next));
      }
      break;
    }
    case XCB_ENTER_NOTIFY:
      deliver(window_event::PointerEntered{});
      break;
    case XCB_LEAVE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_leave_notify_event_t&>(g);
      // Inferior means that the pointer went into a child window and is still within ours.
      if (e.detail != XCB_NOTIFY_DETAIL_INFERIOR) {
        deliver(window_event::PointerLeft{});
      }
      break;
    }
    case XCB_FOCUS_IN:
      deliver(window_event::FocusGained{});
      break;
    case XCB_FOCUS_OUT: {
      const auto& e = reinterpret_cast<const xcb_focus_out_event_t&>(g);
      if (e.detail != XCB_NOTIFY_DETAIL_POINTER && e.detail != XCB_NOTIFY_DETAIL_INFERIOR) {
        deliver(window_event::FocusLost{});
      }
      break;
    }
    case XCB_EXPOSE: {
      const auto& e = reinterpret_cast<const xcb_expose_event_t&>(g);
      // Exposures come in runs whose count falls to 0, such as 2, 1, 0. Acting on the last gives
      // one redraw per run, done by pump once the queue is empty.
      if (e.count == 0 && s_.handler) {
        s_.handler->damage(shell_);
        s_.redraw = true;
      }
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(g);
      // A window that merely moved sends this event too; comparing sizes keeps it from the
      // handler. The new size is stored before resized is called.
      if (e.window == s_.window && (e.width != s_.info.width || e.height != s_.info.height)) {
        s_.info.width = e.width;
        s_.info.height = e.height;
        if (s_.handler) {
          s_.handler->resized(shell_, s_.info);
        }
      }
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(g);
      if (e.window == s_.window) {
        // Only a flag: the loop in pump stops on it and does the closing.
        s_.window_alive = false;
      }
      break;
    }
    case XCB_MAPPING_NOTIFY:
      if (s_.keysyms != nullptr) {
        xcb_refresh_keyboard_mapping(s_.keysyms, reinterpret_cast<xcb_mapping_notify_event_t*>(event.get()));
      }
      break;
    case XCB_CLIENT_MESSAGE:
      client_message(reinterpret_cast<const xcb_client_message_event_t&>(g));
      break;
    case XCB_SELECTION_NOTIFY:
      selection_notify(reinterpret_cast<const xcb_selection_notify_event_t&>(g));
      break;
    default:
      break;
  }
}

}  // namespace

void Shell::pump(bool read_connection) {
  if (!impl_->open) {
    return;
  }
  Impl& s = *impl_;
  if (s.timer_fd >= 0) {
    std::uint64_t expirations = 0;
    // Reading the descriptor makes it unreadable again, so a host watching it is not woken at
    // once. The count is not used, as on_timer is paced by last_timer.
    while (read(s.timer_fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
  }
  // Reading cannot raise SIGPIPE: an idle pump (nothing arrived, nothing to show) writes
  // nothing and needs no guard. Requests made on the way guard themselves.
  std::optional<x11::SigpipeGuard> guard;
  Dispatcher dispatcher(*this, s);
  // From here on the name read hides the POSIX function used above.
  const bool read = read_connection || Clock::now() - s.last_read >= UNWATCHED_READ_PERIOD;
  if (read) {
    s.last_read = Clock::now();
  }
  // Tested before every event, since handling the last one may have ended the window.
  while (s.open && s.window_alive) {
    x11::Event event = s.conn->poll(read);
    if (!event) {
      break;
    }
    if (!guard) {
      guard.emplace();
    }
    dispatcher.dispatch(std::move(event));
  }
  if (!s.conn->is_alive() || !s.window_alive) {
    if (!guard) {
      guard.emplace();
    }
    // A server shutting down destroys every window before it closes the connections: ask the
    // server once more to tell that from a host that destroyed its own window.
    s.connection_lost = !s.conn->is_alive() || !s.conn->sync();
    stop();
    return;
  }
  const auto now = Clock::now();
  // Setting last_timer to now skips missed periods: after a gap of 50 ms the handler gets one
  // call, not three.
  if (now - s.last_timer >= TIMER_PERIOD && s.handler) {
    s.last_timer = now;
    s.handler->on_timer(*this);
  }
  if (s.redraw && s.visible && s.handler) {
    // Cleared before drawing, so that a redraw asked for during draw is kept for the next pump.
    s.redraw = false;
    const Status drawn = s.handler->draw(*this);
    if (!drawn) {
      // A failed draw is tried again by the next pump; an unchanged message is not printed again.
      s.redraw = true;
      if (drawn.error() != s.last_draw_error) {
        s.last_draw_error = drawn.error();
        s.diagnose("could not draw the editor: " + drawn.error());
      }
    }
  }
  if (guard) {
    // The answers to what arrived (drop status, selection requests).
    s.conn->flush();
  }
  // The connection may also have died during the timer, the drawing or the flush.
  if (!s.conn->is_alive()) {
    s.connection_lost = true;
    stop();
  }
}

}  // namespace ondrel::native
