#pragma once
// What the window shell reports (`WindowEvent`: pointer positions in device pixels from the
// window's top-left corner, X button numbers, key names) and its translation into the
// editor's raw input events (logical faceplate units).
//
// Main thread only; pure apart from the translator's remembered pointer position.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ondrel/core/input.hpp"

namespace ondrel::native {

// A position in device pixels from the window's top-left corner.
struct DevicePoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const DevicePoint&) const = default;
};

namespace window_event {
struct PointerMoved {
  DevicePoint position;
  Modifiers modifiers;
};
// `button` is the X button number: 1 left, 2 middle, 3 right, 8 back, 9 forward, ...
struct ButtonPressed {
  std::uint8_t button = 1;
  Modifiers modifiers;
};
struct ButtonReleased {
  std::uint8_t button = 1;
  Modifiers modifiers;
};
// Positive dy scrolls up, positive dx left; `precise` deltas are in device pixels, others in
// lines (notches).
struct Wheel {
  double dx = 0.0;
  double dy = 0.0;
  bool precise = false;
  Modifiers modifiers;
};
struct PointerEntered {};
struct PointerLeft {};
// A drag that offers files, over the window.
struct FileDragEntered {
  DevicePoint position;
};
struct FileDragMoved {
  DevicePoint position;
};
struct FileDragLeft {};
struct FilesDropped {
  DevicePoint position;
  std::vector<std::string> paths;
};
// `name` is the key's standard name ("Enter", "ArrowUp", "Shift") or, for a character key,
// its text ("a", "A", "é"); empty for a key without either.
struct Key {
  std::string name;
  Modifiers modifiers;
  bool down = true;  // press or auto-repeat; false for a release
};
struct FocusGained {};
struct FocusLost {};
}  // namespace window_event

using WindowEvent =
    std::variant<window_event::PointerMoved, window_event::ButtonPressed, window_event::ButtonReleased,
                 window_event::Wheel, window_event::PointerEntered, window_event::PointerLeft,
                 window_event::FileDragEntered, window_event::FileDragMoved, window_event::FileDragLeft,
                 window_event::FilesDropped, window_event::Key, window_event::FocusGained,
                 window_event::FocusLost>;

// One per window. Holds the physical scale (zoom x backing scale), the backing scale and the
// last pointer position in editor units, (-1, -1) until the pointer moves after a scale change.
class Translator {
 public:
  void set_scale(double physical_scale, double backing_scale) noexcept;
  double physical_scale() const noexcept { return physical_scale_; }
  double backing_scale() const noexcept { return backing_scale_; }
  Point last_position() const noexcept { return last_; }

  // The editor event of a window event, or none for events the editor does not take
  // (pointer entered, drags in progress, focus gained, modifier keys, drops without files).
  std::optional<RawKind> translate(const WindowEvent& event);

 private:
  Point to_editor(DevicePoint p) const noexcept;

  double physical_scale_ = 1.0;
  double backing_scale_ = 1.0;
  Point last_{-1.0f, -1.0f};
};

// The editor's button for an X button number: 1 left, 3 right, 2 middle, any other Other.
MouseButton button_of(std::uint8_t x_button) noexcept;

// The four editor modifiers of an X key or button state: Shift, Mod1 (Alt) as option,
// Control, Mod4 (Super) as command. Lock, NumLock and the others are dropped.
Modifiers modifiers_of(std::uint16_t x_state) noexcept;

// The key name of an X keysym (see window_event::Key): named keys by their standard names,
// modifier keys by theirs, Latin-1 and Unicode keysyms (and keypad digits) as their text;
// empty for anything else.
std::string key_name(std::uint32_t keysym);

// The local paths of a text/uri-list (RFC 2483): one URI per line, '#' lines are comments;
// only file: URIs whose host is empty, "localhost" or `host_name` give a path, percent-decoded.
// A path that decodes to an embedded NUL is dropped.
std::vector<std::string> paths_of_uri_list(std::string_view list, std::string_view host_name);

}  // namespace ondrel::native
