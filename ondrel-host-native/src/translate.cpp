/*
 * Turns X values into the editor's terms: keysyms become key names, state bits modifiers,
 * uri-lists local paths, and window events raw input events. The shell's dispatcher calls
 * modifiers_of, key_name and paths_of_uri_list while it builds a WindowEvent, and
 * Translator::translate maps such an event to a raw one or to none. Button and wheel events are
 * placed at the last pointer position the Translator stored, so moves must be translated in order
 * with them. Positions are divided by the physical scale, which must not be zero.
 */
#include "ondrel/native/translate.hpp"

#include <array>
#include <utility>

#include "ondrel/base/overloaded.hpp"
#include "ondrel/base/text.hpp"

namespace ondrel::native {

namespace {

// X key and button state bits.
constexpr std::uint16_t SHIFT_MASK = 1u << 0;
// Bit 1, between Shift and Control, is Lock. It is left out of the modifiers; Dispatcher::key
// reads it from the event itself.
constexpr std::uint16_t CONTROL_MASK = 1u << 2;
constexpr std::uint16_t MOD1_MASK = 1u << 3;
constexpr std::uint16_t MOD4_MASK = 1u << 6;

// Gives -1 for anything but a hex digit, which percent_decoded tests before combining two of them.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Percent-decoding; a '%' not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%41" gives 'A' (4 * 16 + 1 = 65), while a trailing
    // "%4" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_digit(s[i + 1]);
      const int lo = hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The loop's own step passes the '%'. Decoded bytes are not looked at again, so "%2541"
        // gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The local path of one URI, or none.
std::optional<std::string> path_of_uri(std::string_view uri, std::string_view host_name) {
  constexpr std::string_view SCHEME = "file:";
  if (uri.size() < SCHEME.size() || !equal_ignoring_ascii_case(uri.substr(0, SCHEME.size()), SCHEME)) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(SCHEME.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string host = percent_decoded(rest.substr(0, slash));
    // A path on another machine means nothing here, so the host must be empty, localhost or our
    // own name, the last compared with case.
    if (!host.empty() && !equal_ignoring_ascii_case(host, "localhost") && host != host_name) {
      return std::nullopt;
    }
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) {
    return std::nullopt;
  }
  // A query or fragment is not part of a file's path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Decoded after the cut, so an escaped '?' stays in the name: "/a%3Fb?x" gives "/a?b".
  std::string path = percent_decoded(rest);
  // "%00" decodes to a NUL, which would end the path early in system calls that take C strings.
  if (path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

void Translator::set_scale(double physical_scale, double backing_scale) noexcept {
  physical_scale_ = physical_scale;
  backing_scale_ = backing_scale;
  // The stored point was in units of the old scale. Until the next PointerMoved, presses and wheel
  // steps report (-1, -1), outside the window.
  last_ = Point{-1.0f, -1.0f};
}

Point Translator::to_editor(DevicePoint p) const noexcept {
  // Device pixels to editor units: x = 300 at a scale of 1.5 becomes 200.
  return Point{static_cast<float>(p.x / physical_scale_), static_cast<float>(p.y / physical_scale_)};
}

// Gives no value for events without a raw counterpart; the generic last lambda catches the types
// not named before it.
std::optional<RawKind> Translator::translate(const WindowEvent& event) {
  namespace we = window_event;
  return std::visit(Overloaded{
                        [&](const we::PointerMoved& e) -> std::optional<RawKind> {
                          last_ = to_editor(e.position);
                          return raw::Move{e.modifiers, last_};
                        },
                        [&](const we::ButtonPressed& e) -> std::optional<RawKind> {
                          return raw::Press{e.modifiers, last_, button_of(e.button)};
                        },
                        [&](const we::ButtonReleased& e) -> std::optional<RawKind> {
                          return raw::Release{e.modifiers, last_, button_of(e.button)};
                        },
                        [&](const we::Wheel& e) -> std::optional<RawKind> {
                          // Precise deltas are in pixels, 16 per line times the backing scale: a
                          // dy of 64 at scale 2 is 2 lines. Other deltas already count lines.
                          const double per_line = e.precise ? 16.0 * backing_scale_ : 1.0;
                          return raw::Wheel{
                              e.modifiers, last_,
                              Point{static_cast<float>(e.dx / per_line), static_cast<float>(e.dy / per_line)}};
                        },
                        [&](const we::PointerLeft&) -> std::optional<RawKind> { return raw::Leave{}; },
                        [&](const we::FilesDropped& e) -> std::optional<RawKind> {
                          if (e.paths.empty()) {
                            return std::nullopt;
                          }
                          // Uses the position in the event, because drag events do not update
                          // last_.
                          return raw::Drop{DropPayload{e.paths}, to_editor(e.position)};
                        },
                        [&](const we::Key& e) -> std::optional<RawKind> {
                          const std::optional<Key> key = Key::from_name(e.name);
                          // A name that Key does not know drops the event, press and release
                          // alike.
                          if (!key) {
                            return std::nullopt;
                          }
                          return raw::Key{*key, e.modifiers, e.down};
                        },
                        [&](const we::FocusLost&) -> std::optional<RawKind> { return raw::Blur{}; },
                        [&](const auto&) -> std::optional<RawKind> { return std::nullopt; },
                    },
                    event);
}

MouseButton button_of(std::uint8_t x_button) noexcept {
  switch (x_button) {
    case 1:
      return MouseButton::left();
    case 2:
      return MouseButton::middle();
    case 3:
      return MouseButton::right();
    default:
      // Further buttons keep their X number, so 8 becomes other(8).
      return MouseButton::other(x_button);
  }
}

Modifiers modifiers_of(std::uint16_t x_state) noexcept {
  // The order is Shift, Mod1, Control, Mod4, not that of the bits; a state of 0x05 is Shift and
  // Control.
  return Modifiers{(x_state & SHIFT_MASK) != 0, (x_state & MOD1_MASK) != 0, (x_state & CONTROL_MASK) != 0,
                   (x_state & MOD4_MASK) != 0};
}

// Looks in the table of named keys first, then tries to find a character and returns it as UTF-8.
// The result is empty if neither works. Left and right or main and keypad variants share a name,
// and so does 0xfe20, which X sends for Shift+Tab.
std::string key_name(std::uint32_t keysym) {
  // Named keys, keypad forms included.
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 44> NAMED{{
      {0xff0d, "Enter"},     {0xff8d, "Enter"},     {0xff1b, "Escape"},     {0xff08, "Backspace"},
      {0xffff, "Delete"},    {0xff9f, "Delete"},    {0xff09, "Tab"},        {0xfe20, "Tab"},
      {0xff52, "ArrowUp"},   {0xff97, "ArrowUp"},   {0xff54, "ArrowDown"},  {0xff99, "ArrowDown"},
      {0xff51, "ArrowLeft"}, {0xff96, "ArrowLeft"}, {0xff53, "ArrowRight"}, {0xff98, "ArrowRight"},
      {0xff50, "Home"},      {0xff95, "Home"},      {0xff57, "End"},        {0xff9c, "End"},
      {0xff55, "PageUp"},    {0xff9a, "PageUp"},    {0xff56, "PageDown"},   {0xff9b, "PageDown"},
      {0xffe1, "Shift"},     {0xffe2, "Shift"},     {0xffe3, "Control"},    {0xffe4, "Control"},
      {0xffe9, "Alt"},       {0xffea, "Alt"},       {0xffe7, "Meta"},       {0xffe8, "Meta"},
      {0xffeb, "Meta"},      {0xffec, "Meta"},      {0xffed, "Meta"},       {0xffee, "Meta"},
      {0xfe03, "AltGraph"},  {0xff7e, "AltGraph"},  {0xffe5, "CapsLock"},   {0xffe6, "CapsLock"},
      {0xff63, "Insert"},    {0xff9e, "Insert"},    {0xff7f, "NumLock"},    {0xff14, "ScrollLock"},
  }};
  for (const auto& [sym, name] : NAMED) {
    if (sym == keysym) {
      return std::string(name);
    }
  }
  char32_t code = 0;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) {
    code = keysym;  // Latin-1 keysyms are their code points
  } else if ((keysym & 0xff000000u) == 0x01000000u) {
    // The low 24 bits are the code point: 0x010020ac gives U+20AC.
    code = keysym & 0x00ffffffu;  // Unicode keysyms
  } else if (keysym >= 0xffb0 && keysym <= 0xffb9) {
    code = U'0' + (keysym - 0xffb0);  // keypad digits
  } else if (keysym == 0xffaa || keysym == 0xffab || keysym == 0xffad || keysym == 0xffae || keysym == 0xffaf ||
             keysym == 0xffac || keysym == 0xff80 || keysym == 0xffbd) {
    // keypad * + - . / , space =
    static constexpr std::array<std::pair<std::uint32_t, char32_t>, 8> KEYPAD{{
        {0xffaa, U'*'},
        {0xffab, U'+'},
        {0xffad, U'-'},
        {0xffae, U'.'},
        {0xffaf, U'/'},
        {0xffac, U','},
        {0xff80, U' '},
        {0xffbd, U'='},
    }};
    for (const auto& [sym, c] : KEYPAD) {
      if (sym == keysym) {
        code = c;
      }
    }
  }
  // Zero means that no branch matched, as for 0xffbe; surrogates and values past 0x10FFFF cannot
  // be written as UTF-8.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {};
  }
  std::string out;
  append_utf8(out, code);
  return out;
}

// Keeps the order of the list and any duplicates. Lines that give no local path are skipped, so a
// mixed list still yields its local files.
std::vector<std::string> paths_of_uri_list(std::string_view list, std::string_view host_name) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    // On a last line without '\n', end is npos and substr takes all that is left.
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    // Lines end in CRLF, so the '\r' is still there after the split; a closing NUL is stripped as
    // well, since path_of_uri would keep it in the path.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0')) {
      line.remove_suffix(1);
    }
    // A '#' at the start marks a comment in a uri-list.
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (auto path = path_of_uri(line, host_name)) {
      out.push_back(std::move(*path));
    }
  }
  return out;
}

}  // namespace ondrel::native
