#pragma once
// Small text helpers shared by every parser of outside input (parameter text, presets,
// libraries, state chunks, key names): UTF-8 decoding without trusting the bytes, ASCII
// case folding for labels and names, and Unicode white-space trimming.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// One decoded character: the code point, or none when the bytes at that position are not a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF included);
// `length` is how many bytes to step over (1 for an ill-formed byte).
struct Utf8Char {
  std::optional<char32_t> code;
  std::size_t length = 1;
};
Utf8Char decode_utf8(std::string_view text, std::size_t pos) noexcept;
bool is_valid_utf8(std::string_view text) noexcept;
// Appends the UTF-8 bytes of `code`; a value that is no Unicode scalar value (a surrogate or
// above U+10FFFF) is written as U+FFFD, so the output always decodes.
void append_utf8(std::string& out, char32_t code);

// Whether two texts are equal when ASCII letters are compared without case (other bytes
// exactly).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// Unicode white space (the White_Space property).
bool is_unicode_space(char32_t c) noexcept;
// `text` without leading Unicode white space (invalid UTF-8 is never white space).
std::string_view trim_leading_space(std::string_view text) noexcept;
// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text) noexcept;

}  // namespace ondrel
