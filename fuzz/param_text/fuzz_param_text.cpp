// Parameter texts come from hosts and users (a host's text_to_value hands over whatever was
// typed): any byte string must read as a value in the parameter's range or as nothing, for
// every parameter of the product and for the kinds the product does not use (display maps
// that read infinities), and a text the parameter shows must read back to itself.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ondrel/model/param.hpp"
#include "prismel/params.hpp"

namespace {

void check(bool condition, const char* what, std::string_view name) {
  if (!condition) {
    std::fprintf(stderr, "parameter text: %s (%.*s)\n", what, static_cast<int>(name.size()), name.data());
    std::abort();
  }
}

float db_to_gain(float db) { return std::isinf(db) && db < 0 ? 0.0f : std::pow(10.0f, db / 20.0f); }
float gain_to_db(float gain) { return 20.0f * std::log10(gain); }
float negate(float x) { return -x; }

constexpr std::array<std::string_view, 3> SHAPES = {"Soft", "Hard", "Fold"};
const std::array<ondrel::ParamSpec, 4> OTHER_KINDS = {
    ondrel::ParamSpec::continuous("Gain", 0, 4, 1).display({gain_to_db, db_to_gain}).decimals(2).unit("dB"),
    ondrel::ParamSpec::continuous("Flip", -10, 10, 0).display({negate, negate}).decimals(1),
    ondrel::ParamSpec::stepped("Shape", SHAPES, 0),
    ondrel::ParamSpec::toggle("Cut", false).toggle_labels("Dry", "Wet"),
};

void parse_with(const ondrel::ParamSpec& spec, std::string_view text, bool round_trips) {
  const auto value = spec.parse(text);
  if (!value) {
    return;
  }
  check(std::isfinite(*value), "a value that is not finite", spec.name());
  check(spec.clamp(*value) == *value, "a value outside the range or between steps", spec.name());
  if (round_trips) {
    const std::string shown = spec.format(*value);
    const auto again = spec.parse(shown);
    check(again.has_value(), "its own text does not read", spec.name());
    check(spec.format(*again) == shown, "its own text reads as another value", spec.name());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const ondrel::ParamSpec& spec : prismel::PARAMS) {
    parse_with(spec, text, true);
  }
  // Display maps need not invert exactly, so these are held to range and finiteness only.
  for (const ondrel::ParamSpec& spec : OTHER_KINDS) {
    parse_with(spec, text, false);
  }
  return 0;
}
