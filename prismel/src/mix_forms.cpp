// The engine's per-sample stages (mix_forms.hpp) run on SSE2 registers (baseline x86-64: four
// floats or two doubles per register) or, where the bank runs AVX2 or AVX-512 lanes, on AVX registers (eight
// floats or four doubles; compiled for AVX alone, so no multiply is fused into an add), over the chunk padded to a
// multiple of eight samples. Every lane performs exactly the scalar operation of the formula it
// implements, in the same order and the same precision (IEEE arithmetic is the same in a vector
// lane as in a scalar register; the build neither contracts nor reassociates), so both forms
// give the results of the plain per-sample loop, bit for bit (reference::mixed in
// tests/reference.hpp).

#include "mix_forms.hpp"

#include <immintrin.h>

#include <cmath>
#include <limits>

namespace prismel {
namespace {

constexpr std::size_t LANE_GROUP = 4;

// Transparent up to full scale, then bends towards ±2 (continuous at ±1).
double soft_clip(double y) noexcept {
  const double magnitude = std::abs(y);
  if (magnitude > 1.0) {
    return std::copysign(1.0 + std::tanh(magnitude - 1.0), y);
  }
  return y;
}

// What the filters and the analysis see of a host sample: a NaN or an infinity would stay in
// their recursive state for ever, so it counts as silence there. Four samples at once:
// |x| <= FLT_MAX fails exactly for NaN (unordered) and ±inf, whose lanes the mask clears to
// +0, the scalar form's 0.0f; a finite sample keeps every bit, −0 included.
__m128 sanitized(__m128 x) noexcept {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  return _mm_and_ps(x, _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max())));
}

void store_as_doubles(double* to, __m128 x) noexcept {
  _mm_store_pd(to, _mm_cvtps_pd(x));
  _mm_store_pd(to + 2, _mm_cvtps_pd(_mm_movehl_ps(x, x)));
}

}  // namespace

void clean_inputs_sse2(const float* left, const float* right, std::size_t lanes, float* analysis, double* x,
                       double* x_left, double* x_right) noexcept {
  for (std::size_t i = 0; i < lanes; i += LANE_GROUP) {
    const __m128 clean_left = sanitized(_mm_load_ps(left + i));
    __m128 clean_right = _mm_setzero_ps();
    __m128 mono = clean_left;
    if (right != nullptr) {
      clean_right = sanitized(_mm_load_ps(right + i));
      mono = sanitized(_mm_mul_ps(_mm_add_ps(clean_left, clean_right), _mm_set1_ps(0.5f)));
    }
    _mm_store_ps(analysis + i, mono);
    store_as_doubles(x + i, mono);
    store_as_doubles(x_left + i, clean_left);
    store_as_doubles(x_right + i, clean_right);
  }
}

namespace {

// gain.wet · (wet + (dry_cut ? 0 : dry)) + gain.dry · dry on two samples, `dry` being the host's
// own sample (non-finite ones included). `through` is all ones, or all zeros with Dry Cut: the
// masked dry sample is then +0.0, the scalar form's 0.0.
__m128d mixed(__m128d wet, __m128d dry, __m128d wet_gain, __m128d dry_gain, __m128d through) noexcept {
  return _mm_add_pd(_mm_mul_pd(wet_gain, _mm_add_pd(wet, _mm_and_pd(dry, through))), _mm_mul_pd(dry_gain, dry));
}

// Bit i set when sample i of the pair lies beyond full scale (a NaN does not).
int beyond_full_scale(__m128d y) noexcept {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), y);
  return _mm_movemask_pd(_mm_cmpgt_pd(magnitude, _mm_set1_pd(1.0)));
}

// The second pass of both mix forms below: soft_clip of every kept mix, for a chunk where some
// sample lies beyond full scale.
void bend_beyond_full_scale(const double* mix, std::size_t lanes, float* out) noexcept {
  for (std::size_t i = 0; i < lanes; ++i) {
    out[i] = static_cast<float>(soft_clip(mix[i]));
  }
}

}  // namespace

