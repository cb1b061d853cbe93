#include "qel/detector.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "invariant.hpp"

namespace qel {

namespace {

constexpr float PI = 3.14159265f;
constexpr float TWO_PI = 6.2831855f;

// Normalised magnitude response of the Hann window `x` bins from a sinusoid: W(0) = 1,
// W(±1) = 0.5 (the removable singularities are filled in).
float hann_kernel(float x) noexcept {
  if (std::abs(x) < 1e-6f) {
    return 1.0f;
  }
  if (std::abs(std::abs(x) - 1.0f) < 1e-4f) {
    return 0.5f;
  }
  const float px = PI * x;
  return std::sin(px) / px / (1.0f - x * x);
}

// The vector paths below use SSE2, which every x86-64 processor has, so there is no run-time
// dispatch: each lane performs the scalar formula's own IEEE operations on its own bin, in the
// same order and with the same operands (mul, add, sub and a correctly rounded sqrt; ordered
// comparisons, false on NaN just like the scalar `<`), so every result is the scalar one.

// Power p = |X[k]|², magnitude √p and smoothed power s += 0.8·(p − s) of every bin k < h.
// Bin 0 is the real DC term (x[1] holds the Nyquist bin, which is not analysed).
void update_bins(const float* x, std::size_t h, float* magnitudes, float* smoothed) noexcept {
  const auto update = [&](std::size_t k, float p) {
    magnitudes[k] = std::sqrt(p);
    smoothed[k] += 0.8f * (p - smoothed[k]);
  };
  if (h == 0) {
    return;
  }
  update(0, x[0] * x[0]);
  std::size_t k = 1;
  const __m128 weight = _mm_set1_ps(0.8f);
  for (; k + 4 <= h; k += 4) {
    const __m128 low = _mm_loadu_ps(x + 2 * k);       // re k, im k, re k+1, im k+1
    const __m128 high = _mm_loadu_ps(x + 2 * k + 4);  // re k+2, im k+2, re k+3, im k+3
    const __m128 re = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 p = _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im));
    _mm_storeu_ps(magnitudes + k, _mm_sqrt_ps(p));
    const __m128 s = _mm_loadu_ps(smoothed + k);
    _mm_storeu_ps(smoothed + k, _mm_add_ps(s, _mm_mul_ps(weight, _mm_sub_ps(p, s))));
  }
  for (; k < h; ++k) {
    update(k, x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1]);
  }
}

// The power a peak at bin k is judged by: the largest smoothed power of bins k − 1 … k + 1
// as std::max takes it, in that order by `<` (a NaN first is kept, a later NaN never taken).
float peak_power(const float* smoothed, std::size_t k) noexcept {
  return std::max({smoothed[k - 1], smoothed[k], smoothed[k + 1]});
}

// Whether bin k can hold a peak before its level is compared with the reference: a positive
// strict local maximum over ±2 bins (a tie goes to the lower bin) whose power reaches the
// floor. 2 ≤ k ≤ h − 3.
bool is_candidate(const float* m, const float* smoothed, std::size_t k, float power_floor) noexcept {
  const float peak = m[k];
  if (!(peak > 0.0f && m[k - 1] < peak && m[k + 1] <= peak && m[k - 2] < peak && m[k + 2] <= peak)) {
    return false;
  }
  return !(peak_power(smoothed, k) < power_floor);
}

