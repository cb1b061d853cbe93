#pragma once
// Index searches over arrays of doubles for the bank's once-per-frame decisions (which
// candidate continues a voice, which candidate ranks next), vectorised for each instruction
// set. Each returns exactly the index of the plain first-wins loop it replaces, on every
// instruction set, ties and NaN included.
//
// Pure functions: no state, no allocation; any thread. The plain loops are
// reference::nearest and reference::first_largest in tests/reference.hpp, which the tests
// hold every instruction set to.

#include <cstddef>

#include "prismel/bank.hpp"
#include "qel/isa.hpp"

namespace prismel {

// The first i < count whose distance |values[i] − target| is the smallest of all and below
// `limit`, or count when no distance is below it. This is what the loop
//   best = limit; found = count;
//   for (i …) if (|values[i] − target| < best) { best = |values[i] − target|; found = i; }
// returns: NaN values (and a NaN target or limit) are never below anything. An instruction
// set the processor lacks counts as Isa::Base.
std::size_t nearest(Isa isa, const double* values, std::size_t count, double target, double limit) noexcept;

// nearest(isa, values, count, targets[j], limits[j]) into found[j] for each j < VOICE_COUNT,
// in one pass over the values.
void nearest_each(Isa isa, const double* values, std::size_t count, const double* targets, const double* limits,
                  std::size_t* found) noexcept;

// The first i < count holding the largest of values[0, count), count ≥ 1. This is what the
// loop
//   best = 0; for (i = 1 …) if (values[i] > values[best]) best = i;
// returns: NaN values are passed over, and a NaN values[0] is never beaten.
std::size_t first_largest(Isa isa, const double* values, std::size_t count) noexcept;

}  // namespace prismel
