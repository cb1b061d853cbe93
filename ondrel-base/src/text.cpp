/*
 * Decodes and encodes UTF-8 and builds the text checks and trimming on top. Validation and both
 * trims step through the text with the decoder, whose length of at least 1 keeps forward loops
 * moving.
 */
#include "ondrel/base/text.hpp"

#include <algorithm>

namespace ondrel {

// `pos` must be less than text.size(), since the lead byte is read unchecked. For E2 82 AC the
// lead leaves 2, the next byte makes it 0x82 and the last 0x20AC, with length 3.
Utf8Char decode_utf8(std::string_view text, std::size_t pos) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    return {lead, 1};
  }
  std::size_t length = 0;
  char32_t code = 0;
  char32_t lowest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, lowest = 0x10000;
  } else {
    return {};
  }
  if (pos + length > text.size()) {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      return {};
    }
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  // `lowest` is the smallest code that needs this many bytes. C0 AF yields 0x2F, below 0x80, so it
  // is refused as overlong.
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {};
  }
  return {code, length};
}

void append_utf8(std::string& out, char32_t code) {
  constexpr char32_t REPLACEMENT = 0xFFFD;
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    code = REPLACEMENT;
  }
  // The lead byte carries the length mark and the top bits, and each later byte carries six more:
  // 0x7FF becomes DF BF.
  const auto put = [&](char32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) noexcept {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (!c.code) {
      return false;
    }
    pos += c.length;
  }
  return true;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // The size test must come first, because std::equal takes its length from `a` alone.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_unicode_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_leading_space(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.code || !is_unicode_space(*c.code)) {
      break;
    }
    i += c.length;
  }
  return text.substr(i);
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
  text = trim_leading_space(text);
  std::size_t end = text.size();
  while (end > 0) {
    // The last character starts at most 3 continuation bytes before the end.
    std::size_t start = end - 1;
    // Steps back over continuation bytes to a possible lead. In "a\xC2\xA0" start goes from 2 to
    // 1, where U+00A0 decodes with length 2 and end drops to 1.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Utf8Char c = decode_utf8(text, start);
    // The decoded character must finish exactly at `end`. In "a \x80" the space found at 1 ends at
    // 2, not 3, so the stray byte stops the trimming.
    if (!c.code || start + c.length != end || !is_unicode_space(*c.code)) {
      break;
    }
    end = start;
  }
  return text.substr(0, end);
}

}  // namespace ondrel
