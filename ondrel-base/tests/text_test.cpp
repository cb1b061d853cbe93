#include <gtest/gtest.h>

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
    EXPECT_EQ(is_valid_utf8(c.bytes), c.code.has_value());
  }
}

TEST(Text, TrimsUnicodeSpaceOnly) {
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 a b\t\xC2\xA0"), "a b");
  EXPECT_EQ(trim_unicode_space("\xC2 a"), "\xC2 a");  // a broken sequence is not space
  EXPECT_EQ(trim_unicode_space("   "), "");
  EXPECT_EQ(trim_leading_space("  x  "), "x  ");
}

TEST(Text, AsciiCaseOnly) {
  EXPECT_TRUE(equal_ignoring_ascii_case("StErEo", "stereo"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
  EXPECT_FALSE(equal_ignoring_ascii_case("mono", "mon"));
}

}  // namespace
}  // namespace ondrel
