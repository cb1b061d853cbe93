#include "ondrel/core/input.hpp"

#include <array>
#include <utility>

namespace ondrel {

namespace {

// The single code point of `text` when it is exactly one well-formed UTF-8 sequence.
std::optional<char32_t> single_code_point(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (text.size() != length) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      return std::nullopt;
    }
    value = (value << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values beyond Unicode are not characters.
  constexpr std::array<char32_t, 5> kMinimum{0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinimum[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<Key> Key::from_name(std::string_view name) {
  using C = Code;
  static constexpr std::array<std::pair<std::string_view, C>, 13> kNamed{{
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
  static constexpr std::array<std::string_view, 7> kModifiers{"Fn",      "Alt",     "Meta",    "Shift",
                                                              "Control", "AltGraph", "CapsLock"};
  for (const auto& [text, code] : kNamed) {
    if (name == text) {
      return Key::of(code);
    }
  }
  for (std::string_view text : kModifiers) {
    if (name == text) {
      return std::nullopt;
    }
  }
  if (const auto c = single_code_point(name)) {
    return Key::character(*c);
  }
  return Key::of(C::Other);
}

}  // namespace ondrel
