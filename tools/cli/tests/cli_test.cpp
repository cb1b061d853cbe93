#include "prismel/tools/cli.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace prismel::tools {
namespace {

TEST(Printable, EscapesWhatATerminalWouldObey) {
  struct Case {
    std::string_view in, out, what;
  };
  const Case cases[] = {
      {"Warm Pad #2", "Warm Pad #2", "plain text unchanged"},
      {"Gr\xc3\xbc\xc3\x9f \xe2\x80\x9cx\xe2\x80\x9d", "Gr\xc3\xbc\xc3\x9f \xe2\x80\x9cx\xe2\x80\x9d",
       "UTF-8 kept"},
      {"a\\b", "a\\b", "a backslash stays as the name has it"},
      {"\x1b[31mred", "\\x1b[31mred", "escape sequence disarmed"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd", "line controls named"},
      {std::string_view("nul\0x", 5), "nul\\x00x", "NUL"},
      {"del\x7f", "del\\x7f", "DEL"},
      {"c1\xc2\x9b"
       "2J",
       "c1\\u009b2J", "a C1 control (CSI) in UTF-8"},
      {"bad\xff\xc3", "bad\\xff\\xc3", "bytes that are not UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable(c.in), c.out) << c.what;
  }
}

TEST(GuardedMain, AnEscapedExceptionBecomesAStatus) {
  EXPECT_EQ(guarded_main("tool", 1, [] { return 0; }), 0);
  EXPECT_EQ(guarded_main("tool", 1, [] { return 3; }), 3);
  EXPECT_EQ(guarded_main("tool", 1, []() -> int { throw std::runtime_error("disk \x1b[2J"); }), 1);
  EXPECT_EQ(guarded_main("tool", 2, []() -> int { throw std::bad_alloc(); }), 2);
  EXPECT_EQ(guarded_main("tool", 1, []() -> int { throw 42; }), 1);
}

}  // namespace
}  // namespace prismel::tools