// is_candidate for bins k … k + 3 as bits 0 … 3. Every comparison is computed for every lane
// rather than short-circuited; they have no side effects, so the conjunction is the same.
unsigned candidate_mask(const float* m, const float* smoothed, std::size_t k, __m128 power_floor) noexcept {
  const __m128 peak = _mm_loadu_ps(m + k);
  __m128 is_maximum = _mm_cmpgt_ps(peak, _mm_setzero_ps());
  is_maximum = _mm_and_ps(is_maximum, _mm_cmplt_ps(_mm_loadu_ps(m + k - 1), peak));
  is_maximum = _mm_and_ps(is_maximum, _mm_cmple_ps(_mm_loadu_ps(m + k + 1), peak));
  is_maximum = _mm_and_ps(is_maximum, _mm_cmplt_ps(_mm_loadu_ps(m + k - 2), peak));
  is_maximum = _mm_and_ps(is_maximum, _mm_cmple_ps(_mm_loadu_ps(m + k + 2), peak));
  // peak_power: largest = s[k−1], then largest = s[j] wherever largest < s[j]. maxps(a, b)
  // is a > b ? a : b, so maxps(s[j], largest) is that step exactly, NaNs and signed zeros
  // included.
  __m128 largest = _mm_loadu_ps(smoothed + k - 1);
  largest = _mm_max_ps(_mm_loadu_ps(smoothed + k), largest);
  largest = _mm_max_ps(_mm_loadu_ps(smoothed + k + 1), largest);
  // !(largest < floor), which is true for NaN like the scalar negation.
  const __m128 loud = _mm_cmpnlt_ps(largest, power_floor);
  return static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(is_maximum, loud)));
}

// Sets bit k − 2 of `bits` for every candidate bin k in 2 … h − 3 (h > 4; all h − 4 bits are
// written) and returns the sum of smoothed[1 … h − 1], added one bin at a time in increasing
// order: the order of that float sum decides the mean power bit for bit. The candidate
// tests are interleaved with the sum's chain of dependent additions so that they overlap
// it. Each word of bits is gathered in a register.
float find_candidates(const float* m, const float* smoothed, std::size_t h, float power_floor,
                      std::uint64_t* bits) noexcept {
  const __m128 floor4 = _mm_set1_ps(power_floor);
  std::uint64_t word = 0;
  float sum = 0.0f;
  sum += smoothed[1];
  std::size_t k = 2;
  for (; k + 3 <= h - 3; k += 4) {
    const std::size_t i = k - 2;  // a multiple of 4, so the four bits share one word
    word |= std::uint64_t{candidate_mask(m, smoothed, k, floor4)} << (i % 64);
    if (i % 64 == 60) {
      bits[i / 64] = word;
      word = 0;
    }
    sum += smoothed[k];
    sum += smoothed[k + 1];
    sum += smoothed[k + 2];
    sum += smoothed[k + 3];
  }
  // Fewer than four bins remain, from a multiple of 4 bits: they share the last word.
  for (; k <= h - 3; ++k) {
    word |= std::uint64_t{is_candidate(m, smoothed, k, power_floor)} << ((k - 2) % 64);
    sum += smoothed[k];
  }
  if ((h - 4) % 64 != 0) {
    bits[(h - 4) / 64] = word;
  }
  for (; k < h; ++k) {
    sum += smoothed[k];
  }
  return sum;
}

// The sum of smoothed[1 … h − 1] in increasing order, as find_candidates adds it, for frames
// that look for no peaks (the first, and those after silence). Adding ±0 leaves any sum
// other than −0 unchanged, and this sum starts at +0 and could only become −0 by adding −0
// to −0; so four bins of zero power (the whole spectrum in silence) are skipped at once
// without changing a bit. NaN compares unequal to zero and is added.
float sum_smoothed(const float* smoothed, std::size_t h) noexcept {
  float sum = 0.0f;
  std::size_t k = 1;
  for (; k + 4 <= h; k += 4) {
    const __m128 s = _mm_loadu_ps(smoothed + k);
    if (_mm_movemask_ps(_mm_cmpneq_ps(s, _mm_setzero_ps())) == 0) {
      continue;
    }
    sum += smoothed[k];
    sum += smoothed[k + 1];
    sum += smoothed[k + 2];
    sum += smoothed[k + 3];
  }
  for (; k < h; ++k) {
    sum += smoothed[k];
  }
  return sum;
}

