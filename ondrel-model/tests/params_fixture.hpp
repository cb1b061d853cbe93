#pragma once
// A small parameter table shaped like a real product's: percentages, a logarithmic width, a
// bipolar tone, an eight-step ratio, a toggle and a two-way mode.

#include <array>
#include <string_view>

#include "ondrel/model/param.hpp"

namespace ondrel::fixture {

inline constexpr std::array<std::string_view, 8> RATIOS{"1", "2", "3", "4", "5", "6", "7", "8"};
inline constexpr std::array<std::string_view, 2> MODES{"Mono", "Stereo"};

enum : std::uint32_t { MIX, WIDTH, SPEED, TONE, RATIO, DRY, MODE, COUNT };

inline constexpr std::array<ParamSpec, COUNT> PARAMS{
    ParamSpec::continuous("Mix", 0, 100, 100).id(1).unit("%"),
    ParamSpec::continuous("Width", 10, 200, 50).id(2).unit("cents").taper(Skew{44.72136f}),
    ParamSpec::continuous("Speed", 0, 100, 80).id(3).unit("%"),
    ParamSpec::continuous("Tone", -6, 6, 0).id(4).unit("dB/oct").taper(Centred{}).decimals(1),
    ParamSpec::stepped("Ratio", RATIOS, 1).id(5),
    ParamSpec::toggle("Dry Cut", false).id(6),
    ParamSpec::stepped("Mode", MODES, 0).id(7),
};

}  // namespace ondrel::fixture
