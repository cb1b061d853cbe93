/*
 * Exercises preset text from both ends: parsing lines into a Preset, and capturing current values
 * against a parameter table, writing them out and reading them back. Two helpers unwrap the parse
 * result so that the tests can compare plain presets or error strings. The first half needs no
 * parameter table and also covers float formatting, line joining and the version rule. The second
 * half shares one small constant table, whose order and ids decide what is written and which value
 * lands in which slot.
 */
#include "ondrel/model/preset.hpp"

#include "ondrel/model/param.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ondrel {
namespace {

// A failed parse is recorded without stopping the test, and the empty Preset returned lets later
// comparisons run without touching a missing value.
Preset parsed(std::string_view text) {
  auto result = Preset::parse(text);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  return result.ok() ? *result : Preset{};
}

// An unexpected success is recorded and gives an empty string, so the caller's comparison with the
// expected message fails as well.
std::string parse_error(std::string_view text) {
  auto result = Preset::parse(text);
  EXPECT_FALSE(result.ok()) << "parsed: " << text;
  return result.ok() ? std::string() : result.error();
}

TEST(PresetParse, ReadsEveryKeyAndKeepsHashesInTextValues) {
  // Values are trimmed, and a hash starts a trailing comment only on the `p<id>` lines; in text
  // fields it belongs to the value. The product carries extra spaces to show the trimming.
  const Preset p = parsed(
      "# ondrel preset\n"
      "format = 1\n"
      "product =  Prismel \n"
      "version = 0.3.0\n"
      "name = Lead #2\n"
      "category = Leads\n"
      "author = \n"
      "comment = bright # and wide\n"
      "p1 = 25  # A Amount\n"
      "p17 = 1  # Mode: Stereo\n");
  EXPECT_EQ(p.name, "Lead #2");
  EXPECT_EQ(p.product, "Prismel");
  EXPECT_EQ(p.version, "0.3.0");
  EXPECT_EQ(p.category, "Leads");
  EXPECT_EQ(p.author, "");  // present although empty
  EXPECT_EQ(p.comment, "bright # and wide");
  EXPECT_EQ(p.values, (std::vector<PresetValue>{{1, 25.0f}, {17, 1.0f}}));
}

TEST(PresetParse, LineEndingsHeaderAndEmptyName) {
  const std::string lf = "name = Pad\np7 = 50\n";
  const std::string crlf = "name = Pad\r\np7 = 50\r\n";
  // Whole presets are compared, so a carriage return left behind in the name or the number would
  // show up here.
  EXPECT_EQ(parsed(lf), parsed(crlf));
  EXPECT_EQ(parsed("name = Pad\np7 = 50"), parsed(lf));  // final line without a line feed
  EXPECT_EQ(parsed("name =").name, "");
  // For a text key the last line wins, unlike repeated `p<id>` lines, which are all kept.
  EXPECT_EQ(parsed("name = first\nname = second\n").name, "second");
  // The name line is the one thing a preset must have: an empty name passes above, but a missing
  // line is an error even for empty input.
  EXPECT_EQ(parse_error("# ondrel preset\n"), "no `name = ...` line");
  EXPECT_EQ(parse_error(""), "no `name = ...` line");
}

TEST(PresetParse, ValueLines) {
  struct Case {
    const char* line;
    std::uint32_t id;
    float value;
  };
  // Ids may carry a plus sign or leading zeros and reach up to 4294967295, the largest 32-bit
  // value. Numbers beyond float range are not errors: 1e50 becomes infinity and -1e-50 becomes
  // negative zero.
  const Case cases[] = {
      {"p7 = 50  # Width", 7, 50.0f},
      {"p+7 = 50", 7, 50.0f},
      {"p07 = 5", 7, 5.0f},
      {"p7 = 5e1", 7, 50.0f},
      {"p7 = -0.25", 7, -0.25f},
      {"p7=+.5", 7, 0.5f},
      {"p4294967295 = 1", 4294967295u, 1.0f},
      {"p7 = 1e50", 7, std::numeric_limits<float>::infinity()},
      {"p7 = -1e-50", 7, -0.0f},
      {"p7 = -Infinity", 7, -std::numeric_limits<float>::infinity()},
  };
  for (const Case& c : cases) {
    const Preset p = parsed(std::string("name = x\n") + c.line);
    // Must stop the test on failure, because the next line indexes the first value.
    ASSERT_EQ(p.values.size(), 1u) << c.line;
    EXPECT_EQ(p.values[0], (PresetValue{c.id, c.value})) << c.line;
  }
  // NaN compares unequal to itself, so it can't sit in the table above and is checked with isnan.
  const Preset nan = parsed("name = x\np7 = NaN\n");
  ASSERT_EQ(nan.values.size(), 1u);
  EXPECT_TRUE(std::isnan(nan.values[0].value));
  EXPECT_EQ(parsed("name = x\np7 = 1\np7 = 2\n").values.size(), 2u);  // repeats are all kept
}

TEST(PresetParse, ErrorsNameTheFirstOffendingLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"name = x\np7 = fifty", "line 2: \"fifty\" is not a number"},
      {"name = x\np7 =", "line 2: \"\" is not a number"},
      {"name = x\np7 = nan(1)", "line 2: \"nan(1)\" is not a number"},
      {"name = x\np7 = +-1", "line 2: \"+-1\" is not a number"},
      {"name = x\np7 = 1 2", "line 2: \"1 2\" is not a number"},
      {"format = 2\nname = x", "line 1: preset format \"2\" is not supported (this build reads format 1)"},
      {"format =\nname = x", "line 1: preset format \"\" is not supported (this build reads format 1)"},
      {"\n\njust words\nname = x", "line 3: expected `key = value`, found \"just words\""},
      {"name = x\r\nbogus # = 1", "line 2: expected `key = value`, found \"bogus\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  }
  // Keys are case-sensitive, and an id needs digits with nothing after them. 4294967296 is one
  // past the 32-bit range, so it is an unknown key rather than a wrapped id 0.
  for (const char* key : {"P7", "p7x", "p", "p+", "p-1", "p4294967296", "Name", ""}) {
    EXPECT_EQ(
        parse_error(std::string(key) + " = 5\nname = x"),
        std::string("line 1: unknown key \"") + key +
            "\" (expected `format`, `product`, `version`, `name`, `category`, `author`, `comment` or `p<id>`)")
        << key;
  }
  // The plus sign is accepted, so the format isn't matched as the literal text "1".
  for (const char* ok : {"format = 1\nname = x", "format = +1\nname = x"}) {
    EXPECT_TRUE(Preset::parse(ok).ok()) << ok;
  }
}

TEST(PresetText, FloatsAreShortestPositional) {
  struct Case {
    float value;
    const char* text;
  };
  // The text holds just enough digits to read back as the same float, so 0.1f is "0.1" although
  // the stored value is slightly off. Small and large magnitudes are padded with zeros instead of
  // using an exponent, and negative zero keeps its sign.
  const Case cases[] = {{25.0f, "25"},        {37.5f, "37.5"},      {0.001f, "0.001"},
                        {-6.0f, "-6"},        {-0.0f, "-0"},        {0.1f, "0.1"},
                        {1e-7f, "0.0000001"}, {3e9f, "3000000000"}, {44.72136f, "44.72136"}};
  for (const Case& c : cases) {
    EXPECT_EQ(format_float(c.value), c.text);
  }
  // Every written value reads back bit for bit, however extreme.
  for (const float v : {std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                        -std::numeric_limits<float>::min(), 0.3f, 1.0f / 3.0f,
                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    const std::string text = format_float(v);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    EXPECT_EQ(parse_float(text), v) << text;
  }
}

TEST(PresetText, OneLine) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each line is trimmed, blank ones are dropped and the rest are joined by one space; runs of
  // spaces inside a line stay as they are.
  const Case cases[] = {{"two\nlines", "two lines"},
                        {"  a  b  ", "a  b"},
                        {"\r\n first \r\n\r\n second\r", "first second"},
                        {"\n \n", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(one_line(c.in), c.out) << c.in;
  }
}

TEST(AppVersion, MajorMinor) {
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    const char* text;
    std::optional<Pair> expected;
  };
  // Three numeric parts are required, even though only two are returned, so "0.3" and "0.3.x" give
  // nothing. Dot, dash and plus all separate parts, and whatever follows the third is ignored.
  // 18446744073709551615 is the 64-bit maximum; one more is refused instead of wrapping.
  const Case cases[] = {
      {"0.3.0", Pair{0, 3}},
      {" 0.3.12-beta ", Pair{0, 3}},
      {"0-3-0", Pair{0, 3}},
      {"1+2+3.x.y", Pair{1, 2}},
      {"18446744073709551615.0.0", Pair{18446744073709551615u, 0}},
      {"0.3", std::nullopt},
      {"0.3.x", std::nullopt},
      {"0.3.", std::nullopt},
      {".3.0", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(major_minor(c.text), c.expected) << c.text;
  }
}

TEST(AppVersion, Accepts) {
  const AppVersion app{"Prismel", "0.3.0"};
  using Opt = std::optional<std::string>;
  struct Case {
    Opt product;
    Opt version;
    const char* error;  // empty when accepted
  };
  // Product names match regardless of case and surrounding spaces, and a missing product is
  // accepted. A missing version counts as 0.1.0, so this 0.3.0 app refuses it. The patch number
  // plays no part: 0.3.9 loads in 0.3.0.
  const Case cases[] = {
      {" prismel ", "0.3.9", ""},
      {std::nullopt, "0.3.1", ""},
      {"Prismel", "0.4.0", "it was made by Prismel 0.4.0; this is 0.3.0, which reads 0.3.x"},
      {"Prismel", std::nullopt, "it was made by Prismel 0.1.0; this is 0.3.0, which reads 0.3.x"},
      {"Prismel", "0.3", "its version \u201c0.3\u201d isn't major.minor.patch"},
      {"Other Thing", "0.3.0", "it is a Other Thing preset, not Prismel"},
  };
  for (const Case& c : cases) {
    const Status s = app.accepts(c.product, c.version);
    if (*c.error == '\0') {
      EXPECT_TRUE(s.ok()) << s.error();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

constexpr std::array<std::string_view, 2> MODE_LABELS = {"Mono", "Stereo"};
// The ids are deliberately out of order (10, 17, 16), so the tests can tell table order from id
// order.
const std::array<ParamSpec, 3> TABLE = {
    ParamSpec::continuous("Mix", 0, 100, 100).id(10).unit("%"),
    ParamSpec::stepped("Mode", MODE_LABELS, 0).id(17),
    ParamSpec::toggle("Dry Cut", false).id(16),
};

TEST(PresetTable, ToTextWritesCommentsAndOneLineFields) {
  // Values pair with the table by position: 37.5 goes to id 10, 1 to id 17 and 0 to id 16.
  Preset p = Preset::capture("Init", TABLE, std::array<float, 3>{37.5f, 1.0f, 0.0f});
  p.product = "Prismel";
  p.version = "0.3.0";
  p.comment = "two\nlines";
  p.category = " \n ";  // empty after one_line: left out
  // No table entry has id 99, so its line is still written but gets no label comment.
  p.values.push_back({99, -0.0f});
  EXPECT_EQ(p.to_text(TABLE),
            "# ondrel preset\n"
            "format = 1\n"
            "product = Prismel\n"
            "version = 0.3.0\n"
            "name = Init\n"
            "comment = two lines\n"
            "p10 = 37.5  # Mix\n"
            "p17 = 1  # Mode: Stereo\n"
            "p16 = 0  # Dry Cut: Off\n"
            "p99 = -0\n");
  // Unset fields are left out, but the name line is written even when empty, because parsing fails
  // without one.
  EXPECT_EQ(Preset{}.to_text(TABLE), "# ondrel preset\nformat = 1\nname = \n");
}

TEST(PresetTable, TextRoundTrips) {
  Preset p = Preset::capture("Lead #2", TABLE, std::array<float, 3>{0.1f, 1.0f, 1.0f});
  p.author = "someone";
  p.comment = "bright = wide # really";
  // An id outside the table and the smallest positive float must both survive the trip, the latter
  // as a long decimal without an exponent.
  p.values.push_back({7, std::numeric_limits<float>::denorm_min()});
  const auto back = Preset::parse(p.to_text(TABLE));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, p);
}

TEST(PresetTable, ValuesFor) {
  struct Case {
    const char* label;
    std::vector<PresetValue> values;
    std::vector<float> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Results come in table order: Mix, Mode, Dry Cut, with defaults 100, 0, 0. In the clamping case
  // 150 drops to 100, 0.6 rounds to step 1 and -3 rises to 0. NaN falls back to the default, while
  // negative infinity clamps to the minimum.
  const Case cases[] = {
      {"empty gives defaults", {}, {100, 0, 0}},
      {"first of repeats wins", {{10, 5}, {10, 6}}, {5, 0, 0}},
      {"clamped and rounded", {{10, 150}, {17, 0.6f}, {16, -3}}, {100, 1, 0}},
      {"unknown ids ignored", {{11, 5}, {17, 1}}, {100, 1, 0}},
      {"NaN counts as no value", {{10, nan}}, {100, 0, 0}},
      {"infinity clamps", {{10, -std::numeric_limits<float>::infinity()}}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Preset p;
    p.values = c.values;
    EXPECT_EQ(p.values_for(TABLE), c.expected) << c.label;
  }
}

TEST(PresetTableDeath, CaptureNeedsOneValuePerParameter) {
  // Two values against three parameters must end the process; the expected message is matched
  // against its error output.
  EXPECT_DEATH(Preset::capture("x", TABLE, std::array<float, 2>{}), "one current value per parameter is required");
}

}  // namespace
}  // namespace ondrel
