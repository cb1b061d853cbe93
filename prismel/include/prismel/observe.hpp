#pragma once
// The display's snapshot of the engine: the analysed spectrum on a log-frequency axis, the
// strongest peaks, the 24 voices, and what it takes to draw the combined filter response.
//
// Threads: `observe` and `to_frame` run on the audio thread inside the engine's `frame` and
// allocate nothing; `from_frame` and `response` run on the editor thread on its own copy. The
// two sides share only the 326-float frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "prismel/bank.hpp"
#include "qel/detector.hpp"

namespace prismel {

inline constexpr std::size_t FRAME_WORDS = 326;
inline constexpr std::size_t OBSERVED_PEAKS = 32;
inline constexpr std::size_t SPECTRUM_POINTS = 160;
// The analysis transform the spectrum is read from.
inline constexpr std::size_t ANALYSIS_SIZE = 2048;

struct Observation {
  struct VoiceView {
    float frequency = 0.0f;  // Hz
    float level = 0.0f;      // voice level / 4: 0 … 1 matches the candidate weight
    float damping = 0.0f;    // of the left filter
    std::uint8_t state = 0;  // 0 idle, 1 active, 2 active and self-oscillating, 3 releasing/crossfading
    bool operator==(const VoiceView&) const = default;
  };
  struct PeakView {
    float frequency = 0.0f;  // Hz
    float salience = 0.0f;
    bool operator==(const PeakView&) const = default;
  };

  // The snapshot of a fresh engine: idle voices, no peaks, a silent spectrum.
  static Observation empty() noexcept;

  void observe(std::uint64_t total, const Bank& bank, const qel::PeakDetector& detector, float dry, float wet,
               bool dry_cut, float sample_rate) noexcept;
  // The parts of `observe`: the display spectrum from the detector's n/2 smoothed powers of a
  // 2048-point analysis, and the most salient of the detected peaks in list order.
  void take_spectrum(std::span<const float> power, float sample_rate) noexcept;
  void take_peaks(std::span<const qel::Peak> found) noexcept;
  // `out` holds at least FRAME_WORDS floats.
  void to_frame(std::span<float> out) const noexcept;
  // None unless the frame has exactly FRAME_WORDS values.
  static std::optional<Observation> from_frame(std::span<const float> frame) noexcept;
  // Magnitude of the whole effect's transfer function at `frequency` Hz.
  float response(double frequency) const noexcept;

  // Spectrum point i sits at 40·400^(i/159) Hz.
  static float spectrum_frequency(std::size_t i) noexcept;

  std::array<VoiceView, VOICE_COUNT> voices{};
  std::uint64_t total = 0;
  std::array<PeakView, OBSERVED_PEAKS> peaks{};
  std::array<float, SPECTRUM_POINTS> spectrum{};  // dB
  float sample_rate = 48000.0f;
  float width = 0.0289f;    // the bank's width damping
  float input_gain = 1.0f;  // how the input reaches the output: dry + wet, or dry alone with Dry Cut
  float wet_gain = 1.0f;
  std::uint8_t peak_count = 0;

  bool operator==(const Observation&) const = default;
};

}  // namespace prismel
