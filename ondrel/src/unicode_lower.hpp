#pragma once
// Tables for full Unicode lower-casing (generated into unicode_lower_table.cpp).

#include <cstdint>
#include <span>

namespace ondrel::unicode {

struct CodePair {
  char32_t first;
  char32_t second;  // the lower-case code point, or the last code point of a range
};

struct FullLower {
  char32_t code;
  char32_t lower[3];
  std::uint8_t count;
};

extern const std::span<const CodePair> SIMPLE_LOWER;
extern const std::span<const CodePair> CASED;
extern const std::span<const CodePair> CASE_IGNORABLE;
extern const std::span<const FullLower> FULL_LOWER;

}  // namespace ondrel::unicode
