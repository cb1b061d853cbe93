#pragma once
// Rounding to a whole number is to the nearest, halves away from zero, everywhere.

#include <cmath>

namespace ondrel {

inline float round_half_away(float x) noexcept { return std::round(x); }
inline double round_half_away(double x) noexcept { return std::round(x); }

}  // namespace ondrel
