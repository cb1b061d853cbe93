// The engine's per-sample stages (mix_forms.hpp), written once over the registers of one
// instruction set: PRISMEL_MIX_FLOATS = 4 for SSE2 (four floats or two doubles per register),
// 8 for AVX (eight floats or four doubles). mix_forms.cpp includes this file once per set,
// inside that set's namespace and target region, after soft_clip and bend_beyond_full_scale.
//
// Deliberately without an include guard (see kernels.inl).

#if PRISMEL_MIX_FLOATS == 8
using Floats = __m256;
using Doubles = __m256d;
#else
static_assert(PRISMEL_MIX_FLOATS == 4);
using Floats = __m128;
using Doubles = __m128d;
#endif

constexpr std::size_t FLOATS = PRISMEL_MIX_FLOATS;
constexpr std::size_t DOUBLES = PRISMEL_MIX_FLOATS / 2;

// Floats that were just stored. AVX reads them as two loads of four, each of which the
// processor forwards from one store, where one wide load would wait for both to reach the
// cache. The loads and stores of the AVX forms are the unaligned kind, which cost nothing
// extra on the 32-byte aligned chunk buffers and stay correct wherever the engine happens to
// live.
[[gnu::always_inline]] inline Floats load_stored(const float* from) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(from)), _mm_load_ps(from + 4), 1);
#else
  return _mm_load_ps(from);
#endif
}

[[gnu::always_inline]] inline void store(float* to, Floats x) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  _mm256_storeu_ps(to, x);
#else
  _mm_store_ps(to, x);
#endif
}

[[gnu::always_inline]] inline Doubles load(const double* from) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  return _mm256_loadu_pd(from);
#else
  return _mm_load_pd(from);
#endif
}

[[gnu::always_inline]] inline void store(double* to, Doubles x) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  _mm256_storeu_pd(to, x);
#else
  _mm_store_pd(to, x);
#endif
}

[[gnu::always_inline]] inline Doubles splat(double x) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  return _mm256_set1_pd(x);
#else
  return _mm_set1_pd(x);
#endif
}

// DOUBLES floats of the host in double.
[[gnu::always_inline]] inline Doubles dry_doubles(const float* from) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  return _mm256_cvtps_pd(_mm_load_ps(from));
#else
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from))));
#endif
}

// Two registers of doubles in float, into FLOATS floats from `to` on with as few stores as the
// registers allow: the engine reads them back at once, and a load that spans two stores waits
// for both to reach the cache.
[[gnu::always_inline]] inline void store_as_floats(float* to, Doubles low, Doubles high) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  _mm_store_ps(to, _mm256_cvtpd_ps(low));
  _mm_store_ps(to + 4, _mm256_cvtpd_ps(high));
#else
  _mm_store_ps(to, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
#endif
}

// The lanes of x where `mask` is all ones, +0 where it is all zeros.
[[gnu::always_inline]] inline Floats masked(Floats x, Floats mask) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  return _mm256_and_ps(x, mask);
#else
  return _mm_and_ps(x, mask);
#endif
}

[[gnu::always_inline]] inline Doubles masked(Doubles x, Doubles mask) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  return _mm256_and_pd(x, mask);
#else
  return _mm_and_pd(x, mask);
#endif
}

// All ones in every lane with `on`, else all zeros.
[[gnu::always_inline]] inline Doubles mask_of(bool on) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  return _mm256_castsi256_pd(_mm256_set1_epi32(on ? -1 : 0));
#else
  return _mm_castsi128_pd(_mm_set1_epi32(on ? -1 : 0));
#endif
}

// What the filters and the analysis see of a host sample: a NaN or an infinity would stay in
// their recursive state for ever, so it counts as silence there. |x| <= FLT_MAX fails exactly
// for NaN (unordered) and ±inf, whose lanes the mask clears to +0, the scalar form's 0.0f; a
// finite sample keeps every bit, −0 included.
[[gnu::always_inline]] inline Floats sanitized(Floats x) noexcept {
  constexpr float LARGEST = std::numeric_limits<float>::max();
#if PRISMEL_MIX_FLOATS == 8
  const Floats magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  return masked(x, _mm256_cmp_ps(magnitude, _mm256_set1_ps(LARGEST), _CMP_LE_OQ));
#else
  const Floats magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  return masked(x, _mm_cmple_ps(magnitude, _mm_set1_ps(LARGEST)));
#endif
}

// Bit i set when lane i lies beyond full scale (a NaN does not).
[[gnu::always_inline]] inline int beyond_full_scale(Doubles y) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  const Doubles magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), y);
  return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(1.0), _CMP_GT_OQ));
#else
  const Doubles magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), y);
  return _mm_movemask_pd(_mm_cmpgt_pd(magnitude, _mm_set1_pd(1.0)));
#endif
}

// x in double, into FLOATS doubles from `to` on.
[[gnu::always_inline]] inline void store_as_doubles(double* to, Floats x) noexcept {
#if PRISMEL_MIX_FLOATS == 8
  store(to, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
  store(to + DOUBLES, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
#else
  store(to, _mm_cvtps_pd(x));
  store(to + DOUBLES, _mm_cvtps_pd(_mm_movehl_ps(x, x)));
#endif
}

void clean_inputs(const float* left, const float* right, std::size_t lanes, float* analysis, double* x,
                  double* x_left, double* x_right) noexcept {
  for (std::size_t i = 0; i < lanes; i += FLOATS) {
    const Floats clean_left = sanitized(load_stored(left + i));
    Floats clean_right{};
    Floats mono = clean_left;
    if (right != nullptr) {
      clean_right = sanitized(load_stored(right + i));
      mono = sanitized((clean_left + clean_right) * 0.5f);
    }
    store(analysis + i, mono);
    store_as_doubles(x + i, mono);
    store_as_doubles(x_left + i, clean_left);
    store_as_doubles(x_right + i, clean_right);
  }
}

// soft_clip returns every sample with |y| <= 1 (and NaN) unchanged, so the vector pass
// converts y itself; only when some sample lies beyond full scale does a second, scalar pass
// bend those from the mix it kept in `mix` (and for the others it would store float(y) again).
void mix_lanes(const double* wet, const float* dry, const GainLanes& gains, std::size_t lanes, double* mix,
               float* out) noexcept {
  const Doubles through = mask_of(!gains.dry_cut);
  const Doubles steady_wet = splat(gains.steady.wet);
  const Doubles steady_dry = splat(gains.steady.dry);
  const bool ramp = gains.wet != nullptr;
  int beyond = 0;
  for (std::size_t i = 0; i < lanes; i += FLOATS) {
    Doubles y[2];
#pragma GCC unroll 2
    for (std::size_t half = 0; half < 2; ++half) {
      // gain.wet · (wet + (dry_cut ? 0 : dry)) + gain.dry · dry, `dry` being the host's own
      // sample (non-finite ones included): with Dry Cut, the masked dry sample is +0.0, the
      // scalar form's 0.0.
      const std::size_t at = i + half * DOUBLES;
      const Doubles host = dry_doubles(dry + at);
      const Doubles wet_gain = ramp ? load(gains.wet + at) : steady_wet;
      const Doubles dry_gain = ramp ? load(gains.dry + at) : steady_dry;
      y[half] = wet_gain * (load(wet + at) + masked(host, through)) + dry_gain * host;
      beyond |= beyond_full_scale(y[half]);
      store(mix + at, y[half]);
    }
    store_as_floats(out + i, y[0], y[1]);
  }
  if (beyond != 0) {
    bend_beyond_full_scale(mix, lanes, out);
  }
}
