#include "qel/fft.hpp"

#include <immintrin.h>

#include <cmath>
#include <iterator>
#include <numbers>

#include "invariant.hpp"

namespace qel {

namespace {

struct Complex {
  float re;
  float im;
};

Complex* as_complex(float* buf) noexcept { return reinterpret_cast<Complex*>(buf); }

// z[i] = a + w·b and z[j] = a − w·b, the scalar reference butterfly.
inline void butterfly(Complex& lower, Complex& upper, Complex w) noexcept {
  const Complex a = lower;
  const Complex b = upper;
  const Complex t{b.re * w.re - b.im * w.im, b.re * w.im + b.im * w.re};
  lower = {a.re + t.re, a.im + t.im};
  upper = {a.re - t.re, a.im - t.im};
}

// Bins k and N − k of the split step from Z[k] and Z[N − k].
inline void split_pair(Complex* z, const Complex* post, std::size_t big, std::size_t k) noexcept {
  const Complex a = z[k];
  const Complex b = z[big - k];
  const Complex e{(a.re + b.re) / 2.0f, (a.im - b.im) / 2.0f};
  const Complex d{a.re - b.re, a.im + b.im};
  const Complex w = post[k];
  const Complex w_mirror = post[big - k];
  z[k] = {e.re + (d.im * w.re + d.re * w.im) / 2.0f, e.im + (d.im * w.im - d.re * w.re) / 2.0f};
  z[big - k] = {e.re + (d.im * w_mirror.re - d.re * w_mirror.im) / 2.0f,
                -e.im + (d.im * w_mirror.im + d.re * w_mirror.re) / 2.0f};
}

// The split step's ends, which pair with no other bin: the first two floats, and element N/2,
// which maps onto itself (X[N/2] is the conjugate of Z[N/2]).
inline void split_ends(std::span<float> buf, std::size_t big) noexcept {
  const float p = buf[0];
  const float q = buf[1];
  buf[0] = p + q;
  buf[1] = p - q;
  buf[big + 1] = -buf[big + 1];
}

}  // namespace

RealPackedFft::RealPackedFft(std::size_t n) : n_(n), half_(n / 2), stages_(0) {
  if (n < 4 || (n & (n - 1)) != 0) {
    invariant_failure("n must be a power of 2 and >= 4, got %zu", n);
  }
  stages_ = bit_count_of(half_);

  for (std::size_t i = 0; i < half_; ++i) {
    const std::size_t reversed = reversed_bits(i, stages_);
    if (reversed > i) {
      reversal_swaps_.push_back(i);
      reversal_swaps_.push_back(reversed);
    }
  }

  stage_offsets_.resize(stages_ + 1);
  stage_twiddles_.reserve(2 * (half_ - 1));
  for (std::size_t s = 1; s <= stages_; ++s) {
    stage_offsets_[s] = (std::size_t{1} << s) - 2;
    const std::size_t span = std::size_t{1} << s;
    for (std::size_t h = 0; h < span / 2; ++h) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(h) / static_cast<double>(span);
      stage_twiddles_.push_back(static_cast<float>(std::cos(angle)));
      stage_twiddles_.push_back(static_cast<float>(std::sin(angle)));
    }
  }
  twiddle_cos_pairs_.resize(stage_twiddles_.size());
  twiddle_sin_pairs_.resize(stage_twiddles_.size());
  for (std::size_t i = 0; i < stage_twiddles_.size(); i += 2) {
    twiddle_cos_pairs_[i] = twiddle_cos_pairs_[i + 1] = stage_twiddles_[i];
    twiddle_sin_pairs_[i] = twiddle_sin_pairs_[i + 1] = stage_twiddles_[i + 1];
  }

  post_twiddles_.resize(2 * half_);
  for (std::size_t k = 0; k < half_; ++k) {
    const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    post_twiddles_[2 * k] = static_cast<float>(std::cos(angle));
    post_twiddles_[2 * k + 1] = static_cast<float>(std::sin(angle));
  }
}

void RealPackedFft::check_length(std::span<float> buf) const noexcept {
  if (buf.size() != n_) {
    invariant_failure("buf length must equal n");
  }
}

void RealPackedFft::forward(std::span<float> buf) const noexcept { forward(buf, best()); }

void RealPackedFft::forward(std::span<float> buf, Isa isa) const noexcept {
  check_length(buf);
  bit_reverse(buf);
  transform_bit_reversed(buf, usable(isa));
}

void RealPackedFft::forward_from_bit_reversed(std::span<float> buf) const noexcept {
  check_length(buf);
  transform_bit_reversed(buf, best());
}

