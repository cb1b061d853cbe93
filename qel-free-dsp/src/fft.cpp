#include "qel/fft.hpp"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <numbers>

#include "invariant.hpp"

namespace qel {

namespace {

struct Complex {
  float re;
  float im;
};

Complex* as_complex(std::span<float> buf) noexcept {
  return reinterpret_cast<Complex*>(buf.data());
}

bool detect_avx2_fma() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

bool has_avx2_fma() noexcept {
  // Relaxed atomics rather than a function-local static: no guard variable, so the first call
  // from the audio thread cannot take a lock. Racing first calls compute the same answer.
  enum : int { unknown, absent, present };
  static std::atomic<int> cached{unknown};
  int state = cached.load(std::memory_order_relaxed);
  if (state == unknown) {
    state = detect_avx2_fma() ? present : absent;
    cached.store(state, std::memory_order_relaxed);
  }
  return state == present;
}

RealPackedFft::RealPackedFft(std::size_t n) : n_(n), half_(n / 2), stages_(0) {
  if (n < 4 || (n & (n - 1)) != 0) {
    invariant_failure("n must be a power of 2 and >= 4, got %zu", n);
  }
  while ((std::size_t{1} << stages_) < half_) ++stages_;

  bit_reversal_.resize(half_);
  for (std::size_t i = 0; i < half_; ++i) {
    std::size_t reversed = 0;
    for (std::size_t bit = 0; bit < stages_; ++bit) {
      reversed |= ((i >> bit) & 1u) << (stages_ - 1 - bit);
    }
    bit_reversal_[i] = reversed;
  }

  stage_offsets_.resize(stages_ + 1);
  stage_twiddles_.reserve(2 * (half_ - 1));
  for (std::size_t s = 1; s <= stages_; ++s) {
    stage_offsets_[s] = (std::size_t{1} << s) - 2;
    const std::size_t span = std::size_t{1} << s;
    for (std::size_t h = 0; h < span / 2; ++h) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(h) /
                           static_cast<double>(span);
      stage_twiddles_.push_back(static_cast<float>(std::cos(angle)));
      stage_twiddles_.push_back(static_cast<float>(std::sin(angle)));
    }
  }

