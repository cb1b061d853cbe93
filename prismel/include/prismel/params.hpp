#pragma once
// The product's parameters and identity. Ids are what hosts, states and preset files store:
// they must never be renumbered (11 is retired and stays unused). The index (position in
// PARAMS) is what the engine, the model and the bindings use.

#include <array>
#include <cstddef>
#include <string_view>

#include "ondrel/model/param.hpp"

namespace prismel {

inline constexpr std::string_view PRODUCT_NAME = "Prismel";
inline constexpr std::string_view PRODUCT_VERSION = "0.3.0";
inline constexpr std::string_view MAKER_NAME = "Corvane Labs";

// Parameter indices, in table order.
enum Param : std::size_t {
  A_AMOUNT = 0,
  A_MULTIPLIER,
  A_DIVISOR,
  B_AMOUNT,
  B_MULTIPLIER,
  B_DIVISOR,
  WIDTH,
  RESONANCE,
  FOCUS,
  MIX,
  THRESHOLD,
  TONE,
  GRID,
  SPEED,
  DRY_CUT,
  MODE,
  PARAM_COUNT
};

inline constexpr std::array<std::string_view, 8> RATIO_LABELS = {"1", "2", "3", "4", "5", "6", "7", "8"};
inline constexpr std::array<std::string_view, 3> GRID_LABELS = {"LIN", "IRR", "TET"};
inline constexpr std::array<std::string_view, 2> MODE_LABELS = {"Mono", "Stereo"};

// Grid values.
inline constexpr float GRID_LIN = 0.0f;
inline constexpr float GRID_IRR = 1.0f;
inline constexpr float GRID_TET = 2.0f;

inline constexpr std::array<ondrel::ParamSpec, PARAM_COUNT> PARAMS = {
    ondrel::ParamSpec::continuous("A Amount", 0, 100, 25).id(1).unit("%"),
    ondrel::ParamSpec::stepped("A Multiplier", RATIO_LABELS, 1).id(2),
    ondrel::ParamSpec::stepped("A Divisor", RATIO_LABELS, 0).id(3),
    ondrel::ParamSpec::continuous("B Amount", 0, 100, 25).id(4).unit("%"),
    ondrel::ParamSpec::stepped("B Multiplier", RATIO_LABELS, 2).id(5),
    ondrel::ParamSpec::stepped("B Divisor", RATIO_LABELS, 1).id(6),
    // The mid value is the geometric mean of the ends (sqrt 2000): a pure logarithmic taper.
    ondrel::ParamSpec::continuous("Width", 10, 200, 50).id(7).unit("cents").taper(ondrel::Skew{44.72136f}),
    ondrel::ParamSpec::continuous("Resonance", 0, 100, 0).id(8).unit("%"),
    ondrel::ParamSpec::continuous("Focus", 0, 100, 0).id(9).unit("%"),
    ondrel::ParamSpec::continuous("Mix", 0, 100, 100).id(10).unit("%"),
    ondrel::ParamSpec::continuous("Threshold", 0, 30, 6).id(12).unit("dB").decimals(1),
    ondrel::ParamSpec::continuous("Tone", -6, 6, 0).id(13).unit("dB/oct").taper(ondrel::Centred{}).decimals(1),
    ondrel::ParamSpec::stepped("Grid", GRID_LABELS, 1).id(14),
    ondrel::ParamSpec::continuous("Speed", 0, 100, 80).id(15).unit("%"),
    ondrel::ParamSpec::toggle("Dry Cut", false).id(16),
    ondrel::ParamSpec::stepped("Mode", MODE_LABELS, 0).id(17),
};

// The defaults in table order: the engine's start values and the bridge's initial mirror.
inline constexpr std::array<float, PARAM_COUNT> default_values() {
  std::array<float, PARAM_COUNT> values{};
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) {
    values[i] = PARAMS[i].default_value();
  }
  return values;
}

}  // namespace prismel
