#pragma once
// The tracker lanes' arithmetic at a crossing, on its own so that tests can hold every
// instruction set to the scalar forms. The bank uses it through its kernel table.
//
// Pure functions: no state, no allocation; any thread. An instruction set the processor lacks
// counts as the widest narrower one it has.

#include <cstddef>

#include "qel/isa.hpp"

namespace prismel {

// qel::cubic_root of (y_m1[i], y0[i], y1[i], y2[i]) into root[i] for i < count, with the
// kernels of `isa`; bit for bit the scalar results. Each array holds count rounded up to a
// multiple of 8.
void cubic_roots(qel::Isa isa, const double* y_m1, const double* y0, const double* y1, const double* y2,
                 std::size_t count, double* root) noexcept;

// p[i] / d[i] for i < count as the tracker lanes of `isa` compute it: bit for bit the
// divisions, for every d[i] within [1, 64]. Each array holds count rounded up to a multiple
// of 8.
void quotients(qel::Isa isa, const double* p, const double* d, std::size_t count, double* out) noexcept;

}  // namespace prismel
