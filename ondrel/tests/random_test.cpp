/*
 * Checks the seed's text form, the chain of drawn seeds, the generator and the parameter values
 * derived from a seed. The first two tests compare against fixed answers, so a change to the
 * arithmetic shows up as a changed number. The last one runs many seeds through a three-parameter
 * table and counts the outcomes, which checks range and evenness rather than exact values.
 */
#include "ondrel/random.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ondrel/model/param.hpp"

namespace ondrel {
namespace {

TEST(Seed, CrockfordText) {
  struct Case {
    std::uint32_t value;
    const char* text;
  };
  // Base 32 with five digits: 32 is one 32 and no units, hence 00010. In 838141 the digits 0, S,
  // J, F, X are 0, 25, 18, 15, 29, and 25*32768 + 18*1024 + 15*32 + 29 gives the number back.
  const Case cases[] = {{0, "00000"}, {1, "00001"}, {32, "00010"}, {Seed::MAX, "ZZZZZ"}, {838141, "0SJFX"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Seed{c.value}.text(), c.text);
    EXPECT_EQ(Seed::parse(c.text), Seed{c.value}) << c.text;
  }
  EXPECT_EQ(Seed::parse("zzzzz"), Seed{Seed::MAX});
  EXPECT_EQ(Seed::parse("1"), Seed{1});
  EXPECT_EQ(Seed::parse("oIl"), Seed::parse("011"));
  for (const char* bad : {"", "U", "123456", "0-000", " 0001"}) {
    EXPECT_EQ(Seed::parse(bad), std::nullopt) << bad;
  }
}

// Known answers worked out independently of this code for state 0 and seed 1.
TEST(Seed, NextSeedAndGeneratorMatchKnownAnswers) {
  std::uint64_t state = 0;
  const std::array<std::uint64_t, 3> states = {0x7bbcb40d550682d0ull, 0xc10775ced5cd196aull,
                                               0x4ad387f8462c663eull};
  const std::array<std::uint32_t, 3> seeds = {838141, 5411228, 33131029};
  // The coin for the second chance is 0.70, 0.41 and 0.60: only the second draw changes.
  const std::array<std::uint32_t, 3> second = {838141, 4086549, 33131029};
  for (std::size_t i = 0; i < states.size(); ++i) {
    // The state is advanced in place, so each pass depends on the one before.
    const SeedDraw draw = next_seed(state);
    EXPECT_EQ(state, states[i]);
    EXPECT_EQ(draw.seed, Seed{seeds[i]});
    EXPECT_EQ(second_chance(draw), Seed{second[i]});
  }
  SeededGenerator generator(Seed{1});
  EXPECT_EQ(generator.next(), 0x4b46a55df3611b9bull);
  EXPECT_EQ(generator.next(), 0xd7e1f1410e763ef4ull);
}

constexpr std::array<std::string_view, 3> GRID = {"LIN", "IRR", "TET"};
const std::array<ParamSpec, 3> TABLE = {
    ParamSpec::continuous("Width", 10, 200, 50).id(7).taper(Skew{44.72136f}),
    ParamSpec::stepped("Grid", GRID, 1).id(14),
    ParamSpec::toggle("Dry Cut", false).id(16),
};

TEST(RandomValues, SameSeedSameValuesAndEvenChoices) {
  EXPECT_EQ(random_values(Seed{12345}, TABLE), random_values(Seed{12345}, TABLE));
  EXPECT_NE(random_values(Seed{12345}, TABLE), random_values(Seed{12346}, TABLE));

  constexpr int SEEDS = 30000;
  std::array<int, 3> grid{};
  std::array<int, 2> toggle{};
  int width_below_mid = 0;
  int width_below_quarter = 0;
  for (std::uint32_t s = 0; s < SEEDS; ++s) {
    // The factor spreads the seeds over the range: the largest, 29999 * 1117 = 33508883, stays
    // below Seed::MAX (ZZZZZ, 33554431).
    const auto v = random_values(Seed{s * 1117u}, TABLE);
    ASSERT_TRUE(v[1] == 0 || v[1] == 1 || v[1] == 2) << v[1];
    ASSERT_TRUE(v[2] == 0 || v[2] == 1) << v[2];
    ASSERT_TRUE(v[0] >= 10 && v[0] <= 200) << v[0];
    ++grid[static_cast<std::size_t>(v[1])];
    ++toggle[static_cast<std::size_t>(v[2])];
    // The taper's midpoint is the geometric mean, sqrt(10 * 200) = 44.72; a quarter of the way is
    // 10 * 20^0.25 = 21.147.
    width_below_mid += v[0] < 44.72136f;
    width_below_quarter += v[0] < 21.147f;  // the value at position 0.25 of the log taper
  }
  for (const int n : grid) {
    EXPECT_NEAR(n, SEEDS / 3.0, SEEDS * 0.02);
  }
  for (const int n : toggle) {
    EXPECT_NEAR(n, SEEDS / 2.0, SEEDS * 0.02);
  }
  EXPECT_NEAR(width_below_mid, SEEDS / 2.0, SEEDS * 0.02);
  EXPECT_NEAR(width_below_quarter, SEEDS / 4.0, SEEDS * 0.02);
}

}  // namespace
}  // namespace ondrel
