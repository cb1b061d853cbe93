/*
 * Tests ParamSpec alone, without a model: plain values to text and back, and plain values to
 * control positions from 0 to 1 and back. The shared specs cover continuous, stepped and toggle
 * parameters, and the tests add specs of their own for special ranges and display maps. Parsing
 * puts up with units and spaces but gives nullopt when no usable number or label is found, and
 * what it returns is already within the range.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "ondrel/model/param.hpp"

namespace ondrel {
namespace {

// Each label is one more than its index, so a test can tell whether a text was read as a label or
// as a number.
constexpr std::array<std::string_view, 8> DIGITS = {"1", "2", "3", "4", "5", "6", "7", "8"};
constexpr std::array<std::string_view, 2> MONO_STEREO = {"Mono", "Stereo"};

const ParamSpec PERCENT = ParamSpec::continuous("Mix", 0, 100, 100).id(1).unit("%");
const ParamSpec DIGIT_STEPS = ParamSpec::stepped("Ratio", DIGITS, 1).id(2);
const ParamSpec MODE = ParamSpec::stepped("Mode", MONO_STEREO, 0).id(3);
// 44.72136 is the square root of 10 * 200, the geometric middle of the range. Equal steps of
// position then multiply the value by equal factors: a quarter of the way is 10 * 20^0.25, or
// about 21.147.
const ParamSpec WIDTH = ParamSpec::continuous("Width", 10, 200, 50).id(4).unit("cents").taper(Skew{44.72136f});
const ParamSpec ON_OFF = ParamSpec::toggle("Dry Cut", false).id(5);

TEST(ParamFormat, NumbersUnitsAndRounding) {
  struct Case {
    float value;
    std::string_view unit;
    std::uint8_t decimals;
    std::string expected;
  };
  // Ties go to the even digit, so 0.5 gives 0 while 1.5 and 2.5 both give 2. Formatting does not
  // clamp a continuous value: 150 is shown as it is although the range ends at 100.
  const Case cases[] = {
      {25, "%", 0, "25 %"},
      {6, "dB", 1, "6.0 dB"},
      {50, "cents", 0, "50 cents"},
      {3, "", 0, "3"},
      {0.5f, "%", 0, "0 %"},
      {1.5f, "%", 0, "2 %"},
      {2.5f, "%", 0, "2 %"},
      {-1.5f, "dB/oct", 1, "-1.5 dB/oct"},
      {-0.0f, "", 1, "-0.0"},
      {150, "%", 0, "150 %"},
      // 0.35f is 0.3499999940...: exact rounding gives 0.3, not the 0.4 of the decimal text.
      {0.35f, "", 1, "0.3"},
  };
  for (const auto& c : cases) {
    const auto spec = ParamSpec::continuous("p", 0, 100, 0).unit(c.unit).decimals(c.decimals);
    EXPECT_EQ(spec.format(c.value), c.expected) << c.value;
  }
}

TEST(ParamFormat, DiscreteKindsShowTheirLabels) {
  EXPECT_EQ(ON_OFF.format(0.0f), "Off");
  EXPECT_EQ(ON_OFF.format(0.4f), "Off");
  EXPECT_EQ(ON_OFF.format(0.5f), "On");
  EXPECT_EQ(ON_OFF.format(1.0f), "On");
  EXPECT_EQ(ParamSpec::toggle("t", true).toggle_labels("Dry", "Wet").format(1), "Wet");
  EXPECT_EQ(DIGIT_STEPS.format(0), "1");
  // Unlike continuous values, an index outside the labels is clamped to the first or last one.
  EXPECT_EQ(DIGIT_STEPS.format(-3), "1");
  EXPECT_EQ(DIGIT_STEPS.format(12), "8");
  EXPECT_EQ(MODE.format(1), "Stereo");
}

TEST(ParamParse, TableOfInputs) {
  struct Case {
    const ParamSpec* spec;
    std::string_view text;
    std::optional<float> expected;
  };
  // Forty nines are about 1e40, above the largest float of about 3.4e38. The string is declared
  // before the table because the table only holds a view of it.
  const std::string forty_nines(40, '9');
  const Case cases[] = {
      {&MODE, "stereo", 1.0f},
      {&MODE, "  STEREO \t", 1.0f},
      {&MODE, "\xC2\xA0Mono\xE3\x80\x80", 0.0f},  // no-break space and ideographic space
      {&DIGIT_STEPS, "2", 1.0f},                  // the label wins before numeric reading
      {&DIGIT_STEPS, "9", 7.0f},                  // numeric, clamped
      {&DIGIT_STEPS, "3.6", 4.0f},                // numeric, rounded
      {&DIGIT_STEPS, "0", 0.0f},
      {&PERCENT, "50 cents", 50.0f},
      {&PERCENT, "50cents", 50.0f},
      {&PERCENT, "   50", 50.0f},
      {&PERCENT, "5.", 5.0f},
      {&PERCENT, ".5", 0.5f},
      {&PERCENT, "+5", 5.0f},
      {&PERCENT, "-0.25", 0.0f},  // clamped to min
      {&PERCENT, "1e3", 1.0f},    // no exponent
      {&PERCENT, "250", 100.0f},
      {&PERCENT, "abc", std::nullopt},
      {&PERCENT, "", std::nullopt},
      {&PERCENT, "-", std::nullopt},
      {&PERCENT, ".", std::nullopt},
      {&PERCENT, "1.2.3", std::nullopt},
      {&PERCENT, "-inf %", std::nullopt},
      {&PERCENT, forty_nines, std::nullopt},
      {&PERCENT, "\xFF\xFE 5", std::nullopt},
      {&PERCENT, "5\xFF", 5.0f},
      {&ON_OFF, "on", 1.0f},
      {&ON_OFF, "OFF", 0.0f},
  };
  for (const auto& c : cases) {
    const auto got = c.spec->parse(c.text);
    // Checked with ASSERT first, so that c.expected is known to hold a value when it is read
    // below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << "'" << c.text << "'";
    if (got) {
      EXPECT_EQ(*got, *c.expected) << "'" << c.text << "'";
    }
  }
}

TEST(ParamParse, SurvivesArbitraryBytes) {
  std::string text;
  // The fixed seed makes each run use the same bytes, so a failure can be repeated.
  unsigned state = 12345;
  for (int round = 0; round < 2000; ++round) {
    text.clear();
    const int len = static_cast<int>(state % 24);
    for (int i = 0; i < len; ++i) {
      state = state * 1103515245u + 12345u;
      // Takes bits 16 to 23, because the lowest bits of this kind of generator repeat after very
      // few steps.
      text.push_back(static_cast<char>((state >> 16) & 0xFF));
    }
    const auto got = PERCENT.parse(text);
    if (got) {
      EXPECT_GE(*got, 0.0f);
      EXPECT_LE(*got, 100.0f);
    }
  }
}

float negate(float x) { return -x; }

TEST(ParamParse, DisplayMapDecidesAboutInfinity) {
  // A gain shown in dB where minus infinity means silence (plain 0).
  const auto gain = ParamSpec::continuous("Gain", 0, 1, 1)
                        .display({[](float x) { return x; }, [](float db) { return std::isinf(db) ? 0.0f : db; }});
  EXPECT_EQ(gain.parse("-inf dB"), 0.0f);
  EXPECT_EQ(gain.parse("-Infinity"), 0.0f);
  EXPECT_EQ(gain.parse("1.2.inf"), std::nullopt);  // a broken number is not an infinity
  const auto flipped = ParamSpec::continuous("Flip", -10, 10, 0).display({negate, negate});
  EXPECT_EQ(flipped.parse("3"), -3.0f);
  // negate turns infinity into minus infinity, still not a finite value, so there is no result.
  EXPECT_EQ(flipped.parse("inf"), std::nullopt);
  EXPECT_EQ(flipped.format(4.0f), "-4");
}

TEST(ParamTaper, NormalizeAndDenormalize) {
  struct Case {
    ParamSpec spec;
    float plain;
    float position;
    float tolerance;
  };
  // The skew value sits halfway along each half of the control: 20 at 0.75 and -20 at 0.25, with 0
  // in the centre.
  const auto sym = ParamSpec::continuous("Pan", -100, 100, 0).taper(SymmetricSkew{20});
  const auto offset = ParamSpec::continuous("Time", 0, 1000, 0).taper(Skew{100});
  const Case cases[] = {
      {WIDTH, 10, 0.0f, 1e-6f},       {WIDTH, 44.72136f, 0.5f, 1e-6f}, {WIDTH, 200, 1.0f, 1e-6f},
      {WIDTH, 21.147f, 0.25f, 1e-4f}, {WIDTH, 94.574f, 0.75f, 1e-4f},  {sym, 0, 0.5f, 1e-6f},
      {sym, 20, 0.75f, 1e-6f},        {sym, -20, 0.25f, 1e-6f},        {sym, 100, 1.0f, 1e-6f},
      {offset, 0, 0.0f, 1e-6f},       {offset, 100, 0.5f, 1e-6f},      {offset, 1000, 1.0f, 1e-6f},
      {PERCENT, 25, 0.25f, 1e-7f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(c.spec.normalize(c.plain), c.position, c.tolerance) << c.spec.name() << " " << c.plain;
    // The tolerance grows with the value because the table's numbers are rounded; the fixed part
    // covers plain values of 0.
    EXPECT_NEAR(c.spec.denormalize(c.position), c.plain, std::fabs(c.plain) * 1e-4f + 1e-4f)
        << c.spec.name() << " " << c.position;
  }
}

TEST(ParamTaper, EdgesOfTheControlRange) {
  EXPECT_EQ(PERCENT.denormalize(-0.3f), 0.0f);
  EXPECT_EQ(PERCENT.denormalize(1.7f), 100.0f);
  EXPECT_EQ(DIGIT_STEPS.denormalize(0.5f), 4.0f);  // 3.5 rounds away from zero
  // With equal ends the range has no width to divide by, so the position is 0 by rule.
  EXPECT_EQ(ParamSpec::continuous("flat", 3, 3, 3).normalize(3), 0.0f);
  EXPECT_EQ(ON_OFF.clamp(0.5f), 1.0f);
}

TEST(ParamTaper, RoundTripAcrossTheRange) {
  for (const auto* spec : {&WIDTH, &PERCENT}) {
    for (int i = 0; i <= 100; ++i) {
      const float plain = spec->denormalize(static_cast<float>(i) / 100.0f);
      // Starts from a value that denormalize produced, so the check covers the whole range evenly
      // by position rather than by plain value.
      EXPECT_NEAR(spec->denormalize(spec->normalize(plain)), plain, plain * 2e-6f + 1e-5f);
    }
  }
}

TEST(ParamDeathTest, InvalidRangeStopsAtFirstClamp) {
  // Building the spec with a minimum above its maximum does not abort; the range is checked on
  // use, here by clamp and below by normalize.
  const auto broken = ParamSpec::continuous("Broken", 5, 1, 3);
  EXPECT_DEATH((void)broken.clamp(2), "parameter \"Broken\" has an invalid range");
  const auto nan_range = ParamSpec::continuous("Nan", std::numeric_limits<float>::quiet_NaN(), 1, 0);
  EXPECT_DEATH((void)nan_range.normalize(0), "parameter \"Nan\" has an invalid range");
}

}  // namespace
}  // namespace ondrel
