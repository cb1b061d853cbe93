// prismel.clap's sixteen parameters as a host lists, reads, formats and parses them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ondrel/host/host.hpp"
#include "checked_host.hpp"

namespace {

using ondrel::host::Host;
using ondrel::host::Library;
using ondrel::host::Plugin;

// Checks nine of the sixteen entries field by field, then value formatting and text parsing, all
// on one instance that is never activated.
TEST(PrismelParams, HostsSeeSixteenPlainUnitParameters) {
  Library lib = Library::open(PRISMEL_CLAP_PATH).value();
  prismel::testing::CheckedHost host;
  Plugin p = Plugin::create(lib, host).value();
  ASSERT_TRUE(p.init());
  ASSERT_EQ(p.param_count(), 16u);
  // Valid indices run from 0 to 15, so 16 is the first that must yield nothing.
  EXPECT_FALSE(p.param_info(16).has_value());

  constexpr std::uint32_t STEPPED_ENUM = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_AUTOMATABLE;
  // Index and id are kept apart because they drift: index 9 has id 10, but index 10 has id 12,
  // since 11 is retired.
  const struct {
    std::uint32_t index;
    clap_id id;
    const char* name;
    std::uint32_t flags;
    double min, max, def;
  } cases[] = {
      {0, 1, "A Amount", CLAP_PARAM_IS_AUTOMATABLE, 0, 100, 25},
      {1, 2, "A Multiplier", STEPPED_ENUM, 0, 7, 1},
      {6, 7, "Width", CLAP_PARAM_IS_AUTOMATABLE, 10, 200, 50},
      {9, 10, "Mix", CLAP_PARAM_IS_AUTOMATABLE, 0, 100, 100},
      {10, 12, "Threshold", CLAP_PARAM_IS_AUTOMATABLE, 0, 30, 6},
      {11, 13, "Tone", CLAP_PARAM_IS_AUTOMATABLE, -6, 6, 0},
      {12, 14, "Grid", STEPPED_ENUM, 0, 2, 1},
      {14, 16, "Dry Cut", STEPPED_ENUM, 0, 1, 0},
      {15, 17, "Mode", STEPPED_ENUM, 0, 1, 0},
  };
  for (const auto& c : cases) {
    const auto info = p.param_info(c.index);
    ASSERT_TRUE(info.has_value()) << c.name;
    EXPECT_EQ(info->id, c.id) << c.name;
    EXPECT_STREQ(info->name, c.name);
    EXPECT_EQ(info->flags, c.flags) << c.name;
    EXPECT_EQ(info->min_value, c.min) << c.name;
    EXPECT_EQ(info->max_value, c.max) << c.name;
    EXPECT_EQ(info->default_value, c.def) << c.name;
    // No event or state has reached the instance, so the current value, looked up by id, must
    // still equal the default.
    EXPECT_EQ(p.param_value(c.id), c.def) << c.name;
  }
  EXPECT_EQ(p.param_value(11), std::nullopt);  // the retired id

  // A capacity of 8 leaves seven characters plus the terminator: "-1.5 dB" and "150 cen" are both
  // cut to exactly seven.
  const struct {
    clap_id id;
    double value;
    std::uint32_t capacity;
    const char* text;
  } texts[] = {
      {7, 44.72136, 256, "45 cents"}, {13, 0.0, 256, "0.0 dB/oct"},
      {14, 1.0, 256, "IRR"},          {2, 1.0, 256, "2"},
      {16, 0.0, 256, "Off"},          {17, 1.0, 256, "Stereo"},
      {13, -1.5, 8, "-1.5 dB"},       {7, 150.0, 8, "150 cen"},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(p.value_to_text(t.id, t.value, t.capacity), std::optional<std::string>(t.text)) << t.id;
  }
  // Stepped parameters parse to the step, not the label's number: "3" gives 2.0. Parsing does not
  // clamp either: "50 %" gives 50.0 although Threshold ends at 30. The bytes "\xC3(" are malformed
  // UTF-8 and yield nothing.
  const struct {
    clap_id id;
    const char* text;
    std::optional<double> value;
  } parses[] = {
      {14, "irr", 1.0},        {2, "3", 2.0},      {2, "0", 0.0},
      {17, " STEREO ", 1.0},   {10, "50 %", 50.0}, {10, "\xC3(", std::nullopt},
      {11, "1", std::nullopt},
  };
  for (const auto& t : parses) {
    EXPECT_EQ(p.text_to_value(t.id, t.text), t.value) << t.id << " '" << t.text << "'";
  }
}

}  // namespace