namespace {

// One instruction set's kernels of the transform after the bit reversal.
struct FftKernels {
  void (RealPackedFft::*butterfly_stages)(std::span<float>) const noexcept;
  void (RealPackedFft::*split)(std::span<float>) const noexcept;
};

// Indexed by Isa. There are no AVX-512 kernels: Avx512 runs the Avx2 ones.
constexpr FftKernels FFT_KERNELS[] = {
    {&RealPackedFft::butterfly_stages_scalar, &RealPackedFft::split},
    {&RealPackedFft::butterfly_stages_avx2_fma, &RealPackedFft::split_avx2_fma},
    {&RealPackedFft::butterfly_stages_avx2_fma, &RealPackedFft::split_avx2_fma},
};
static_assert(std::size(FFT_KERNELS) == std::size(ALL_ISAS));

}  // namespace

void RealPackedFft::transform_bit_reversed(std::span<float> buf, Isa isa) const noexcept {
  // `isa` is one the processor has.
  const FftKernels& kernels = FFT_KERNELS[static_cast<std::size_t>(isa)];
  (this->*kernels.butterfly_stages)(buf);
  (this->*kernels.split)(buf);
}

void RealPackedFft::bit_reverse(std::span<float> buf) const noexcept {
  Complex* z = as_complex(buf.data());
  const std::size_t* swaps = reversal_swaps_.data();
  const std::size_t count = reversal_swaps_.size();
  for (std::size_t p = 0; p < count; p += 2) {
    const Complex swap = z[swaps[p]];
    z[swaps[p]] = z[swaps[p + 1]];
    z[swaps[p + 1]] = swap;
  }
}

void RealPackedFft::butterfly_stages_scalar(std::span<float> buf) const noexcept {
  Complex* z = as_complex(buf.data());
  for (std::size_t s = 1; s <= stages_; ++s) {
    const std::size_t half = std::size_t{1} << (s - 1);
    const Complex* w = reinterpret_cast<const Complex*>(stage_twiddles_.data() + stage_offsets_[s]);
    for (std::size_t group = 0; group < half_; group += 2 * half) {
      for (std::size_t j = 0; j < half; ++j) {
        butterfly(z[group + j], z[group + j + half], w[j]);
      }
    }
  }
}

void RealPackedFft::split(std::span<float> buf) const noexcept {
  const std::size_t big = half_;
  split_ends(buf, big);
  if (big < 4) {
    return;
  }
  Complex* z = as_complex(buf.data());
  const Complex* post = reinterpret_cast<const Complex*>(post_twiddles_.data());
  for (std::size_t k = 1; k < big / 2; ++k) {
    split_pair(z, post, big, k);
  }
}

// ---- AVX2 + FMA ------------------------------------------------------------------------
// A register holds four complex values (re, im interleaved). Products with a twiddle w are
// formed as fmaddsub(b, (w.re, w.re), (b.im, b.re)·(w.im, w.im)), i.e. the scalar formula
// with the first product fused. Code that must equal the scalar results bit for bit is
// compiled for AVX2 alone: where FMA is enabled, the compiler fuses multiplies into adds of
// vector code even with contraction turned off.

namespace {

__attribute__((target("avx2"))) inline __m256 swap_re_im(__m256 v) noexcept {
  return _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 0, 1));
}

// Four complex values in reverse order.
__attribute__((target("avx2"))) inline __m256 reverse_complex(__m256 v) noexcept {
  return _mm256_permute_ps(_mm256_permute2f128_ps(v, v, 0x01), _MM_SHUFFLE(1, 0, 3, 2));
}

__attribute__((target("avx2,fma"))) inline __m256 twiddled(__m256 b, __m256 w_cos, __m256 w_sin) noexcept {
  return _mm256_fmaddsub_ps(b, w_cos, _mm256_mul_ps(swap_re_im(b), w_sin));
}

