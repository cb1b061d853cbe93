// The index searches of scans.hpp, written once over GCC vector extensions of
// PRISMEL_SCAN_LANES doubles. scans.cpp includes this file once per instruction set, each time
// in its own namespace and target region.
//
// Both searches first find the extreme value (a minimum or maximum is the same value whatever
// order the lanes meet the elements in, once NaN is kept out), then the first index holding
// it: exactly the element a strict first-wins scan settles on, because every element before
// that index is farther from the extreme and every later one at best equal.
//
// Deliberately without an include guard. The includer defines PRISMEL_SCAN_LANES (2, 4 or 8).

using Vec = double __attribute__((vector_size(PRISMEL_SCAN_LANES * sizeof(double))));
using Bits = std::int64_t __attribute__((vector_size(PRISMEL_SCAN_LANES * sizeof(double))));
constexpr std::size_t LANES = PRISMEL_SCAN_LANES;

[[gnu::always_inline]] inline Vec load(const double* p) noexcept {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline Vec splat(double x) noexcept {
  Vec v;
  for (std::size_t i = 0; i < LANES; ++i) {
    v[i] = x;
  }
  return v;
}

// |x| lane by lane: the sign bit cleared, the bits std::abs gives.
[[gnu::always_inline]] inline Vec magnitude(Vec x) noexcept {
  Bits mask;
  for (std::size_t i = 0; i < LANES; ++i) {
    mask[i] = 0x7FFF'FFFF'FFFF'FFFF;
  }
  return reinterpret_cast<Vec>(reinterpret_cast<Bits>(x) & mask);
}

// The lanes of a comparison result as bits, lane i in bit i.
[[gnu::always_inline]] inline std::uint32_t lane_bits(Bits m) noexcept {
#if PRISMEL_SCAN_LANES == 8
  const __m512i x = reinterpret_cast<__m512i>(m);
  return static_cast<std::uint32_t>(_mm512_test_epi64_mask(x, x));
#elif PRISMEL_SCAN_LANES == 4
  return static_cast<std::uint32_t>(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
#else
  return static_cast<std::uint32_t>(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
#endif
}

// Two accumulators over whole pairs of vectors so that their comparisons overlap.
inline std::size_t nearest(const double* values, std::size_t count, double target,
                           double limit) noexcept {
  const Vec t = splat(target);
  // `d < best ? d : best` keeps best where d is NaN; best starts at the limit, so it only ever
  // holds distances below the limit (or stays a NaN limit, below which nothing is).
  Vec best0 = splat(limit);
  Vec best1 = best0;
  std::size_t i = 0;
  for (; i + 2 * LANES <= count; i += 2 * LANES) {
    const Vec d0 = magnitude(load(values + i) - t);
    const Vec d1 = magnitude(load(values + i + LANES) - t);
    best0 = d0 < best0 ? d0 : best0;
    best1 = d1 < best1 ? d1 : best1;
  }
  if (i + LANES <= count) {
    const Vec d0 = magnitude(load(values + i) - t);
    best0 = d0 < best0 ? d0 : best0;
    i += LANES;
  }
  double best = limit;
  for (std::size_t k = 0; k < LANES; ++k) {
    best = best0[k] < best ? best0[k] : best;
    best = best1[k] < best ? best1[k] : best;
  }
  for (; i < count; ++i) {
    const double d = std::abs(values[i] - target);
    best = d < best ? d : best;
  }
  if (!(best < limit)) {
    return count;
  }

  const Vec wanted = splat(best);
  std::size_t j = 0;
  for (; j + LANES <= count; j += LANES) {
    const std::uint32_t hits = lane_bits(magnitude(load(values + j) - t) == wanted);
    if (hits != 0) {
      return j + static_cast<std::size_t>(std::countr_zero(hits));
    }
  }
  for (; j < count; ++j) {
    if (std::abs(values[j] - target) == best) {
      break;
    }
  }
  return j;
}

inline std::size_t first_largest(const double* values, std::size_t count) noexcept {
  const double first = values[0];
  if (std::isnan(first)) {
    return 0;
  }
  // `x > best ? x : best` keeps best where x is NaN, so best never becomes NaN.
  Vec best0 = splat(first);
  Vec best1 = best0;
  std::size_t i = 1;
  for (; i + 2 * LANES <= count; i += 2 * LANES) {
    const Vec x0 = load(values + i);
    const Vec x1 = load(values + i + LANES);
    best0 = x0 > best0 ? x0 : best0;
    best1 = x1 > best1 ? x1 : best1;
  }
  if (i + LANES <= count) {
    const Vec x0 = load(values + i);
    best0 = x0 > best0 ? x0 : best0;
    i += LANES;
  }
  double best = first;
  for (std::size_t k = 0; k < LANES; ++k) {
    best = best0[k] > best ? best0[k] : best;
    best = best1[k] > best ? best1[k] : best;
  }
  for (; i < count; ++i) {
    best = values[i] > best ? values[i] : best;
  }

  const Vec wanted = splat(best);
  std::size_t j = 0;
  for (; j + LANES <= count; j += LANES) {
    const std::uint32_t hits = lane_bits(load(values + j) == wanted);
    if (hits != 0) {
      return j + static_cast<std::size_t>(std::countr_zero(hits));
    }
  }
  for (; j < count; ++j) {
    if (values[j] == best) {
      break;
    }
  }
  return j;
}
