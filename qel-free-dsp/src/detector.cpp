#include "qel/detector.hpp"

#include <algorithm>
#include <cmath>

#include "invariant.hpp"

namespace qel {

namespace {

constexpr float pi = 3.14159265f;
constexpr float two_pi = 6.2831855f;

// Normalised magnitude response of the Hann window `x` bins from a sinusoid: W(0) = 1,
// W(±1) = 0.5 (the removable singularities are filled in).
float hann_kernel(float x) noexcept {
  if (std::abs(x) < 1e-6f) return 1.0f;
  if (std::abs(std::abs(x) - 1.0f) < 1e-4f) return 0.5f;
  const float px = pi * x;
  return std::sin(px) / px / (1.0f - x * x);
}

}  // namespace

PeakDetector::PeakDetector(std::size_t n)
    : n_(n),
      magnitudes_(n / 2, 0.0f),
      smoothed_(n / 2, 0.0f),
      previous_spectrum_(n, 0.0f),
      peaks_(n / 4, Peak{0.0f, 0.0f, 0.0f}) {}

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

  float sum = 0.0f;
  for (std::size_t k = 0; k < h; ++k) {
    const float p = k == 0 ? x[0] * x[0] : x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
    magnitudes_[k] = std::sqrt(p);
    smoothed_[k] += 0.8f * (p - smoothed_[k]);
    if (k > 0) sum += smoothed_[k];
  }
  count_ = 0;

  // Consecutive frames overlapping by at least three quarters allow a phase estimate. The
  // comparison is d ≤ n/4 rather than 4·d ≤ n so that a position going backwards (a huge
  // unsigned d) cannot wrap into range.
  const std::uint64_t d = frame.position - previous_position_;
  const bool continues = has_previous_ && d != 0 && d <= n_ / 4;
  has_previous_ = true;
  previous_position_ = frame.position;

  const float reference_power = mean_power_;
  mean_power_ = sum / static_cast<float>(h - 1);

  if (reference_power > 0.0f && h > 4) {
    const float floor_amplitude = 0.001f * n / 4.0f;  // a −60 dB FS sinusoid after the window
    const float power_floor = floor_amplitude * floor_amplitude;
    const float* previous = previous_spectrum_.data();
    const float* m = magnitudes_.data();
    for (std::size_t k = 2; k <= h - 3; ++k) {
      const float peak = m[k];
      if (!(peak > 0.0f && m[k - 1] < peak && m[k + 1] <= peak && m[k - 2] < peak &&
            m[k + 2] <= peak)) {
        continue;
      }
      const float power = std::max({smoothed_[k - 1], smoothed_[k], smoothed_[k + 1]});
      if (power < power_floor) continue;
      const float prominence_db = 10.0f * std::log10(power / reference_power);
      if (prominence_db < threshold_db_) continue;

      // Offset from the ratio of the larger neighbour (exact for a lone Hann-windowed sine).
      const float r = std::max(m[k - 1], m[k + 1]) / peak;
      const float delta = (2.0f * r - 1.0f) / (r + 1.0f);
      const float offset = m[k - 1] < m[k + 1] ? delta : -delta;
      const float delta_clamped = std::clamp(delta, 0.0f, 0.5f);

      // How well the smaller neighbour matches the Hann main lobe at that offset.
      const float predicted = hann_kernel(1.0f + delta_clamped) / hann_kernel(delta_clamped);
      const float observed = std::max(std::min(m[k - 1], m[k + 1]) / peak, 1e-12f);
      const float deviation_db = std::abs(20.0f * std::log10(observed / predicted));
      const float quality = std::clamp(2.0f - deviation_db / 1.5f, 0.0f, 1.0f);
      if (quality <= 0.0f) continue;

      // Unreachable while maxima are three bins apart (at most h/3 of them); kept as the
      // bound of the fixed list.
      if (count_ == peaks_.size()) break;

      const float kf = static_cast<float>(k);
      float bin = kf + offset;
      const float re = x[2 * k];
      const float im = x[2 * k + 1];
      const float previous_re = previous[2 * k];
      const float previous_im = previous[2 * k + 1];
      if (continues &&
          previous_re * previous_re + previous_im * previous_im > 0.0625f * (peak * peak)) {
        // Phase advance over the hop, less the advance of the bin centre, wrapped.
        const float df = static_cast<float>(d);
        const float phi = std::atan2(im * previous_re - re * previous_im,
                                     re * previous_re + im * previous_im);
        float e = phi - two_pi * kf * df / n;
        e = e - two_pi * std::floor((e + pi) / two_pi);
        bin = kf + e * n / (two_pi * df);
      }

      peaks_[count_++] = Peak{bin * sample_rate / n, 4.0f * peak / (n * hann_kernel(offset)),
                              std::min(1.0f, (prominence_db - threshold_db_) / 12.0f) * quality};
    }
  }
  std::copy(x, x + n_, previous_spectrum_.begin());
}

}  // namespace qel