// Stages 1 and 2 have fewer than four butterflies per group: they run the scalar formula on
// four complex values (z0, z1, z2, z3) per register, over `floats` floats (a multiple of 8).
__attribute__((target("avx2"), noinline)) void first_two_stages_avx2(float* z, std::size_t floats,
                                                                     const float* twiddles) noexcept {
  const __m256 negate_upper_pair = _mm256_setr_ps(0.f, 0.f, -0.f, -0.f, 0.f, 0.f, -0.f, -0.f);
  const __m256 negate_upper_lane = _mm256_setr_ps(0.f, 0.f, 0.f, 0.f, -0.f, -0.f, -0.f, -0.f);
  const __m256 w1_re = _mm256_set1_ps(twiddles[0]);
  const __m256 w1_im = _mm256_set1_ps(twiddles[1]);
  const __m256 w2 = _mm256_setr_ps(twiddles[2], twiddles[3], twiddles[4], twiddles[5], twiddles[2], twiddles[3],
                                   twiddles[4], twiddles[5]);
  const __m256 w2_re = _mm256_moveldup_ps(w2);
  const __m256 w2_im = _mm256_movehdup_ps(w2);
  for (std::size_t i = 0; i < floats; i += 8) {
    const __m256 v = _mm256_loadu_ps(z + i);
    // Stage 1 inside each 128-bit lane: (z0, z1) -> (z0 + t, z0 − t), t = w·z1.
    const __m256 a1 = _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 b1 = _mm256_permute_ps(v, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 b1_swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 2, 3));
    const __m256 t1 = _mm256_addsub_ps(_mm256_mul_ps(b1, w1_re), _mm256_mul_ps(b1_swapped, w1_im));
    const __m256 s1 = _mm256_add_ps(a1, _mm256_xor_ps(t1, negate_upper_pair));
    // Stage 2 across the lanes: (z0, z1, z2, z3) -> (z0 + t0, z1 + t1, z0 − t0, z1 − t1).
    const __m256 a2 = _mm256_permute2f128_ps(s1, s1, 0x00);
    const __m256 b2 = _mm256_permute2f128_ps(s1, s1, 0x11);
    const __m256 t2 = _mm256_addsub_ps(_mm256_mul_ps(b2, w2_re), _mm256_mul_ps(swap_re_im(b2), w2_im));
    _mm256_storeu_ps(z + i, _mm256_add_ps(a2, _mm256_xor_ps(t2, negate_upper_lane)));
  }
}

}  // namespace

// Stages 1 and 2 as the scalar formula, then the rest two stages per pass (radix 4), so each
// pass over the buffer does two stages' work.
__attribute__((target("avx2,fma"))) void RealPackedFft::butterfly_stages_avx2_fma(
    std::span<float> buf) const noexcept {
  if (stages_ == 1) {
    butterfly_stages_scalar(buf);  // n = 4: a single butterfly
    return;
  }
  float* z = buf.data();
  first_two_stages_avx2(z, 2 * half_, stage_twiddles_.data());
  std::size_t s = 3;
  for (; s + 1 <= stages_; s += 2) {
    radix4_stages_avx2_fma(z, s);
  }
  if (s == stages_) {
    radix2_stage_avx2_fma(z, s);
  }
}

// Stages s and s + 1 in one pass: per run of four complex values, the two butterflies of
// stage s that feed the two of stage s + 1, exactly as the stages would compute them apart.
__attribute__((target("avx2,fma"))) void RealPackedFft::radix4_stages_avx2_fma(float* z,
                                                                               std::size_t stage) const noexcept {
  const std::size_t h = std::size_t{1} << stage;  // floats in half a stage-s group
  const float* cos_s = twiddle_cos_pairs_.data() + stage_offsets_[stage];
  const float* sin_s = twiddle_sin_pairs_.data() + stage_offsets_[stage];
  const float* cos_next = twiddle_cos_pairs_.data() + stage_offsets_[stage + 1];
  const float* sin_next = twiddle_sin_pairs_.data() + stage_offsets_[stage + 1];
  for (std::size_t group = 0; group < 2 * half_; group += 4 * h) {
    float* p = z + group;
    for (std::size_t j = 0; j < h; j += 8) {
      const __m256 w_cos = _mm256_loadu_ps(cos_s + j);
      const __m256 w_sin = _mm256_loadu_ps(sin_s + j);
      const __m256 a = _mm256_loadu_ps(p + j);
      const __m256 b = _mm256_loadu_ps(p + j + h);
      const __m256 c = _mm256_loadu_ps(p + j + 2 * h);
      const __m256 d = _mm256_loadu_ps(p + j + 3 * h);
      const __m256 tb = twiddled(b, w_cos, w_sin);
      const __m256 td = twiddled(d, w_cos, w_sin);
      const __m256 a1 = _mm256_add_ps(a, tb);
      const __m256 b1 = _mm256_sub_ps(a, tb);
      const __m256 c1 = _mm256_add_ps(c, td);
      const __m256 d1 = _mm256_sub_ps(c, td);
      const __m256 tc = twiddled(c1, _mm256_loadu_ps(cos_next + j), _mm256_loadu_ps(sin_next + j));
      const __m256 td1 = twiddled(d1, _mm256_loadu_ps(cos_next + j + h), _mm256_loadu_ps(sin_next + j + h));
      _mm256_storeu_ps(p + j, _mm256_add_ps(a1, tc));
      _mm256_storeu_ps(p + j + 2 * h, _mm256_sub_ps(a1, tc));
      _mm256_storeu_ps(p + j + h, _mm256_add_ps(b1, td1));
      _mm256_storeu_ps(p + j + 3 * h, _mm256_sub_ps(b1, td1));
    }
  }
}

