/*
 * Turns raw engine telemetry into the state that meters and scopes draw from, one tick at a time.
 * Live::update is the entry point: it captures samples and cuts a stable window out of them with
 * trigger, copies engine values and the display frame, then feeds the tick's peaks through each
 * meter's Ballistics. Sequence counters tell a consumer what to redraw, so they move only when new
 * content is stored. Peaks are taken before the meters run, because all meters share the same
 * tick's reading.
 */
#include "ondrel/core/telemetry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ondrel {

namespace {

bool moved(float before, float after) noexcept {
  // -inf to -inf is no movement (the difference is NaN); -12 to -inf is.
  return std::fabs(after - before) >= 0.05f;
}

}  // namespace

bool Ballistics::update(std::size_t channels, std::array<float, 2> amplitudes, const MeterStyle& style,
                        double now_ms) {
  // The first call has no earlier time, so dt is 0 and nothing decays.
  const double dt = last_ms_ ? (now_ms - *last_ms_) / 1000.0 : 0.0;
  last_ms_ = now_ms;
  const std::uint8_t before_channels = reading_.channels;
  // The channel count can grow but not shrink: a tick without channels leaves the bars falling
  // instead of removing them.
  reading_.channels =
      std::max<std::uint8_t>(reading_.channels, static_cast<std::uint8_t>(std::min<std::size_t>(channels, 2)));
  if (reading_.channels == 0) {
    return false;
  }
  bool changed = reading_.channels > before_channels;
  const float floor = style.floor_db - 1.0f;
  for (std::size_t ch = 0; ch < reading_.channels; ++ch) {
    // An amplitude of 1 gives 0 dB, 0.5 about -6 dB, and 0 gives -inf, which the comparisons below
    // handle.
    const float level = 20.0f * std::log10(amplitudes[ch]);
    float& bar = reading_.bar_db[ch];
    float& peak = reading_.peak_db[ch];
    const float old_bar = bar;
    const float old_peak = peak;
    const auto released = static_cast<float>(bar - style.release_db_per_s * dt);
    // Written so that a NaN level decays like silence.
    bar = level >= released ? level : released;
    if (level >= peak) {
      peak = level;
      peak_ms_[ch] = now_ms;
    } else if (now_ms - peak_ms_[ch] > style.hold_ms) {
      // Only the part of this tick after the hold ended counts as falling. With a 1000 ms hold, a
      // peak set at 0 and ticks at 980 and 1030, that is min(0.030, 0.050) = 0.030 s.
      const double falling_s = std::min((now_ms - peak_ms_[ch] - style.hold_ms) / 1000.0, dt);
      peak = std::max(bar, static_cast<float>(peak - style.fall_db_per_s * falling_s));
    }
    if (bar < floor) {
      bar = MeterReading::SILENT;
    }
    if (peak < floor) {
      peak = MeterReading::SILENT;
    }
    changed = changed || moved(old_bar, bar) || moved(old_peak, peak);
  }
  return changed;
}

// Finds where the shown window starts: the last rise through zero that followed a dip below
// -level, or the newest window when there is none. Needing the dip keeps small noise around zero
// from triggering. Any result leaves room for a full window: 10 samples and a window of 4 give n =
// 6 at most.
std::size_t trigger(std::span<const float> samples, std::size_t window, float level) noexcept {
  if (samples.size() <= window) {
    return 0;
  }
  const std::size_t n = samples.size() - window;
  std::optional<std::size_t> found;
  bool armed = false;
  for (std::size_t i = 1; i <= n; ++i) {
    const float p = samples[i - 1];
    if (p < -level) {
      armed = true;
    }
    if (p < 0.0f && armed && samples[i] >= 0.0f) {
      found = i;
      armed = false;
    }
  }
  return found.value_or(n);
}

Live::Live(const Layout& layout) : capture_(SCOPE_SAMPLES, 0.0f) {
  window_.reserve(SCOPE_WINDOW);
  for (const Control& c : layout.controls) {
    if (c.kind.tag == ControlKind::Tag::Meter) {
      LiveMeterRecord record;
      record.control = c.control_id;
      meters_.push_back(record);
    }
  }
}

const LiveMeterRecord* Live::meter_of(ControlId control) const noexcept {
  for (const LiveMeterRecord& m : meters_) {
    if (m.control == control) {
      return &m;
    }
  }
  return nullptr;
}

void Live::update(TelemetryReader& reader, double now_ms) {
  // 1. Scope: a window equal to the shown one changes nothing, so steady signals cause no
  // repainting.
  if (!last_capture_ms_ || now_ms - *last_capture_ms_ >= capture_interval_ms) {
    // The time is stored only after a successful read, so a failed one is retried on the next
    // tick.
    if (reader.scope(std::span<float, SCOPE_SAMPLES>(capture_.data(), SCOPE_SAMPLES))) {
      last_capture_ms_ = now_ms;
      ++captures_;
      const std::size_t start = trigger(capture_, SCOPE_WINDOW, scope_style.trigger_level);
      const std::span<const float> shown(capture_.data() + start, SCOPE_WINDOW);
      if (!(window_.size() == SCOPE_WINDOW && std::equal(window_.begin(), window_.end(), shown.begin()))) {
        window_.assign(shown.begin(), shown.end());
        ++window_sequence_;
      }
    }
  }

  // 2. Engine values, compared by their bytes.
  const std::array<std::uint32_t, 16> words = reader.engine_values();
  if (std::memcmp(words.data(), engine_values_.data(), sizeof(words)) != 0) {
    std::memcpy(engine_values_.data(), words.data(), sizeof(words));
    ++engine_values_sequence_;
  }

  // 3. Display frame.
  if (reader.poll_frame()) {
    const std::span<const float> frame = reader.frame();
    frame_.assign(frame.begin(), frame.end());
    ++frame_sequence_;
  }

  // 4. Peaks since the last tick.
  const PeakReading peaks = reader.take_peaks();
  for (std::size_t slot = 0; slot < engine_peaks_.size(); ++slot) {
    engine_peaks_[slot] = reader.take_engine_peaks(slot);
  }

  // 5. Meters.
  for (LiveMeterRecord& m : meters_) {
    std::size_t channels = peaks.count;
    std::array<float, 2> amplitudes = peaks.peak;
    // A meter with an engine slot shows that slot's pair; a slot out of range reads as silence on
    // two channels.
    if (m.engine_slot) {
      channels = 2;
      amplitudes = {0.0f, 0.0f};
      if (*m.engine_slot < engine_peaks_.size()) {
        amplitudes = {engine_peaks_[*m.engine_slot].first, engine_peaks_[*m.engine_slot].second};
      }
    }
    if (m.ballistics.update(channels, amplitudes, meter_style, now_ms)) {
      m.published = m.ballistics.reading();
      ++m.sequence;
    }
  }
}

}  // namespace ondrel