// Ratios of the observed to the predicted neighbour inside these bounds are within
// 1.489 dB of 0 dB (the bounds are rounded inwards from ±1.49 dB), so the deviation, even
// computed with a log10f off by 100 ulp, stays below 1.5 dB and the quality
// clamp(2 − deviation/1.5, 0, 1) is exactly 1.
constexpr double FULL_QUALITY_LOW = 0.8424;
constexpr double FULL_QUALITY_HIGH = 1.187;

}  // namespace

PeakDetector::PeakDetector(std::size_t n)
    : n_(n),
      magnitudes_(n / 2, 0.0f),
      smoothed_(n / 2, 0.0f),
      previous_spectrum_(n, 0.0f),
      peaks_(n / 4, Peak{0.0f, 0.0f, 0.0f}),
      candidate_bits_(n / 2 > 4 ? (n / 2 - 4 + 63) / 64 : 0, 0),
      level_bounds_(level_bounds(threshold_db_)),
      bounds_threshold_db_(threshold_db_) {}

// Shortcuts past log10 whose outcome is certain. A level q = power/reference is rejected
// when 10·log10(q) < T (T = threshold_db) and gets the full level salience
// min(1, (10·log10(q) − T)/12) = 1 when 10·log10(q) − T ≥ 12. Outside a margin of 0.01 dB
// around both edges the computed log10f cannot change either outcome: |log10 q| < 46 for
// every positive float, so even a log10f off by 100 ulp (glibc's is within a few) errs by
// under 100·2⁻¹⁸ in log10 q, 0.004 dB after the factor 10, whose own rounding adds under
// 2⁻¹⁶ dB; rounding is monotone, so a sum at or above 12 stays at or above 12 and the
// division by 12 stays at or above 1. The bounds are computed in double, far more
// precisely than the margin; a threshold that is not finite gets no shortcuts (NaN bounds
// fail every comparison).
PeakDetector::LevelBounds PeakDetector::level_bounds(float threshold_db) noexcept {
  if (!std::isfinite(threshold_db)) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    return {none, none};
  }
  const double t = threshold_db;
  return {std::pow(10.0, (t - 0.01) / 10.0), std::pow(10.0, (t + 12.0 + 0.01) / 10.0)};
}

void PeakDetector::restart() noexcept {
  std::fill(magnitudes_.begin(), magnitudes_.end(), 0.0f);
  std::fill(smoothed_.begin(), smoothed_.end(), 0.0f);
  std::fill(previous_spectrum_.begin(), previous_spectrum_.end(), 0.0f);
  has_previous_ = false;
  mean_power_ = 0.0f;
  count_ = 0;
}

