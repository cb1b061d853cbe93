// The one dispatch of the bank's kernels, and the searches of scans.hpp through it.

#include "lanes.hpp"
#include "prismel/scans.hpp"

namespace prismel {

const Kernels& kernels(Isa isa) noexcept {
  static constexpr const Kernels* TABLES[] = {&BASE_KERNELS, &AVX2_KERNELS, &AVX512_KERNELS};
  return *TABLES[static_cast<std::size_t>(qel::usable(isa))];
}

std::size_t nearest(Isa isa, const double* values, std::size_t count, double target,
                    double limit) noexcept {
  return kernels(isa).nearest(values, count, target, limit);
}

void nearest_each(Isa isa, const double* values, std::size_t count, const double* targets,
                  const double* limits, std::size_t* found) noexcept {
  kernels(isa).nearest_each(values, count, targets, limits, found);
}

std::size_t first_largest(Isa isa, const double* values, std::size_t count) noexcept {
  return kernels(isa).first_largest(values, count);
}

}  // namespace prismel
