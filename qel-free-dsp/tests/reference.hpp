#pragma once
// The plain algorithms of the library's fast paths, written the readable way, for the tests to
// hold the fast paths to:
//   naive_dft      the transform straight from its definition (RealPackedFft; its scalar
//                  kernels are the library's own readable form of the butterflies)
//   PlainDetector  the peak detector as its documentation states it (PeakDetector::detect,
//                  which must match it bit for bit)
// The tracker's readable form is PartialTracker itself, cubic_root's is itself, and the
// resonator's step is written once for all (qel/resonator_step.inl).

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel/detector.hpp"

namespace qel::reference {

// X[k] for k = 0 … n/2 in double precision, straight from the definition.
inline std::vector<std::complex<double>> naive_dft(const std::vector<float>& x) {
  const std::size_t n = x.size();
  std::vector<double> cosine(n), sine(n);
  for (std::size_t i = 0; i < n; ++i) {
    cosine[i] = std::cos(2.0 * 3.14159265358979323846 * static_cast<double>(i) / static_cast<double>(n));
    sine[i] = std::sin(2.0 * 3.14159265358979323846 * static_cast<double>(i) / static_cast<double>(n));
  }
  std::vector<std::complex<double>> spectrum(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    double re = 0.0, im = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      const std::size_t phase = (k * t) % n;
      re += x[t] * cosine[phase];
      im -= x[t] * sine[phase];
    }
    spectrum[k] = {re, im};
  }
  return spectrum;
}

// The detector as its documentation states it, one bin at a time with no shortcuts: the
// reference the optimised detect must match bit for bit.
class PlainDetector {
 public:
  explicit PlainDetector(std::size_t n) : n_(n), magnitudes_(n / 2), smoothed_(n / 2), previous_(n) {}

  float threshold_db = 0.0f;
  std::vector<Peak> peaks;
  std::vector<float> prominences_db;  // of the peaks
  std::vector<float> smoothed() const { return smoothed_; }
  float mean_power() const { return mean_power_; }

  void detect(const std::vector<float>& x, std::uint64_t position, float sample_rate) {
    constexpr float PI = 3.14159265f;
    constexpr float TWO_PI = 6.2831855f;
    const std::size_t h = n_ / 2;
    const float n = static_cast<float>(n_);
    float sum = 0.0f;
    for (std::size_t k = 0; k < h; ++k) {
      const float p = k == 0 ? x[0] * x[0] : x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
      magnitudes_[k] = std::sqrt(p);
      smoothed_[k] += 0.8f * (p - smoothed_[k]);
      if (k > 0) {
        sum += smoothed_[k];
      }
    }
    peaks.clear();
    prominences_db.clear();
    const std::uint64_t d = position - position_;
    const bool continues = has_previous_ && d != 0 && d <= n_ / 4;
    has_previous_ = true;
    position_ = position;
    const float reference = mean_power_;
    mean_power_ = sum / static_cast<float>(h - 1);
    const float floor_amplitude = 0.001f * n / 4.0f;
    const std::vector<float>& m = magnitudes_;
    for (std::size_t k = 2; reference > 0.0f && h > 4 && k <= h - 3; ++k) {
      const float peak = m[k];
      const bool is_maximum =
          peak > 0.0f && m[k - 1] < peak && m[k + 1] <= peak && m[k - 2] < peak && m[k + 2] <= peak;
      if (!is_maximum) {
        continue;
      }
      const float power = std::max({smoothed_[k - 1], smoothed_[k], smoothed_[k + 1]});
      if (power < floor_amplitude * floor_amplitude) {
        continue;
      }
      const float prominence_db = 10.0f * std::log10(power / reference);
      if (prominence_db < threshold_db) {
        continue;
      }
      const float r = std::max(m[k - 1], m[k + 1]) / peak;
      const float delta = (2.0f * r - 1.0f) / (r + 1.0f);
      const float offset = m[k - 1] < m[k + 1] ? delta : -delta;
      const float delta_clamped = std::clamp(delta, 0.0f, 0.5f);
      const float predicted = hann(1.0f + delta_clamped) / hann(delta_clamped);
      const float observed = std::max(std::min(m[k - 1], m[k + 1]) / peak, 1e-12f);
      const float deviation_db = std::abs(20.0f * std::log10(observed / predicted));
      const float quality = std::clamp(2.0f - deviation_db / 1.5f, 0.0f, 1.0f);
      if (quality <= 0.0f) {
        continue;
      }
      const float kf = static_cast<float>(k);
      float bin = kf + offset;
      const float re = x[2 * k];
      const float im = x[2 * k + 1];
      const float previous_re = previous_[2 * k];
      const float previous_im = previous_[2 * k + 1];
      if (continues && previous_re * previous_re + previous_im * previous_im > 0.0625f * (peak * peak)) {
        const float df = static_cast<float>(d);
        const float phi = std::atan2(im * previous_re - re * previous_im, re * previous_re + im * previous_im);
        float e = phi - TWO_PI * kf * df / n;
        e = e - TWO_PI * std::floor((e + PI) / TWO_PI);
        bin = kf + e * n / (TWO_PI * df);
      }
      prominences_db.push_back(prominence_db);
      peaks.push_back(Peak{bin * sample_rate / n, 4.0f * peak / (n * hann(offset)),
                           std::min(1.0f, (prominence_db - threshold_db) / 12.0f) * quality});
    }
    previous_ = x;
  }

 private:
  static float hann(float x) {
    constexpr float PI = 3.14159265f;
    if (std::abs(x) < 1e-6f) {
      return 1.0f;
    }
    if (std::abs(std::abs(x) - 1.0f) < 1e-4f) {
      return 0.5f;
    }
    return std::sin(PI * x) / (PI * x) / (1.0f - x * x);
  }

  std::size_t n_;
  std::vector<float> magnitudes_;
  std::vector<float> smoothed_;
  std::vector<float> previous_;
  bool has_previous_ = false;
  std::uint64_t position_ = 0;
  float mean_power_ = 0.0f;
};

}  // namespace qel::reference