void PeakDetector::detect(const StftFrame& frame, float sample_rate) noexcept {
  if (frame.spectrum.size() != n_) {
    invariant_failure("frame length must equal n");
  }
  const float* x = frame.spectrum.data();
  const std::size_t h = n_ / 2;
  const float n = static_cast<float>(n_);
  // Locals, so that the float stores below cannot make the compiler reload them.
  float* const m = magnitudes_.data();
  float* const smoothed = smoothed_.data();
  const float* const previous = previous_spectrum_.data();

  update_bins(x, h, m, smoothed);
  count_ = 0;

  // Consecutive frames overlapping by at least three quarters allow a phase estimate. The
  // comparison is d ≤ n/4 rather than 4·d ≤ n so that a position going backwards (a huge
  // unsigned d) cannot wrap into range.
  const std::uint64_t d = frame.position - previous_position_;
  const bool continues = has_previous_ && d != 0 && d <= n_ / 4;
  has_previous_ = true;
  previous_position_ = frame.position;

  const float reference_power = mean_power_;
  const bool find_peaks = reference_power > 0.0f && h > 4;
  const float floor_amplitude = 0.001f * n / 4.0f;  // a −60 dB FS sinusoid after the window
  const float power_floor = floor_amplitude * floor_amplitude;
  std::uint64_t* const bits = candidate_bits_.data();
  const float sum = find_peaks ? find_candidates(m, smoothed, h, power_floor, bits) : sum_smoothed(smoothed, h);
  mean_power_ = sum / static_cast<float>(h - 1);

  if (find_peaks) {
    if (std::bit_cast<std::uint32_t>(bounds_threshold_db_) != std::bit_cast<std::uint32_t>(threshold_db_)) {
      level_bounds_ = level_bounds(threshold_db_);
      bounds_threshold_db_ = threshold_db_;
    }
    // The candidates in increasing bin order; the local-maximum and floor tests are done.
    for (std::size_t word = 0; word < candidate_bits_.size(); ++word) {
      for (std::uint64_t rest = bits[word]; rest != 0; rest &= rest - 1) {
        const std::size_t k = word * 64 + static_cast<std::size_t>(std::countr_zero(rest)) + 2;
        const float peak = m[k];
        const float power = peak_power(smoothed, k);
        const float level = power / reference_power;
        if (level < level_bounds_.reject_below) {
          continue;
        }
        float level_salience = 1.0f;
        if (!(level >= level_bounds_.full_salience_from)) {
          const float prominence_db = 10.0f * std::log10(level);
          if (prominence_db < threshold_db_) {
            continue;
          }
          level_salience = std::min(1.0f, (prominence_db - threshold_db_) / 12.0f);
        }

        // Offset from the ratio of the larger neighbour (exact for a lone Hann-windowed sine).
        const float r = std::max(m[k - 1], m[k + 1]) / peak;
        const float delta = (2.0f * r - 1.0f) / (r + 1.0f);
        const float offset = m[k - 1] < m[k + 1] ? delta : -delta;
        const float delta_clamped = std::clamp(delta, 0.0f, 0.5f);

        // How well the smaller neighbour matches the Hann main lobe at that offset.
        const float kernel_at_delta = hann_kernel(delta_clamped);
        const float predicted = hann_kernel(1.0f + delta_clamped) / kernel_at_delta;
        const float observed = std::max(std::min(m[k - 1], m[k + 1]) / peak, 1e-12f);
        const float match = observed / predicted;
        float quality = 1.0f;
        if (!(match >= FULL_QUALITY_LOW && match <= FULL_QUALITY_HIGH)) {
          const float deviation_db = std::abs(20.0f * std::log10(match));
          quality = std::clamp(2.0f - deviation_db / 1.5f, 0.0f, 1.0f);
          if (quality <= 0.0f) {
            continue;
          }
        }

        // Unreachable while maxima are three bins apart (at most h/3 of them); kept as the
        // bound of the fixed list (later candidates find it full as well).
        if (count_ == peaks_.size()) {
          break;
        }

        const float kf = static_cast<float>(k);
        float bin = kf + offset;
        const float re = x[2 * k];
        const float im = x[2 * k + 1];
        const float previous_re = previous[2 * k];
        const float previous_im = previous[2 * k + 1];
        if (continues && previous_re * previous_re + previous_im * previous_im > 0.0625f * (peak * peak)) {
          // Phase advance over the hop, less the advance of the bin centre, wrapped.
          const float df = static_cast<float>(d);
          const float phi = std::atan2(im * previous_re - re * previous_im, re * previous_re + im * previous_im);
          float e = phi - TWO_PI * kf * df / n;
          e = e - TWO_PI * std::floor((e + PI) / TWO_PI);
          bin = kf + e * n / (TWO_PI * df);
        }

        // The larger neighbour on the right (offset = δ ∈ [0, 0.5]) asks hann_kernel for the
        // value it gave above; equal floats other than ±0 are equal bits, and ±0 both give 1.
        const float kernel_at_offset = offset == delta_clamped ? kernel_at_delta : hann_kernel(offset);
        peaks_[count_++] =
            Peak{bin * sample_rate / n, 4.0f * peak / (n * kernel_at_offset), level_salience * quality};
      }
    }
  }
  std::copy(x, x + n_, previous_spectrum_.begin());
}

}  // namespace qel
