#include "prismel/scans.hpp"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace prismel {

// The searches for each instruction set (see scans.inl), each compiled for its own target.
namespace scans_base {
#define PRISMEL_SCAN_LANES 2
#include "scans.inl"
#undef PRISMEL_SCAN_LANES
}  // namespace scans_base

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace scans_avx2 {
#define PRISMEL_SCAN_LANES 4
#include "scans.inl"
#undef PRISMEL_SCAN_LANES
}  // namespace scans_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
namespace scans_avx512 {
#define PRISMEL_SCAN_LANES 8
#include "scans.inl"
#undef PRISMEL_SCAN_LANES
}  // namespace scans_avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

Isa usable(Isa isa) noexcept {
  if (isa == Isa::Avx512 && __builtin_cpu_supports("avx512f")) {
    return Isa::Avx512;
  }
  if (isa != Isa::Base && __builtin_cpu_supports("avx2")) {
    return Isa::Avx2;
  }
  return Isa::Base;
}

}  // namespace

std::size_t nearest(Isa isa, const double* values, std::size_t count, double target,
                    double limit) noexcept {
  switch (usable(isa)) {
    case Isa::Avx512:
      return scans_avx512::nearest(values, count, target, limit);
    case Isa::Avx2:
      return scans_avx2::nearest(values, count, target, limit);
    case Isa::Base:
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
