/*
 * Passes scope samples, peaks, meters and whole frames from a tap to a polling reader through one
 * array of atomic words, with floats carried as bit patterns. Scope samples fill a ring with a
 * running counter, peaks and meters gather as maxima until the reader swaps in zero, and frames
 * alternate between two halves picked by a sequence number. The tap stores the counter or sequence
 * after the data it covers, so a reader that sees the new number sees the data too. It loads both
 * numbers only at construction, so two taps on one base would overwrite each other.
 */
#include "ondrel/bridge/telemetry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "ondrel/base/invariant.hpp"

namespace ondrel {
namespace tw = telemetry_words;

namespace {
constexpr int FRAME_ATTEMPTS = 4;

// Each half is a length word followed by capacity data words. With a capacity of 8, even sequences
// start at FRAME and odd ones at FRAME + 9.
std::size_t half_start(std::size_t base, std::size_t capacity, std::uint32_t sequence) {
  return base + tw::FRAME + (sequence % 2 == 0 ? 0 : 1 + capacity);
}
}  // namespace

TelemetryEnds telemetry_with_frame(std::size_t capacity) {
  if (capacity > MAX_FRAME) {
    invariant_failure("a frame of " + std::to_string(capacity) + " words is over MAX_FRAME");
  }
  // FIXED has to cover the length words of both halves, since only the data words are added here.
  auto words = std::make_shared<AtomicWords>(tw::FIXED + 2 * capacity);
  words->store(tw::CAPACITY, static_cast<std::uint32_t>(capacity));
  TelemetryTap tap(words, 0, capacity);
  return TelemetryEnds{std::move(tap), TelemetryReader::over(reader_words(words), 0)};
}

// ---------------------------------------------------------------------------------------
// Tap

TelemetryTap::TelemetryTap(std::shared_ptr<AtomicWords> words, std::size_t base, std::size_t capacity)
    : words_(std::move(words)), base_(base), capacity_(capacity) {
  // A tap over words that already carry a history continues it.
  counter_ = words_->load(base_ + tw::COUNTER);
  sequence_ = words_->load(base_ + tw::SEQUENCE);
}

void TelemetryTap::write_block(Engine& engine, std::span<const std::span<float>> channels,
                               std::size_t channel_count) noexcept {
  AtomicWords& w = *words_;
  const std::size_t k = std::min({channel_count, channels.size(), std::size_t{2}});
  if (k > 0) {
    std::size_t n = channels[0].size();
    for (std::size_t c = 1; c < k; ++c) {
      n = std::min(n, channels[c].size());
    }
    // Two channels are averaged into one scope trace: 0.25 and -0.5 give -0.125.
    const float scale = 1.0f / static_cast<float>(k);
    for (std::size_t i = 0; i < n; ++i) {
      float sum = channels[0][i];
      if (k == 2) {
        sum += channels[1][i];
      }
      const std::size_t slot = (counter_ + i) % SCOPE_SAMPLES;
      w.store(base_ + tw::SCOPE + slot, std::bit_cast<std::uint32_t>(sum * scale));
    }
    counter_ += static_cast<std::uint32_t>(n);
    w.store(base_ + tw::COUNTER, counter_);

    for (std::size_t c = 0; c < k; ++c) {
      // NaN samples never win a comparison, so they are ignored.
      float peak = 0.0f;
      for (float s : channels[c].first(n)) {
        const float m = std::fabs(s);
        peak = m > peak ? m : peak;
      }
      // Non-negative floats sort in the same order as their bit patterns, so an unsigned maximum
      // works: 0.5 is 0x3F000000 and 1.0 is 0x3F800000.
      w.fetch_max(base_ + tw::PEAKS + c, std::bit_cast<std::uint32_t>(peak));
    }
    w.store(base_ + tw::CHANNELS, static_cast<std::uint32_t>(k));
  }
  write_engine(engine);
}

void TelemetryTap::write_engine(Engine& engine) noexcept {
  AtomicWords& w = *words_;
  const std::size_t base = base_;
  engine.meters([&w, base](std::size_t index, float a, float b) {
    // Only indices 0 to 3 have a pair of words, the same limit that take_engine_peaks applies.
    if (index > 3) {
      return;
    }
    // fabs clears the sign bit, which in an unsigned comparison would let -0.5 (0xBF000000)
    // outrank every positive value.
    w.fetch_max(base + tw::METERS + 2 * index, std::bit_cast<std::uint32_t>(std::fabs(a)));
    w.fetch_max(base + tw::METERS + 2 * index + 1, std::bit_cast<std::uint32_t>(std::fabs(b)));
  });
  engine.frame([this](std::span<const float> frame) { write_frame(frame); });
}

void TelemetryTap::write_frame(std::span<const float> frame) noexcept {
  if (capacity_ == 0) {
    return;
  }
  AtomicWords& w = *words_;
  // Zero means "no frame yet", so after the last sequence number the count restarts at 2,
  // keeping the halves alternating.
  const std::uint32_t next = sequence_ == 0xFFFF'FFFFu ? 2u : sequence_ + 1u;
  // Picks the half that is not currently published, so a reader copying the previous frame is left
  // undisturbed until the frame after this one.
  const std::size_t start = half_start(base_, capacity_, next);
  const std::size_t len = std::min(capacity_, frame.size());
  w.store(start, static_cast<std::uint32_t>(len));
  for (std::size_t i = 0; i < len; ++i) {
    w.store(start + 1 + i, std::bit_cast<std::uint32_t>(frame[i]));
  }
  w.store(base_ + tw::SEQUENCE, next);
  sequence_ = next;
}

// ---------------------------------------------------------------------------------------
// Reader

TelemetryReader::TelemetryReader(ReaderWords words, std::size_t base, std::size_t capacity)
    : words_(std::move(words)),
      base_(base),
      capacity_(capacity),
      frame_(capacity),
      scratch_(capacity),
      ring_copy_(SCOPE_SAMPLES) {}

TelemetryReader TelemetryReader::over(ReaderWords words, std::size_t base) {
  const std::size_t len = words->len();
  // Reverses the size computed in telemetry_with_frame: FIXED + 16 words fit a capacity of 8.
  // Taking the smaller of this and the declared capacity keeps an oversized CAPACITY word from
  // leading reads past the array.
  const std::size_t fits = len >= base + tw::FIXED ? (len - base - tw::FIXED) / 2 : 0;
  const std::size_t declared = len > base + tw::CAPACITY ? words->load(base + tw::CAPACITY) : 0;
  return TelemetryReader(std::move(words), base, std::min(declared, fits));
}

bool TelemetryReader::poll_frame() {
  std::uint32_t sequence = words_->load(base_ + tw::SEQUENCE);
  if (sequence == 0 || sequence == last_sequence_) {
    return false;
  }
  for (int attempt = 0; attempt < FRAME_ATTEMPTS; ++attempt) {
    const std::size_t start = half_start(base_, capacity_, sequence);
    const std::size_t len = std::min<std::size_t>(capacity_, words_->load(start));
    // The copy goes to scratch_ so that frame_ keeps the last accepted frame if this attempt is
    // abandoned.
    words_->load_range(start + 1, std::span(scratch_).first(len));
    const std::uint32_t again = words_->load(base_ + tw::SEQUENCE);
    // An unchanged sequence proves the copy whole. The tap reuses this half only for the frame
    // after next, once the next number is published, and a reader that had loaded one of those
    // later words would see the newer number here.
    if (again == sequence) {
      std::transform(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(len), frame_.begin(),
                     [](std::uint32_t word) { return std::bit_cast<float>(word); });
      frame_len_ = len;
      last_sequence_ = sequence;
      return true;
    }
    if (again == 0 || again == last_sequence_) {
      return false;
    }
    sequence = again;
  }
  // Four overtaken copies end the call, which keeps it bounded. last_sequence_ is untouched, so
  // the next poll tries again.
  return false;
}

PeakReading TelemetryReader::take_peaks() {
  PeakReading reading;
  reading.count = std::min<std::size_t>(words_->load(base_ + tw::CHANNELS), 2);
  for (std::size_t c = 0; c < reading.count; ++c) {
    // Zero bits are 0.0f, so one swap takes the maximum and starts the next. A separate load and
    // store could lose a peak written between them.
    reading.peak[c] = std::bit_cast<float>(words_->swap(base_ + tw::PEAKS + c, 0));
  }
  return reading;
}

std::pair<float, float> TelemetryReader::take_engine_peaks(std::size_t i) {
  if (i > 3) {
    return {0.0f, 0.0f};
  }
  const float a = std::bit_cast<float>(words_->swap(base_ + tw::METERS + 2 * i, 0));
  const float b = std::bit_cast<float>(words_->swap(base_ + tw::METERS + 2 * i + 1, 0));
  return {a, b};
}

std::array<std::uint32_t, 16> TelemetryReader::engine_values() const {
  std::array<std::uint32_t, 16> values{};
  words_->load_range(base_ + tw::ENGINE_VALUES, values);
  return values;
}

bool TelemetryReader::scope(std::span<float, SCOPE_SAMPLES> out) {
  // Read before the samples, so anything written during the copy leaves a later count and the next
  // call copies again.
  const std::uint32_t counter = words_->load(base_ + tw::COUNTER);
  if (last_scope_ == counter) {
    // Nothing written since: an idle editor copies nothing on its ticks.
    return false;
  }
  words_->load_range(base_ + tw::SCOPE, ring_copy_);
  // The next slot to be overwritten holds the oldest sample. At a count of SCOPE_SAMPLES + 5 the
  // output begins with slot 5 and ends with slot 4; until the ring has filled, the leading entries
  // are zeros.
  const std::size_t oldest = counter % SCOPE_SAMPLES;
  for (std::size_t j = 0; j < SCOPE_SAMPLES; ++j) {
    out[j] = std::bit_cast<float>(ring_copy_[(oldest + j) % SCOPE_SAMPLES]);
  }
  const bool fresh = !last_scope_ || *last_scope_ != counter;
  last_scope_ = counter;
  return fresh;
}

}  // namespace ondrel
