/*
 * Tests the command-line helpers, largely through tables of cases that pair an input with the
 * result expected. Exceptions and problems are raised on purpose inside small lambdas, to show
 * that they end as a status and a message. The tests of paths work on real files and links in a
 * temporary home.
 */
#include "prismel/tools/cli.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ondrel/testing/temp_home.hpp"

namespace prismel::tools {
namespace {

TEST(Printable, EscapesWhatATerminalWouldObey) {
  struct Case {
    std::string_view in, out, what;
  };
  // The NUL case passes its length, because a view made from the bare literal would stop at the
  // zero. The C1 literal is split in two, as "\x9b2" would read the 2 as one more hex digit. In
  // the last case 0xff can never start a UTF-8 sequence, and 0xc3 starts one that is cut off.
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
  // The body's own result passes through, 0 or not; the status argument counts only when an
  // exception escapes.
  EXPECT_EQ(guarded_main("tool", 1, [] { return 0; }), 0);
  EXPECT_EQ(guarded_main("tool", 1, [] { return 3; }), 3);
  // The lambdas that only throw spell out `int`, since their deduced result would be void and
  // `guarded_main` could not return it.
  EXPECT_EQ(guarded_main("tool", 1, []() -> int { throw std::runtime_error("disk \x1b[2J"); }), 1);
  EXPECT_EQ(guarded_main("tool", 2, []() -> int { throw std::bad_alloc(); }), 2);
  // An int is no `std::exception`, so this reaches the catch-all branch.
  EXPECT_EQ(guarded_main("tool", 1, []() -> int { throw 42; }), 1);
}

TEST(ParseNumber, TakesOnlyAWholeFiniteNumber) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  // "1.5x" fails because reading stops at the x, " " because no number is found, and "1e999"
  // because it overflows to infinity.
  const Case cases[] = {
      {"1.25", 1.25},        {"-3", -3.0},           {"2e3", 2000.0},
      {"", std::nullopt},    {"1.5x", std::nullopt}, {" ", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt},  {"1e999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
  }
  // The text is read to its end, not to a terminating zero beyond it.
  EXPECT_EQ(parse_number(std::string_view("12", 1)), 1.0);
}

TEST(SameFile, FollowsNamesAndLinksToOneRegularFile) {
  const ondrel::testing::TempHome dir;
  const std::filesystem::path file = dir.path() / "a.wav";
  const std::filesystem::path other = dir.path() / "b.wav";
  // The files must exist before they can be linked or compared. Their contents play no part, as
  // only the device and inode are looked at.
  std::ofstream(file) << "a";
  std::ofstream(other) << "b";
  std::filesystem::create_hard_link(file, dir.path() / "hard.wav");
  std::filesystem::create_symlink(file, dir.path() / "soft.wav");
  const auto same = [&](const std::filesystem::path& a, const std::filesystem::path& b) {
    return same_file(a.string(), b.string());
  };
  EXPECT_TRUE(same(file, file));
  EXPECT_TRUE(same(file, dir.path() / "." / "a.wav"));
  EXPECT_TRUE(same(file, dir.path() / "hard.wav"));
  EXPECT_TRUE(same(dir.path() / "soft.wav", file));
  EXPECT_FALSE(same(file, other));
  EXPECT_FALSE(same(file, dir.path() / "missing.wav"));
  // Even a path compared with itself is not the same file when nothing is there.
  EXPECT_FALSE(same(dir.path() / "missing.wav", dir.path() / "missing.wav"));
  EXPECT_FALSE(same(dir.path(), dir.path())) << "a folder is no file";
  EXPECT_FALSE(same("/dev/null", "/dev/null")) << "nor is a device";
}

TEST(DefaultPluginPath, PrefersTheInstalledPlugin) {
  // The expectations below rest on HOME pointing at this temporary folder, since
  // `default_plugin_path` looks there.
  const ondrel::testing::TempHome home;
  EXPECT_EQ(default_plugin_path("/build/prismel.clap"), "/build/prismel.clap");
  std::filesystem::create_directories(home.path() / ".clap");
  // An empty file is enough, because only its existence is checked.
  std::ofstream(home.path() / ".clap" / "prismel.clap") << "";
  EXPECT_EQ(default_plugin_path("/build/prismel.clap"), (home.path() / ".clap" / "prismel.clap").string());
  ::setenv("HOME", "", 1);
  EXPECT_EQ(default_plugin_path("/build/prismel.clap"), "/build/prismel.clap") << "an empty HOME is no home";
}

TEST(EachOption, SplitsOptionsWithTheirValuesFromPositionalArguments) {
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string_view> positional;
    std::vector<std::string> seen;  // "name=value" in order
    std::optional<std::string> problem;
  };
  // The first case shows that "-1" after an option is its value, not another option. In the second
  // a lone "-" is positional, and "--zoom" is taken as the value of "--at". In the last the walk
  // stops at "--stop", so neither "--at" nor "late" is reached.
  const Case cases[] = {
      {{"in", "--at", "2", "out", "--zoom", "-1"}, {"in", "out"}, {"--at=2", "--zoom=-1"}, std::nullopt},
      {{"-", "--at", "--zoom"}, {"-"}, {"--at=--zoom"}, std::nullopt},
      {{"in", "--at"}, {"in"}, {}, "missing value after --at"},
      {{"--stop", "x", "--at", "2", "late"}, {}, {"--stop=x"}, "stopped at x"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> positional;
    std::vector<std::string> seen;
    const auto problem = each_option(
        c.args, positional, [&](std::string_view name, std::string_view value) -> std::optional<std::string> {
          // Recorded before the decision to stop, so the option that ends the walk appears in
          // `seen` as well.
          seen.push_back(std::string(name) + "=" + std::string(value));
          if (name == "--stop") {
            return "stopped at " + std::string(value);
          }
          return std::nullopt;
        });
    EXPECT_EQ(positional, c.positional);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(RunWithOptions, HelpProblemsAndEscapesEachEndOneWay) {
  struct Options {
    std::string word;
  };
  // Stands for a parser that refuses its arguments; the escape character in its message must reach
  // `err` in printable form.
  const auto parse = [](std::span<const std::string_view> args, Options& o) -> std::optional<std::string> {
    if (args.empty()) {
      return "no word \x1b[2J";
    }
    o.word = args[0];
    return std::nullopt;
  };
  // The first word picks the way to end: an exception, a returned problem or plain success.
  const auto run = [](const Options& o, std::ostream& out) -> std::optional<std::string> {
    if (o.word == "throw") {
      throw std::runtime_error("disk full");
    }
    if (o.word == "fail") {
      return "could not " + o.word;
    }
    out << "did " << o.word;
    return std::nullopt;
  };
  struct Case {
    std::vector<std::string_view> args;
    int status;
    std::string_view out, err;
  };
  // Help wins wherever it stands: with "--help throw" the usage is printed and `run` is never
  // called, so nothing is thrown.
  const Case cases[] = {
      {{"go"}, 0, "did go", ""},
      {{"go", "-h"}, 0, "USAGE", ""},
      {{"--help", "throw"}, 0, "USAGE", ""},
      {{}, 1, "", "tool: no word \\x1b[2J\n"},
      {{"fail"}, 1, "", "tool: could not fail\n"},
      {{"throw"}, 1, "", "tool: disk full\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    // `Options` has to be named, as it appears in no parameter from which it could be deduced.
    EXPECT_EQ(run_with_options<Options>("tool", "USAGE", c.args, out, err, parse, run), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace prismel::tools
