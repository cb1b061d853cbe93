#pragma once
// Raw input events: what the native window makes of platform pointer, keyboard and
// drag-and-drop events, in logical faceplate coordinates, before gesture recognition.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ondrel/core/geom.hpp"

namespace ondrel {

// Modifier keys held during an event; other platform modifiers (caps lock, fn) are dropped.
struct Modifiers {
  bool shift = false;
  bool alt = false;  // option
  bool control = false;
  bool meta = false;  // command

  constexpr bool operator==(const Modifiers&) const = default;
};

struct MouseButton {
  enum class Kind : std::uint8_t { Left, Right, Middle, Other };
  Kind kind = Kind::Left;
  std::uint8_t number = 0;  // the platform's number, for Other only (back 3, forward 4)

  static constexpr MouseButton left() noexcept { return {Kind::Left, 0}; }
  static constexpr MouseButton right() noexcept { return {Kind::Right, 0}; }
  static constexpr MouseButton middle() noexcept { return {Kind::Middle, 0}; }
  static constexpr MouseButton other(std::uint8_t number) noexcept { return {Kind::Other, number}; }

  constexpr bool is_left() const noexcept { return kind == Kind::Left; }
  // The number only tells "other" buttons apart.
  constexpr bool operator==(const MouseButton& o) const noexcept {
    return kind == o.kind && (kind != Kind::Other || number == o.number);
  }
};

// A key, by meaning rather than by platform code.
struct Key {
  enum class Code : std::uint8_t {
    Char,
    Enter,
    Escape,
    Backspace,
    Delete,
    Tab,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Home,
    End,
    PageUp,
    PageDown,
    Other,
  };
  Code code = Code::Other;
  char32_t ch = 0;  // for Char only

  static constexpr Key character(char32_t c) noexcept { return Key{Code::Char, c}; }
  static constexpr Key of(Code code) noexcept { return Key{code, 0}; }

  // The key a platform key name stands for: a named key, a single character (one code point,
  // any length in UTF-8), none for a pure modifier key (the window drops those events), or
  // Other for anything else, including the empty name.
  static std::optional<Key> from_name(std::string_view name);

  constexpr bool operator==(const Key&) const = default;
};

// Dropped data: file system paths (what the native window produces) or numeric codes.
struct DropPayload {
  std::variant<std::vector<std::string>, std::vector<std::uint32_t>> items;

  bool operator==(const DropPayload&) const = default;
};

namespace raw {
struct Drop {
  DropPayload payload;
  Point position;
  bool operator==(const Drop&) const = default;
};
struct Press {
  Modifiers modifiers;
  Point position;
  MouseButton button;
  bool operator==(const Press&) const = default;
};
struct Release {
  Modifiers modifiers;
  Point position;
  MouseButton button;
  bool operator==(const Release&) const = default;
};
struct Move {
  Modifiers modifiers;
  Point position;
  bool operator==(const Move&) const = default;
};
// The pointer left the editor.
struct Leave {
  bool operator==(const Leave&) const = default;
};
// delta in lines (notches); pixel deltas arrive converted at 16 pixels per line at scale 1.
struct Wheel {
  Modifiers modifiers;
  Point position;
  Point delta;
  bool operator==(const Wheel&) const = default;
};
struct Key {
  ondrel::Key key;
  Modifiers modifiers;
  bool down = true;  // press or auto-repeat; false for a release
  bool operator==(const Key&) const = default;
};
// The editor lost keyboard focus.
struct Blur {
  bool operator==(const Blur&) const = default;
};
struct Ignored {
  bool operator==(const Ignored&) const = default;
};
}  // namespace raw

using RawKind = std::variant<raw::Drop, raw::Press, raw::Release, raw::Move, raw::Leave, raw::Wheel, raw::Key,
                             raw::Blur, raw::Ignored>;

// One raw event with its time in milliseconds from a monotonic clock.
struct RawEvent {
  RawKind kind;
  double time_ms = 0.0;
};

}  // namespace ondrel
