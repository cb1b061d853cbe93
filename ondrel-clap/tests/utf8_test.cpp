/*
 * Checks UTF-8 validation, lossy repair and length-limited cutting against fixed tables of byte
 * strings.
 */
#include "ondrel/clap/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ondrel::clap {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ValidityAndLossyConversion) {
  // The number of replacements matters. E2 82 is a good start cut short and gives one, but E0 80
  // 80 gives three, because 80 may not follow E0 and each byte then fails alone. The literal
  // "a\x80" is split from "b" because b would be read as another hex digit.
  const struct {
    const char* label;
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"empty", "", true, ""},
      {"ascii", "Mix 50", true, "Mix 50"},
      {"two-byte", "caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"four-byte", "\xF0\x9F\x8E\xB9", true, "\xF0\x9F\x8E\xB9"},
      {"stray continuation",
       "a\x80"
       "b",
       false, "a" + R + "b"},
      {"invalid lead", "\xFF", false, R},
      {"overlong slash", "\xC0\xAF", false, R + R},
      {"overlong three-byte", "\xE0\x80\x80", false, R + R + R},
      {"surrogate", "\xED\xA0\x80", false, R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"truncated three-byte", "\xE2\x82", false, R},
      {"truncated four-byte then text",
       "\xF0\x9F\x8E"
       "x",
       false, R + "x"},
      {"NUL is a character", std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.label;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.label;
  }
}

TEST(Utf8, CutsNeverSplitACharacter) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x8E\xB9z";  // a, e-acute, a four-byte emoji, z
  // Characters start at bytes 0, 1, 3 and 7. A limit of 6 falls inside the emoji and backs up to
  // 3.
  const struct {
    std::size_t limit, cut;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {6, 3}, {7, 7}, {8, 8}, {100, 8}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_cut(text, c.limit), c.cut) << c.limit;
  }
}

}  // namespace
}  // namespace ondrel::clap