  post_twiddles_.resize(2 * half_);
  for (std::size_t k = 0; k < half_; ++k) {
    const double angle =
        -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    post_twiddles_[2 * k] = static_cast<float>(std::cos(angle));
    post_twiddles_[2 * k + 1] = static_cast<float>(std::sin(angle));
  }
}

void RealPackedFft::check_length(std::span<float> buf) const noexcept {
  if (buf.size() != n_) {
    invariant_failure("buf length must equal n");
  }
}

void RealPackedFft::forward(std::span<float> buf) const noexcept {
  forward(buf, has_avx2_fma() ? FftPath::avx2_fma : FftPath::scalar);
}

void RealPackedFft::forward(std::span<float> buf, FftPath path) const noexcept {
  check_length(buf);
  bit_reverse(buf);
  if (path == FftPath::avx2_fma) {
    if (!has_avx2_fma()) {
      invariant_failure("the AVX2/FMA transform needs a processor with AVX2 and FMA");
    }
    butterfly_stages_avx2_fma(buf);
  } else {
    butterfly_stages_scalar(buf);
  }
  split(buf);
}

void RealPackedFft::bit_reverse(std::span<float> buf) const noexcept {
  Complex* z = as_complex(buf);
  for (std::size_t i = 0; i < half_; ++i) {
    const std::size_t j = bit_reversal_[i];
    if (j > i) {
      const Complex swap = z[i];
      z[i] = z[j];
      z[j] = swap;
    }
  }
}

void RealPackedFft::butterfly_stages_scalar(std::span<float> buf) const noexcept {
  Complex* z = as_complex(buf);
  for (std::size_t s = 1; s <= stages_; ++s) {
    const std::size_t half = std::size_t{1} << (s - 1);
    const Complex* w = reinterpret_cast<const Complex*>(stage_twiddles_.data() + stage_offsets_[s]);
    for (std::size_t group = 0; group < half_; group += 2 * half) {
      for (std::size_t j = 0; j < half; ++j) {
        const Complex a = z[group + j];
        const Complex b = z[group + j + half];
        const Complex t{b.re * w[j].re - b.im * w[j].im, b.re * w[j].im + b.im * w[j].re};
        z[group + j] = {a.re + t.re, a.im + t.im};
        z[group + j + half] = {a.re - t.re, a.im - t.im};
      }
    }
  }
}

// Stages 1 and 2 have fewer than four butterflies per group: they run the scalar formula
// (separate multiplies and adds, so their results equal the scalar path bit for bit), four
// complex values per register. Later stages use fused multiply-add.
__attribute__((target("avx2,fma"))) void RealPackedFft::butterfly_stages_avx2_fma(
    std::span<float> buf) const noexcept {
  float* z = buf.data();
  const float* twiddles = stage_twiddles_.data();
  const __m256 negate_upper_pair = _mm256_setr_ps(0.f, 0.f, -0.f, -0.f, 0.f, 0.f, -0.f, -0.f);
  const __m256 negate_upper_lane = _mm256_setr_ps(0.f, 0.f, 0.f, 0.f, -0.f, -0.f, -0.f, -0.f);

  if (stages_ == 1) {
    // n = 4: one butterfly, z0 ± w·z1.
    Complex* c = as_complex(buf);
    const Complex w{twiddles[0], twiddles[1]};
    const Complex a = c[0];
    const Complex b = c[1];
    const Complex t{b.re * w.re - b.im * w.im, b.re * w.im + b.im * w.re};
    c[0] = {a.re + t.re, a.im + t.im};
    c[1] = {a.re - t.re, a.im - t.im};
    return;
  }

  // Stages 1 and 2 together on each run of four complex values.
  {
    const __m256 w1_re = _mm256_set1_ps(twiddles[0]);
    const __m256 w1_im = _mm256_set1_ps(twiddles[1]);
    const __m256 w2 = _mm256_setr_ps(twiddles[2], twiddles[3], twiddles[4], twiddles[5],
                                     twiddles[2], twiddles[3], twiddles[4], twiddles[5]);
    const __m256 w2_re = _mm256_moveldup_ps(w2);
    const __m256 w2_im = _mm256_movehdup_ps(w2);
    for (std::size_t i = 0; i < 2 * half_; i += 8) {
      const __m256 v = _mm256_loadu_ps(z + i);
      // Stage 1, inside each 128-bit lane: (z0, z1) -> (z0 + t, z0 - t), t = w·z1.
      const __m256 a1 = _mm256_permute_ps(v, _MM_SHUFFLE(1, 0, 1, 0));
      const __m256 b1 = _mm256_permute_ps(v, _MM_SHUFFLE(3, 2, 3, 2));
      const __m256 b1_swapped = _mm256_permute_ps(v, _MM_SHUFFLE(2, 3, 2, 3));
      const __m256 t1 = _mm256_addsub_ps(_mm256_mul_ps(b1, w1_re), _mm256_mul_ps(b1_swapped, w1_im));
      const __m256 s1 = _mm256_add_ps(a1, _mm256_xor_ps(t1, negate_upper_pair));
      // Stage 2, across the lanes: (z0, z1, z2, z3) -> (z0 + t0, z1 + t1, z0 - t0, z1 - t1).
      const __m256 a2 = _mm256_permute2f128_ps(s1, s1, 0x00);
      const __m256 b2 = _mm256_permute2f128_ps(s1, s1, 0x11);
      const __m256 b2_swapped = _mm256_permute_ps(b2, _MM_SHUFFLE(2, 3, 0, 1));
      const __m256 t2 = _mm256_addsub_ps(_mm256_mul_ps(b2, w2_re), _mm256_mul_ps(b2_swapped, w2_im));
      _mm256_storeu_ps(z + i, _mm256_add_ps(a2, _mm256_xor_ps(t2, negate_upper_lane)));
    }
  }

  for (std::size_t s = 3; s <= stages_; ++s) {
    const std::size_t half = std::size_t{1} << (s - 1);  // complex values
    const float* w = twiddles + stage_offsets_[s];
    for (std::size_t group = 0; group < 2 * half_; group += 4 * half) {
      float* lower = z + group;
      float* upper = lower + 2 * half;
      for (std::size_t j = 0; j < 2 * half; j += 8) {
        const __m256 a = _mm256_loadu_ps(lower + j);
        const __m256 b = _mm256_loadu_ps(upper + j);
        const __m256 wv = _mm256_loadu_ps(w + j);
        const __m256 w_re = _mm256_moveldup_ps(wv);
        const __m256 w_im = _mm256_movehdup_ps(wv);
        const __m256 b_swapped = _mm256_permute_ps(b, _MM_SHUFFLE(2, 3, 0, 1));
        // (b.re·w.re − b.im·w.im, b.im·w.re + b.re·w.im)
        const __m256 t = _mm256_fmaddsub_ps(b, w_re, _mm256_mul_ps(b_swapped, w_im));
        _mm256_storeu_ps(lower + j, _mm256_add_ps(a, t));
        _mm256_storeu_ps(upper + j, _mm256_sub_ps(a, t));
      }
    }
  }
}

void RealPackedFft::split(std::span<float> buf) const noexcept {
  Complex* z = as_complex(buf);
  const Complex* post = reinterpret_cast<const Complex*>(post_twiddles_.data());
  const std::size_t big = half_;
  const float p = z[0].re;
  const float q = z[0].im;
  buf[0] = p + q;
  buf[1] = p - q;
  // Element N/2 maps onto itself: X[N/2] is the conjugate of Z[N/2].
  buf[big + 1] = -buf[big + 1];
  if (big < 4) return;
  for (std::size_t k = 1; k < big / 2; ++k) {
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
}

}  // namespace qel
