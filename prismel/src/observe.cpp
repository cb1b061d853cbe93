/*
 * Turns the state of a voice bank and a peak detector into one fixed-size snapshot for display,
 * and carries it as a flat array of floats. observe gathers gains, spectrum, peaks and voices;
 * to_frame and from_frame write and read them through the offsets below, which both must share.
 * Only the low 24 bits of the sample count survive that trip. response works from the snapshot
 * alone, so a rebuilt copy can be evaluated without the bank.
 */
#include "prismel/observe.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace prismel {
namespace {

// Frame layout.
constexpr std::size_t TOTAL_AT = 0;
constexpr std::size_t SAMPLE_RATE_AT = 1;
constexpr std::size_t PEAK_COUNT_AT = 2;
constexpr std::size_t WIDTH_AT = 3;
constexpr std::size_t INPUT_GAIN_AT = 4;
constexpr std::size_t WET_GAIN_AT = 5;
// Two words per peak (frequency, salience), then four per voice (frequency, level, damping,
// state); the assertion below ties their sum to FRAME_WORDS.
constexpr std::size_t PEAKS_AT = 6;
constexpr std::size_t VOICES_AT = PEAKS_AT + 2 * OBSERVED_PEAKS;
constexpr std::size_t SPECTRUM_AT = VOICES_AT + 4 * VOICE_COUNT;
static_assert(SPECTRUM_AT + SPECTRUM_POINTS == FRAME_WORDS);

constexpr float SILENT_DB = -120.0f;
// Half a display step, 400^(1/318): each spectrum point covers the bins within it.
constexpr float HALF_STEP = 1.0190197f;

// Releasing and crossfading voices share code 3. from_frame turns 4 and above into 0, so a new
// code must be admitted there too.
std::uint8_t state_code(const Voice& v) noexcept {
  switch (v.state) {
    case VoiceState::Idle:
      return 0;
    case VoiceState::Active:
      return v.singing ? 2 : 1;
    case VoiceState::Releasing:
    case VoiceState::Crossfading:
      break;
  }
  return 3;
}

// Non-negative float to an unsigned integer; negative and NaN give 0.
std::uint64_t to_unsigned(float x, std::uint64_t limit) noexcept {
  if (!(x > 0.0f)) {
    return 0;
  }
  // Converting a float beyond the integer's range is undefined, so the bound comes first; the
  // largest uint64_t rounds to 2^64 as a float, which >= still catches.
  if (x >= static_cast<float>(limit)) {
    return limit;
  }
  return static_cast<std::uint64_t>(x);
}

}  // namespace

Observation Observation::empty() noexcept {
  Observation o;
  // A spectrum left at zeros would read as 0 dB, the level of a full-scale sinusoid.
  o.spectrum.fill(SILENT_DB);
  return o;
}

float Observation::spectrum_frequency(std::size_t i) noexcept {
  return 40.0f * std::pow(400.0f, static_cast<float>(i) / 159.0f);
}

void Observation::observe(std::uint64_t at, const Bank& bank, const qel::PeakDetector& detector, float dry,
                          float wet, bool dry_cut, float rate) noexcept {
  total = at;
  sample_rate = rate;
  width = static_cast<float>(bank.controls.width_damping);
  // The mix adds the dry signal again through the wet gain unless dry_cut is set: dry 0.3 and wet
  // 0.7 give 1.0, or 0.3 with the cut.
  input_gain = dry + (dry_cut ? 0.0f : wet);
  wet_gain = wet;

  take_spectrum(detector.smoothed_power(), rate);
  take_peaks(detector.peaks());

  for (std::size_t i = 0; i < VOICE_COUNT; ++i) {
    const Voice& v = bank.voices[i];
    voices[i] = VoiceView{static_cast<float>(v.current_frequency), static_cast<float>(bank.level(i) * 0.25),
                          static_cast<float>(v.filters[0].damping()), state_code(v)};
  }
}

void Observation::take_spectrum(std::span<const float> power, float rate) noexcept {
  const auto half = static_cast<std::int64_t>(ANALYSIS_SIZE / 2);
  const float bin = rate / static_cast<float>(ANALYSIS_SIZE);
  for (std::size_t i = 0; i < SPECTRUM_POINTS; ++i) {
    const float f = spectrum_frequency(i);
    const auto lo = static_cast<std::int64_t>(std::ceil(f / HALF_STEP / bin));
    const auto hi = std::min(static_cast<std::int64_t>(std::floor(f * HALF_STEP / bin)), half - 1);
    float v = 0.0f;
    // With 12 Hz bins the 40 Hz point spans bins 3.27 to 3.40, so lo = 4 and hi = 3, and the value
    // lies a third of the way from bin 3 to bin 4. Otherwise the maximum keeps a narrow peak
    // visible.
    if (lo <= hi) {
      v = *std::max_element(power.begin() + lo, power.begin() + hi + 1);
    } else {
      // The display step is narrower than a bin here: interpolate between the two neighbours.
      const float x = f / bin;
      const auto j = std::min(static_cast<std::int64_t>(std::floor(x)), half - 2);
      const auto uj = static_cast<std::size_t>(j);
      v = power[uj] + (power[uj + 1] - power[uj]) * (x - static_cast<float>(j));
    }
    // The amplitude a Hann-windowed sinusoid of this power would have.
    const float amplitude = std::sqrt(std::max(v, 0.0f)) * 4.0f / static_cast<float>(ANALYSIS_SIZE);
    spectrum[i] = std::max(20.0f * std::log10(std::max(amplitude, 1e-9f)), SILENT_DB);
  }
}

