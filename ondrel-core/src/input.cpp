/*
 * Translates a key's name into a Key by trying the fixed names, then the modifiers, then a single
 * character. Modifiers give no key at all, while other unknown names still give Other, so callers
 * can tell the two apart.
 */
#include "ondrel/core/input.hpp"

#include "ondrel/base/text.hpp"

#include <array>
#include <utility>

namespace ondrel {

namespace {

// The single code point of `text` when it is exactly one well-formed UTF-8 sequence.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const Utf8Char c = decode_utf8(text, 0);
  // The sequence must fill the whole text: "é" in two bytes passes, while "ab" decodes one byte of
  // two and is refused.
  if (!c.code || c.length != text.size()) {
    return std::nullopt;
  }
  return c.code;
}

}  // namespace

std::optional<Key> Key::from_name(std::string_view name) {
  using C = Code;
  static constexpr std::array<std::pair<std::string_view, C>, 13> NAMED{{
      {"Enter", C::Enter},
      {"Escape", C::Escape},
      {"Backspace", C::Backspace},
      {"Delete", C::Delete},
      {"Tab", C::Tab},
      {"ArrowUp", C::ArrowUp},
      {"ArrowDown", C::ArrowDown},
      {"ArrowLeft", C::ArrowLeft},
      {"ArrowRight", C::ArrowRight},
      {"Home", C::Home},
      {"End", C::End},
      {"PageUp", C::PageUp},
      {"PageDown", C::PageDown},
  }};
  static constexpr std::array<std::string_view, 7> MODIFIERS{"Fn",      "Alt",      "Meta",    "Shift",
                                                             "Control", "AltGraph", "CapsLock"};
  for (const auto& [text, code] : NAMED) {
    if (name == text) {
      return Key::of(code);
    }
  }
  for (std::string_view text : MODIFIERS) {
    if (name == text) {
      return std::nullopt;
    }
  }
  // Comes after the tables, so "a" becomes a character, while "F5" has two code points and ends as
  // Other.
  if (const auto c = single_code_point(name)) {
    return Key::character(*c);
  }
  return Key::of(C::Other);
}

}  // namespace ondrel
