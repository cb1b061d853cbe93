/*
 * Pins down the parameter table: the ids, the text a value is shown as, the value a typed text
 * gives, and the normalized scale of Width. The tests only read the shared PARAMS table, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "prismel/params.hpp"

namespace prismel {
namespace {

TEST(ProductParams, IdsAreStableAndElevenIsRetired) {
  // Listed by table index, not by id: index 9 still has id 10, but index 10 has id 12.
  const std::uint32_t expected[PARAM_COUNT] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17};
  std::set<std::uint32_t> seen;
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) {
    EXPECT_EQ(PARAMS[i].id(), expected[i]) << PARAMS[i].name();
    EXPECT_TRUE(PARAMS[i].automatable());
    EXPECT_FALSE(PARAMS[i].display().has_value());
    EXPECT_EQ(PARAMS[i].clamp(PARAMS[i].default_value()), PARAMS[i].default_value());
    seen.insert(PARAMS[i].id());
  }
  EXPECT_EQ(seen.size(), PARAM_COUNT);
  EXPECT_EQ(seen.count(11), 0u);
}

TEST(ProductParams, TextForms) {
  struct Case {
    Param param;
    float value;
    std::string_view text;
  };
  const Case cases[] = {
      {WIDTH, 44.72136f, "45 cents"}, {TONE, 0.0f, "0.0 dB/oct"}, {THRESHOLD, 6.0f, "6.0 dB"},
      {A_MULTIPLIER, 1.0f, "2"},      {B_DIVISOR, 1.0f, "2"},     {GRID, 1.0f, "IRR"},
      {DRY_CUT, 0.0f, "Off"},         {MODE, 0.0f, "Mono"},       {A_AMOUNT, 25.0f, "25 %"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PARAMS[c.param].format(c.value), c.text) << PARAMS[c.param].name();
  }
}

TEST(ProductParams, TypedText) {
  EXPECT_EQ(PARAMS[GRID].parse("irr"), 1.0f);
  // A multiplier's value is one less than its text, so "3" gives 2. "0" would give −1 and ends at
  // 0 instead, which the format check below reads back as "1".
  EXPECT_EQ(PARAMS[A_MULTIPLIER].parse("3"), 2.0f);
  EXPECT_EQ(PARAMS[A_MULTIPLIER].parse("0"), 0.0f);
  EXPECT_EQ(PARAMS[A_MULTIPLIER].format(*PARAMS[A_MULTIPLIER].parse("0")), "1");
  EXPECT_EQ(PARAMS[MODE].parse("stereo"), 1.0f);
  EXPECT_EQ(PARAMS[WIDTH].parse("80 cents"), 80.0f);
}

TEST(ProductParams, WidthDefaultSitsRightOfCentre) {
  EXPECT_NEAR(PARAMS[WIDTH].normalize(44.72136f), 0.5f, 1e-6f);
  EXPECT_GT(PARAMS[WIDTH].normalize(50.0f), 0.5f);
}

}  // namespace
}  // namespace prismel