void Observation::take_peaks(std::span<const qel::Peak> found) noexcept {
  float threshold = -1.0f;
  if (found.size() > OBSERVED_PEAKS) {
    // The salience above which at least OBSERVED_PEAKS peaks stand.
    float low = 0.0f;
    float high = 1.0f;
    // Bisection finds the cut without sorting or allocating: low moves only to a level that enough
    // peaks exceed. Twenty halvings narrow it to about a millionth; if ties let too many through,
    // the copy below stops at the first OBSERVED_PEAKS.
    for (int step = 0; step < 20; ++step) {
      const float mid = (low + high) / 2.0f;
      const auto above =
          std::count_if(found.begin(), found.end(), [mid](const qel::Peak& p) { return p.salience > mid; });
      if (static_cast<std::size_t>(above) >= OBSERVED_PEAKS) {
        low = mid;
      } else {
        high = mid;
      }
    }
    threshold = low;
  }
  std::size_t copied = 0;
  for (const qel::Peak& p : found) {
    if (copied == OBSERVED_PEAKS) {
      break;
    }
    if (p.salience > threshold) {
      peaks[copied++] = PeakView{p.frequency, p.salience};
    }
  }
  peak_count = static_cast<std::uint8_t>(copied);
  std::fill(peaks.begin() + static_cast<std::ptrdiff_t>(copied), peaks.end(), PeakView{});
}

void Observation::to_frame(std::span<float> out) const noexcept {
  // A float holds every integer only up to 2^24, so the count wraps there, after about 350 s at 48
  // kHz.
  out[TOTAL_AT] = static_cast<float>(total & 0xFFFFFFu);
  out[SAMPLE_RATE_AT] = sample_rate;
  out[PEAK_COUNT_AT] = static_cast<float>(peak_count);
  out[WIDTH_AT] = width;
  out[INPUT_GAIN_AT] = input_gain;
  out[WET_GAIN_AT] = wet_gain;
  for (std::size_t i = 0; i < OBSERVED_PEAKS; ++i) {
    out[PEAKS_AT + 2 * i] = peaks[i].frequency;
    out[PEAKS_AT + 2 * i + 1] = peaks[i].salience;
  }
  for (std::size_t i = 0; i < VOICE_COUNT; ++i) {
    const std::size_t at = VOICES_AT + 4 * i;
    out[at] = voices[i].frequency;
    out[at + 1] = voices[i].level;
    out[at + 2] = voices[i].damping;
    out[at + 3] = static_cast<float>(voices[i].state);
  }
  std::copy(spectrum.begin(), spectrum.end(), out.begin() + SPECTRUM_AT);
}

std::optional<Observation> Observation::from_frame(std::span<const float> frame) noexcept {
  if (frame.size() != FRAME_WORDS) {
    return std::nullopt;
  }
  Observation o;
  o.total = to_unsigned(frame[TOTAL_AT], std::numeric_limits<std::uint64_t>::max());
  o.sample_rate = frame[SAMPLE_RATE_AT];
  o.peak_count = static_cast<std::uint8_t>(to_unsigned(frame[PEAK_COUNT_AT], OBSERVED_PEAKS));
  o.width = frame[WIDTH_AT];
  o.input_gain = frame[INPUT_GAIN_AT];
  o.wet_gain = frame[WET_GAIN_AT];
  for (std::size_t i = 0; i < OBSERVED_PEAKS; ++i) {
    o.peaks[i] = PeakView{frame[PEAKS_AT + 2 * i], frame[PEAKS_AT + 2 * i + 1]};
  }
  for (std::size_t i = 0; i < VOICE_COUNT; ++i) {
    const std::size_t at = VOICES_AT + 4 * i;
    const auto state = to_unsigned(frame[at + 3], 255);
    o.voices[i] =
        VoiceView{frame[at], frame[at + 1], frame[at + 2], static_cast<std::uint8_t>(state >= 4 ? 0 : state)};
  }
  std::copy_n(frame.begin() + SPECTRUM_AT, SPECTRUM_POINTS, o.spectrum.begin());
  return o;
}

float Observation::response(double f) const noexcept {
  const double rate = std::max(static_cast<double>(sample_rate), 1.0);
  // The filters' bilinear frequency warping.
  const auto warp = [rate](double hz) { return std::tan(std::min(hz / rate, 0.499) * std::numbers::pi); };
  const double omega = warp(f);
  std::complex<double> gain(input_gain, 0.0);
  for (const VoiceView& v : voices) {
    if (v.state == 0 || !(v.level > 0.0f) || !(v.frequency > 0.0f)) {
      continue;
    }
    // Each voice adds the band-pass t·jo / (1 − o² + j·d·o), split into real and imaginary parts.
    // At its centre o = 1 and u = 0, which leaves t / d; for d = width that is 4 · level ·
    // wet_gain, the 4 undoing the quarter taken in observe.
    const double o = omega / warp(v.frequency);
    // This floor limits the centre gain to four times what d = width gives, and stands in for a
    // damping that is NaN.
    const double floor = 0.25 * static_cast<double>(width);
    const double d = std::isnan(v.damping) ? floor : std::max(static_cast<double>(v.damping), floor);
    const double t =
        static_cast<double>(v.level) * 4.0 * static_cast<double>(width) * static_cast<double>(wet_gain);
    const double u = 1.0 - o * o;
    const double denominator = (d * o) * (d * o) + u * u;
    gain += std::complex<double>(t * (d * o * o) / denominator, t * (u * o) / denominator);
  }
  return static_cast<float>(std::abs(gain));
}

}  // namespace prismel