// soft_clip returns every sample with |y| <= 1 (and NaN) unchanged, so the
// vector pass converts y itself; only when some sample lies beyond full scale does a second,
// scalar pass bend those from the mix it kept in `mix` (and for the others it would store
// float(y) again).
void mix_lanes_sse2(const double* wet, const float* dry, const GainLanes& gains, std::size_t lanes, double* mix,
                    float* out) noexcept {
  const __m128d through = _mm_castsi128_pd(_mm_set1_epi32(gains.dry_cut ? 0 : -1));
  const __m128d steady_wet = _mm_set1_pd(gains.steady.wet);
  const __m128d steady_dry = _mm_set1_pd(gains.steady.dry);
  const auto gain = [](const double* ramp, __m128d steady, std::size_t i) {
    return ramp != nullptr ? _mm_load_pd(ramp + i) : steady;
  };
  int beyond = 0;
  for (std::size_t i = 0; i < lanes; i += LANE_GROUP) {
    const __m128 dry4 = _mm_load_ps(dry + i);
    const __m128d low = mixed(_mm_load_pd(wet + i), _mm_cvtps_pd(dry4), gain(gains.wet, steady_wet, i),
                              gain(gains.dry, steady_dry, i), through);
    const __m128d high = mixed(_mm_load_pd(wet + i + 2), _mm_cvtps_pd(_mm_movehl_ps(dry4, dry4)),
                               gain(gains.wet, steady_wet, i + 2), gain(gains.dry, steady_dry, i + 2), through);
    beyond |= beyond_full_scale(low) | beyond_full_scale(high);
    _mm_store_pd(mix + i, low);
    _mm_store_pd(mix + i + 2, high);
    _mm_store_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
  }
  if (beyond != 0) {
    bend_beyond_full_scale(mix, lanes, out);
  }
}

namespace {

// The AVX forms of sanitized, clean_inputs and mix_lanes, lane for lane the same operations.
// Their wide loads and stores are the unaligned kind, which cost nothing extra on the 32-byte
// aligned chunk buffers and stay correct wherever the engine happens to live.
__attribute__((target("avx"))) __m256 sanitized_avx(__m256 x) noexcept {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  const __m256 finite = _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ);
  return _mm256_and_ps(x, finite);
}

// Eight floats that were just stored four at a time: two loads of four, each of which the
// processor forwards from one store, where one wide load would wait for both to reach the cache.
__attribute__((target("avx"))) __m256 load_by_halves(const float* from) noexcept {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(from)), _mm_load_ps(from + 4), 1);
}

__attribute__((target("avx"))) void store_as_doubles_avx(double* to, __m256 x) noexcept {
  _mm256_storeu_pd(to, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
  _mm256_storeu_pd(to + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
}

}  // namespace

__attribute__((target("avx"))) void clean_inputs_avx(const float* left, const float* right, std::size_t lanes,
                                                     float* analysis, double* x, double* x_left,
                                                     double* x_right) noexcept {
  for (std::size_t i = 0; i < lanes; i += 8) {
    const __m256 clean_left = sanitized_avx(load_by_halves(left + i));
    __m256 clean_right = _mm256_setzero_ps();
    __m256 mono = clean_left;
    if (right != nullptr) {
      clean_right = sanitized_avx(load_by_halves(right + i));
      mono = sanitized_avx(_mm256_mul_ps(_mm256_add_ps(clean_left, clean_right), _mm256_set1_ps(0.5f)));
    }
    _mm256_storeu_ps(analysis + i, mono);
    store_as_doubles_avx(x + i, mono);
    store_as_doubles_avx(x_left + i, clean_left);
    store_as_doubles_avx(x_right + i, clean_right);
  }
}

__attribute__((target("avx"))) void mix_lanes_avx(const double* wet, const float* dry, const GainLanes& gains,
                                                  std::size_t lanes, double* mix, float* out) noexcept {
  const __m256d through = _mm256_castsi256_pd(_mm256_set1_epi32(gains.dry_cut ? 0 : -1));
  const __m256d steady_wet = _mm256_set1_pd(gains.steady.wet);
  const __m256d steady_dry = _mm256_set1_pd(gains.steady.dry);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d one = _mm256_set1_pd(1.0);
  int beyond = 0;
  for (std::size_t i = 0; i < lanes; i += 4) {
    const __m256d host = _mm256_cvtps_pd(_mm_load_ps(dry + i));
    const __m256d through_dry = _mm256_add_pd(_mm256_loadu_pd(wet + i), _mm256_and_pd(host, through));
    const bool ramp = gains.wet != nullptr;
    const __m256d wet_gain = ramp ? _mm256_loadu_pd(gains.wet + i) : steady_wet;
    const __m256d dry_gain = ramp ? _mm256_loadu_pd(gains.dry + i) : steady_dry;
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(wet_gain, through_dry), _mm256_mul_pd(dry_gain, host));
    beyond |= _mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, y), one, _CMP_GT_OQ));
    _mm256_storeu_pd(mix + i, y);
    _mm_store_ps(out + i, _mm256_cvtpd_ps(y));
  }
  if (beyond != 0) {
    bend_beyond_full_scale(mix, lanes, out);
  }
}

}  // namespace prismel
