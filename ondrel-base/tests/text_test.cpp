/*
 * Checks UTF-8 decoding and encoding, trimming and case-blind comparison against byte strings
 * written as escapes. The two UTF-8 tests run tables of cases, and the text tests check single
 * calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ondrel/base/text.hpp"

namespace ondrel {
namespace {

TEST(Utf8, DecodesWellFormedAndRefusesTheRest) {
  struct Case {
    std::string_view bytes;
    std::optional<char32_t> code;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x8E\xB9", U'\U0001F3B9', 4},
      {"\xC0\xAF", std::nullopt, 1},          // overlong
      {"\xED\xA0\x80", std::nullopt, 1},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 1},  // above U+10FFFF
      {"\xE2\x82", std::nullopt, 1},          // cut short
      {"\x80", std::nullopt, 1},              // lone continuation byte
      {"\xFF", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.code, c.code) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.bytes);
    // Each row is either one whole character or starts with an ill-formed sequence, so the full
    // text is valid exactly when its first character decodes.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.code.has_value());
  }
}

TEST(Utf8, EncodesEveryLengthAndReplacesNonScalars) {
  struct Case {
    char32_t code;
    std::string_view bytes;
  };
  // Neighbouring rows sit on both sides of a change in length: 0x7F takes one byte and 0x80 two.
  // NUL needs an explicit size, or the view would end before it.
  const Case cases[] = {
      {U'\0', std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},    // surrogate
      {0x110000, "\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    std::string out = "x";  // appended after what is there
    append_utf8(out, c.code);
    EXPECT_EQ(std::string_view(out).substr(1), c.bytes) << std::hex << static_cast<std::uint32_t>(c.code);
    EXPECT_EQ(out.front(), 'x');
  }
}

TEST(Text, TrimsUnicodeSpaceOnly) {
  // The ideographic space, no-break space and tab go from the ends, but the space between a and b
  // stays.
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  // C2 needs a continuation byte but a space follows, so decoding fails at position 0 and the
  // leading trim stops there.
  EXPECT_EQ(trim_unicode_space("\xC2 a"), "\xC2 a");  // a broken sequence is not space
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_leading_space("  x  "), "x  ");
}

TEST(Text, AsciiCaseOnly) {
  EXPECT_TRUE(equal_ignoring_ascii_case("StErEo", "stereo"));
  // The second bytes, 89 and A9, lie outside A to Z and are compared exactly.
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
  EXPECT_FALSE(equal_ignoring_ascii_case("mono", "mon"));
}

}  // namespace
}  // namespace ondrel
