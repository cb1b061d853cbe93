// The vector basics of the kernel files: PRISMEL_LANES doubles (2, 4 or 8) as GCC vector
// extensions, with the loads, broadcasts and lane masks each instruction set does best.
//
// Deliberately without an include guard: kernels.inl includes it at its top, once per
// instruction set, inside that set's namespace and target region (the preprocessor does not
// see target regions, so the lane count stands for the set).

constexpr std::size_t LANES = PRISMEL_LANES;

using Vec = double __attribute__((vector_size(PRISMEL_LANES * sizeof(double))));

[[gnu::always_inline]] inline Vec load(const double* p) noexcept {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A load to happen where a step template uses the value (qel::take), so that the vectors it
// reads need no registers before then. The pointer is captured by value: a closure over the
// caller's locals by reference can keep them in memory, which costs the voice lanes a few
// percent of their instructions.
[[gnu::always_inline]] inline auto deferred_load(const double* p) noexcept {
  return [p] { return load(p); };
}

[[gnu::always_inline]] inline void store(double* p, Vec v) noexcept { std::memcpy(p, &v, sizeof v); }

// A broadcast instruction: GCC turns the lane-by-lane form into a masked load per lane.
[[gnu::always_inline]] inline Vec splat(double x) noexcept {
#if PRISMEL_LANES == 8
  return reinterpret_cast<Vec>(_mm512_set1_pd(x));
#elif PRISMEL_LANES == 4
  return reinterpret_cast<Vec>(_mm256_set1_pd(x));
#else
  static_assert(PRISMEL_LANES == 2);
  return reinterpret_cast<Vec>(_mm_set1_pd(x));
#endif
}

// The lanes of a comparison result as bits, lane i in bit i.
template <typename Mask>
[[gnu::always_inline]] inline std::uint32_t lane_bits(Mask m) noexcept {
#if PRISMEL_LANES == 8
  const __m512i x = reinterpret_cast<__m512i>(m);
  return static_cast<std::uint32_t>(_mm512_test_epi64_mask(x, x));
#elif PRISMEL_LANES == 4
  return static_cast<std::uint32_t>(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
#else
  return static_cast<std::uint32_t>(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
#endif
}
