/*
 * Sends each search to one of three copies of the same source, compiled for 2, 4 or 8 doubles at a
 * time. The copies live in separate namespaces, and each public function picks one at run time
 * from usable(isa).
 */
#include "prismel/scans.hpp"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "isa.hpp"

namespace prismel {

// The searches for each instruction set (see scans.inl), each compiled for its own target.
namespace scans_base {
// The source is included three times, so it must have no include guard, and the lane count has to
// be undefined before its next value.
#define PRISMEL_LANES 2
#include "scans.inl"
#undef PRISMEL_LANES
}  // namespace scans_base

PRISMEL_TARGET_AVX2
namespace scans_avx2 {
#define PRISMEL_LANES 4
#include "scans.inl"
#undef PRISMEL_LANES
}  // namespace scans_avx2
PRISMEL_TARGET_END

PRISMEL_TARGET_AVX512
namespace scans_avx512 {
#define PRISMEL_LANES 8
#include "scans.inl"
#undef PRISMEL_LANES
}  // namespace scans_avx512
// The target region must close before the functions below: they run on every processor, so they
// may not contain AVX-512 instructions themselves.
PRISMEL_TARGET_END

std::size_t nearest(Isa isa, const double* values, std::size_t count, double target,
                    double limit) noexcept {
  switch (usable(isa)) {
    case Isa::Avx512:
      return scans_avx512::nearest(values, count, target, limit);
    case Isa::Avx2:
      return scans_avx2::nearest(values, count, target, limit);
    case Isa::Base:
      // Leaving the switch here sends every value without its own case to the base copy too.
      break;
  }
  return scans_base::nearest(values, count, target, limit);
}

std::size_t first_largest(Isa isa, const double* values, std::size_t count) noexcept {
  switch (usable(isa)) {
    case Isa::Avx512:
      return scans_avx512::first_largest(values, count);
    case Isa::Avx2:
      return scans_avx2::first_largest(values, count);
    case Isa::Base:
      break;
  }
  return scans_base::first_largest(values, count);
}

void nearest_each(Isa isa, const double* values, std::size_t count, const double* targets,
                  const double* limits, std::size_t* found) noexcept {
  switch (usable(isa)) {
    case Isa::Avx512:
      scans_avx512::nearest_each(values, count, targets, limits, found);
      return;
    case Isa::Avx2:
      scans_avx2::nearest_each(values, count, targets, limits, found);
      return;
    case Isa::Base:
      break;
  }
  scans_base::nearest_each(values, count, targets, limits, found);
}

}  // namespace prismel
