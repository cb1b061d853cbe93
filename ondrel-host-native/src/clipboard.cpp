/*
 * Fetches clipboard text over X: asks the selection's owner to store it as UTF-8 in a property on
 * the shell's window, waits for the notice that it is there, then reads that property back. The
 * connection is held weakly and locked for the length of one call, so a clipboard that outlives it
 * yields nothing. Refusal, timeout, another format and empty text all come back as no value.
 */
#include "ondrel/native/clipboard.hpp"

#include "ondrel/base/text.hpp"
#include "shell_impl.hpp"

namespace ondrel::native {

namespace {
// Longest text read, in 32-bit units of the property (16 MB).
constexpr std::uint32_t MAX_TEXT_WORDS = 1u << 22;
}  // namespace

struct SystemClipboard::Impl {
  std::weak_ptr<x11::Connection> conn;
  xcb_window_t window = XCB_WINDOW_NONE;
};

SystemClipboard::SystemClipboard(Shell& shell) : impl_(std::make_unique<Impl>()) {
  impl_->conn = shell.impl().conn;
  impl_->window = shell.impl().window;
}

SystemClipboard::~SystemClipboard() = default;

std::optional<std::string> SystemClipboard::text() {
  const std::shared_ptr<x11::Connection> x = impl_->conn.lock();
  if (!x || !x->is_alive()) {
    return std::nullopt;
  }
  x11::SigpipeGuard guard;
  xcb_connection_t* c = x->get();
  const xcb_atom_t clipboard = x->atom("CLIPBOARD");
  const xcb_atom_t utf8 = x->atom("UTF8_STRING");
  const xcb_atom_t property = x->atom("ONDREL_CLIPBOARD");
  const xcb_window_t window = impl_->window;
  xcb_convert_selection(c, window, clipboard, utf8, property, XCB_CURRENT_TIME);
  const x11::Event answer = x->wait_for(
      [&](const xcb_generic_event_t& e) {
        // Other events can arrive while waiting, so the answer is recognised by both its requestor
        // and its selection.
        if (x11::event_type(e) != XCB_SELECTION_NOTIFY) {
          return false;
        }
        const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(e);
        return n.requestor == window && n.selection == clipboard;
      },
      CLIPBOARD_WAIT_MS);
  if (!answer) {
    return std::nullopt;
  }
  const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(*answer);
  if (n.property == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  // The 1 asks the server to delete the property once it is read to the end. Text beyond 4,194,304
  // words of 4 bytes leaves bytes_after above zero and is refused, not cut short.
  x11::Reply<xcb_get_property_reply_t> data(xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, n.property, XCB_GET_PROPERTY_TYPE_ANY, 0, MAX_TEXT_WORDS), nullptr));
  if (!data || data->type != utf8 || data->format != 8 || data->bytes_after != 0) {
    return std::nullopt;
  }
  std::string text(static_cast<const char*>(xcb_get_property_value(data.get())),
                   static_cast<std::size_t>(xcb_get_property_value_length(data.get())));
  if (text.empty() || !is_valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace ondrel::native
