#pragma once
// UTF-8 checks for text that crosses the CLAP boundary: host-typed parameter text and the
// string pairs of a state chunk.

#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel::clap {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// `bytes` with every ill-formed sequence (each maximal subpart of one) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The longest prefix of at most `limit` bytes that does not end inside a character.
std::size_t utf8_cut(std::string_view text, std::size_t limit) noexcept;

}  // namespace ondrel::clap
