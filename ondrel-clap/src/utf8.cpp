#include "ondrel/clap/utf8.hpp"

#include <cstdint>

#include "ondrel/base/text.hpp"

namespace ondrel::clap {

namespace {

// Length of the well-formed sequence at `at`, or 0 with `consumed` set to the length of the
// maximal subpart to replace (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t at, std::size_t& consumed) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(at);
  std::size_t length = 0;
  std::uint8_t lo = 0x80;  // allowed range of the second byte
  std::uint8_t hi = 0xBF;
  if (b0 < 0x80) {
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) {
      lo = 0xA0;  // no overlong forms
    }
    if (b0 == 0xED) {
      hi = 0x9F;  // no surrogates
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) {
      lo = 0x90;
    }
    if (b0 == 0xF4) {
      hi = 0x8F;  // nothing above U+10FFFF
    }
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k < length && at + k < s.size(); ++k) {
    const std::uint8_t b = byte(at + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) {
      break;
    }
  }
  if (k == length) {
    return length;
  }
  consumed = k;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept { return ondrel::is_valid_utf8(bytes); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t n = sequence_at(bytes, at, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      at += consumed;
    } else {
      out.append(bytes.substr(at, n));
      at += n;
    }
  }
  return out;
}

std::size_t utf8_cut(std::string_view text, std::size_t limit) noexcept {
  if (text.size() <= limit) {
    return text.size();
  }
  std::size_t cut = limit;
  // Step back over continuation bytes to the start of the character the limit falls in (a
  // character has at most three of them; more is ill-formed text, cut where it stands).
  while (cut > 0 && limit - cut < 3 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

}  // namespace ondrel::clap
