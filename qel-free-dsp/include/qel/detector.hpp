#pragma once
// Spectral peak detector: turns each STFT frame into a short list of sinusoidal peaks and
// keeps a smoothed power spectrum for display.
//
// A peak is a local maximum over ±2 bins whose smoothed power stands `threshold_db` above the
// previous frame's mean power (and above an absolute floor of a −60 dB FS sinusoid), and
// whose neighbours match the Hann window's main lobe within 3 dB. Its frequency comes from
// the phase advance over the hop when consecutive frames overlap enough, otherwise from the
// ratio of the neighbouring magnitudes. The interpolation formulas assume the periodic Hann
// window of Stft; peaks are at least three bins apart and at most n/4 are reported.
//
// Threads: one owner thread (the audio thread) calls detect; peaks() and smoothed_power()
// views are read on that thread and are valid until the next detect or restart.
// Allocation: only the constructor allocates; detect and restart allocate nothing and take
// no locks.
// Precision: 32-bit float throughout (single-precision math functions only).
// detect takes shortcuts (skipping logarithms it can prove useless, among others) yet gives
// exactly what the plain per-bin form gives: reference::PlainDetector in tests/reference.hpp.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "qel/stft.hpp"

namespace qel {

struct Peak {
  float frequency;  // Hz
  float amplitude;  // linear amplitude of the sinusoid, full scale 1.0
  float salience;   // 0 … 1: how far above the threshold and how sinusoidal
};

class PeakDetector {
 public:
  // For frames of an n-point transform (the STFT window; 2048 in the engine). Peaks need
  // n ≥ 10; below that detect only keeps the smoothed spectrum.
  explicit PeakDetector(std::size_t n);

  PeakDetector(const PeakDetector&) = delete;
  PeakDetector& operator=(const PeakDetector&) = delete;
  PeakDetector(PeakDetector&&) noexcept = default;
  PeakDetector& operator=(PeakDetector&&) noexcept = default;

  // Rebuilds the peak list from `frame` (whose spectrum must hold n floats: invariant failure
  // "frame length must equal n" otherwise) and updates the smoothed power, the mean power
  // and the previous spectrum. `sample_rate` in Hz. No peaks on the first frame after
  // construction or restart (there is no reference level yet), nor after a silent frame.
  void detect(const StftFrame& frame, float sample_rate) noexcept;

  // The peaks of the last detect, in increasing frequency (bin) order.
  std::span<const Peak> peaks() const noexcept { return {peaks_.data(), count_}; }

  // n/2 values: power |X[k]|² per bin, smoothed over frames (new-value weight 0.8).
  std::span<const float> smoothed_power() const noexcept { return smoothed_; }

  // Clears all history (smoothing, reference level, previous spectrum) and the peak list;
  // the threshold is kept.
  void restart() noexcept;

  // Minimum prominence of a peak over the previous frame's mean power, in dB. 0 at first.
  float threshold_db() const noexcept { return threshold_db_; }
  void set_threshold_db(float threshold_db) noexcept { threshold_db_ = threshold_db; }

  // Mean of the smoothed power over bins 1 … n/2 − 1 as of the last detect.
  float mean_power() const noexcept { return mean_power_; }
  std::size_t size() const noexcept { return n_; }
  std::size_t capacity() const noexcept { return peaks_.size(); }  // n/4

 private:
  std::size_t n_;
  bool has_previous_ = false;
  std::uint64_t previous_position_ = 0;
  std::vector<float> magnitudes_;              // n/2: |X[k]| of the current frame
  std::vector<float> smoothed_;                // n/2
  std::vector<float> previous_spectrum_;       // n: the previous frame's packed spectrum
  std::vector<Peak> peaks_;                    // capacity n/4
  std::vector<std::uint64_t> candidate_bits_;  // bit k − 2: bin k may hold a peak
  std::size_t count_ = 0;
  float mean_power_ = 0.0f;
  float threshold_db_ = 0.0f;
  // Levels (power over the reference) below which a peak is surely rejected and from which
  // it surely gets the full level salience, for the threshold `bounds_threshold_db_`.
  struct LevelBounds {
    double reject_below;
    double full_salience_from;
  };
  static LevelBounds level_bounds(float threshold_db) noexcept;
  LevelBounds level_bounds_;
  float bounds_threshold_db_;
};

}  // namespace qel