__attribute__((target("avx2,fma"))) void RealPackedFft::radix2_stage_avx2_fma(float* z,
                                                                              std::size_t stage) const noexcept {
  const std::size_t h = std::size_t{1} << stage;  // floats in half a group
  const float* cos_s = twiddle_cos_pairs_.data() + stage_offsets_[stage];
  const float* sin_s = twiddle_sin_pairs_.data() + stage_offsets_[stage];
  for (std::size_t group = 0; group < 2 * half_; group += 2 * h) {
    float* p = z + group;
    for (std::size_t j = 0; j < h; j += 8) {
      const __m256 a = _mm256_loadu_ps(p + j);
      const __m256 t =
          twiddled(_mm256_loadu_ps(p + j + h), _mm256_loadu_ps(cos_s + j), _mm256_loadu_ps(sin_s + j));
      _mm256_storeu_ps(p + j, _mm256_add_ps(a, t));
      _mm256_storeu_ps(p + j + h, _mm256_sub_ps(a, t));
    }
  }
}

// The split step four bins at a time: bins k … k+3 from Z[k … k+3] and their mirrors
// Z[N−k … N−k−3] (loaded and stored in reverse order). Same operations in the same order as
// split_pair, compiled without FMA, so the results equal the scalar split bit for bit.
__attribute__((target("avx2"))) void RealPackedFft::split_avx2_fma(std::span<float> buf) const noexcept {
  const std::size_t big = half_;
  split_ends(buf, big);
  if (big < 4) {
    return;
  }
  float* z = buf.data();
  const float* post = post_twiddles_.data();
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 negate_im = _mm256_setr_ps(0.f, -0.f, 0.f, -0.f, 0.f, -0.f, 0.f, -0.f);
  const __m256 negate_all = _mm256_set1_ps(-0.f);
  std::size_t k = 1;
  // The mirrored run must stay above N/2: k + 3 ≤ N/2 − 1.
  for (; k + 4 <= big / 2; k += 4) {
    const std::size_t mirror = big - k - 3;
    const __m256 a = _mm256_loadu_ps(z + 2 * k);
    const __m256 b = reverse_complex(_mm256_loadu_ps(z + 2 * mirror));
    const __m256 w = _mm256_loadu_ps(post + 2 * k);
    const __m256 w_mirror = reverse_complex(_mm256_loadu_ps(post + 2 * mirror));
    // E = ((a.re + b.re)/2, (a.im − b.im)/2); D = (a.re − b.re, a.im + b.im).
    const __m256 e = _mm256_mul_ps(_mm256_addsub_ps(a, _mm256_xor_ps(b, negate_all)), half);
    const __m256 d = _mm256_addsub_ps(a, b);
    const __m256 d_im = _mm256_movehdup_ps(d);
    const __m256 d_re = _mm256_moveldup_ps(d);
    // X[k] = E + (D.im·c + D.re·s, D.im·s − D.re·c)/2.
    const __m256 p_k = _mm256_mul_ps(d_im, w);
    const __m256 q_k = _mm256_mul_ps(d_re, swap_re_im(w));
    const __m256 x_k =
        _mm256_add_ps(e, _mm256_mul_ps(_mm256_addsub_ps(p_k, _mm256_xor_ps(q_k, negate_all)), half));
    // X[N−k] = conj(E) + (D.im·c′ − D.re·s′, D.im·s′ + D.re·c′)/2.
    const __m256 p_m = _mm256_mul_ps(d_im, w_mirror);
    const __m256 q_m = _mm256_mul_ps(d_re, swap_re_im(w_mirror));
    const __m256 x_m = _mm256_add_ps(_mm256_xor_ps(e, negate_im), _mm256_mul_ps(_mm256_addsub_ps(p_m, q_m), half));
    _mm256_storeu_ps(z + 2 * k, x_k);
    _mm256_storeu_ps(z + 2 * mirror, reverse_complex(x_m));
  }
  Complex* c = as_complex(z);
  const Complex* post_c = reinterpret_cast<const Complex*>(post);
  for (; k < big / 2; ++k) {
    split_pair(c, post_c, big, k);
  }
}

}  // namespace qel
