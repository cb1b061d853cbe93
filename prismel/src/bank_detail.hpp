#pragma once
// Small helpers shared by the bank's sources.

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "prismel/bank.hpp"

namespace prismel {

// std::log(x) and std::exp(x) through a memo of the latest argument. Both functions give the
// same value at −0 as at +0, the only distinct arguments that compare equal, and a NaN never
// matches, so a match returns exactly what the call would.
inline double log_of(Memo& memo, double x) noexcept {
  if (!(memo.argument == x)) {
    memo.argument = x;
    memo.value = std::log(x);
  }
  return memo.value;
}

inline double exp_of(Memo& memo, double x) noexcept {
  if (!(memo.argument == x)) {
    memo.argument = x;
    memo.value = std::exp(x);
  }
  return memo.value;
}

// min(0.5/(32·2π·f/rate), 0.05): the largest damping change of one control update, as

// An array of copies of `value`, for members that have no default constructor.
template <typename T, std::size_t... I>
std::array<T, sizeof...(I)> copies(const T& value, std::index_sequence<I...>) {
  return {((void)I, value)...};
}

}  // namespace prismel
