// The one dispatch of the bank's kernels, and the searches of scans.hpp and the lane arithmetic
// of lane_maths.hpp through it.

#include "lanes.hpp"
#include "prismel/lane_maths.hpp"
#include "prismel/scans.hpp"

namespace prismel {

const Kernels& kernels(Isa isa) noexcept {
  // Indexed by the number of the usable set, so the order here must match the enumerators of Isa.
  static constexpr const Kernels* TABLES[] = {&BASE_KERNELS, &AVX2_KERNELS, &AVX512_KERNELS};
  return *TABLES[static_cast<std::size_t>(qel::usable(isa))];
}

// Looks the table up on each call, as the wrappers below do, so a caller may name a set the
// processor lacks and still get a kernel that it can run.
std::size_t nearest(Isa isa, const double* values, std::size_t count, double target, double limit) noexcept {
  return kernels(isa).nearest(values, count, target, limit);
}

void nearest_each(Isa isa, const double* values, std::size_t count, const double* targets, const double* limits,
                  std::size_t* found) noexcept {
  kernels(isa).nearest_each(values, count, targets, limits, found);
}

std::size_t first_largest(Isa isa, const double* values, std::size_t count) noexcept {
  return kernels(isa).first_largest(values, count);
}

// The inputs are parallel arrays: the four values at one index describe one crossing, whose result
// goes to the same index of `root`.
void cubic_roots(Isa isa, const double* y_m1, const double* y0, const double* y1, const double* y2,
                 std::size_t count, double* root) noexcept {
  kernels(isa).cubic_roots(y_m1, y0, y1, y2, count, root);
}

void quotients(Isa isa, const double* p, const double* d, std::size_t count, double* out) noexcept {
  kernels(isa).quotients(p, d, count, out);
}

}  // namespace prismel
