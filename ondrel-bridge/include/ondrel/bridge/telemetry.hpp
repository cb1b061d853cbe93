#pragma once
// Telemetry: what the editor shows about the running audio (peak levels, a 4096-sample scope
// history, engine meter pairs and the engine frame), written once per processed block by the
// audio thread through a TelemetryTap and read by the editor on its own schedule through a
// TelemetryReader. Both work on one shared array of atomic words, with no handshake:
// counters tell the reader what is new, and the frame is double-buffered behind a sequence
// number that the reader re-checks after copying (a two-slot sequence lock).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ondrel/bridge/engine.hpp"
#include "ondrel/bridge/words.hpp"

namespace ondrel {

inline constexpr std::size_t MAX_FRAME = 65536;
inline constexpr std::size_t SCOPE_SAMPLES = 4096;

// Word offsets, relative to the channel's base.
namespace telemetry_words {
inline constexpr std::size_t COUNTER = 0;         // samples written to the scope ring (wrapping)
inline constexpr std::size_t CHANNELS = 1;        // channel count of the last block, 0..2
inline constexpr std::size_t PEAKS = 2;           // two words: peak magnitude per channel
inline constexpr std::size_t METERS = 4;          // eight words: four engine meter pairs
inline constexpr std::size_t ENGINE_VALUES = 12;  // sixteen words, no writer here
inline constexpr std::size_t SCOPE = 28;          // 4096 words of scope samples
inline constexpr std::size_t SEQUENCE = 4124;     // frame sequence number, 0 = none yet
inline constexpr std::size_t CAPACITY = 4125;     // frame capacity C
inline constexpr std::size_t FRAME = 4126;        // half 0 at FRAME, half 1 at FRAME + 1 + C
inline constexpr std::size_t FIXED = 4128;        // words besides the two frame halves' data
}  // namespace telemetry_words

// The audio side. Owned by the engine end of the bridge; allocation-free after construction.
class TelemetryTap {
 public:
  // Continues the scope counter and frame sequence the words already hold.
  TelemetryTap(std::shared_ptr<AtomicWords> words, std::size_t base, std::size_t capacity);

  // Once per processed block: scope samples and peaks of the first min(channel_count, 2)
  // channels, then the engine's meters and frame.
  void write_block(Engine& engine, std::span<const std::span<float>> channels, std::size_t channel_count) noexcept;
  // The engine's meters and frame only.
  void write_engine(Engine& engine) noexcept;

 private:
  void write_frame(std::span<const float> frame) noexcept;

  std::shared_ptr<AtomicWords> words_;
  std::size_t base_;
  std::size_t capacity_;
  std::uint32_t counter_ = 0;
  std::uint32_t sequence_ = 0;
};

struct PeakReading {
  std::size_t count = 0;  // channels in the last block, 0..2
  std::array<float, 2> peak{};
};

// The editor side. Main thread only; never blocks and never fails.
class TelemetryReader {
 public:
  // A reader over any shared word array whose channel starts at `base`.
  static TelemetryReader over(ReaderWords words, std::size_t base);

  // True when a new consistent frame was copied into frame().
  bool poll_frame();
  // The words of the last consistent frame (empty before the first), as floats.
  std::span<const float> frame() const noexcept { return {frame_.data(), frame_len_}; }
  // Peak magnitudes since the last take, and the channel count of the last block.
  PeakReading take_peaks();
  // Meter pair i (0..3) since the last take; (0, 0) for other indices.
  std::pair<float, float> take_engine_peaks(std::size_t i);
  std::array<std::uint32_t, 16> engine_values() const;
  // The newest 4096 scope samples, oldest first, into `out`, and true, when samples arrived
  // since the previous call (or on the first call); otherwise false and `out` is left alone.
  bool scope(std::span<float, SCOPE_SAMPLES> out);

  std::size_t capacity() const noexcept { return capacity_; }

 private:
  TelemetryReader(ReaderWords words, std::size_t base, std::size_t capacity);

  ReaderWords words_;
  std::size_t base_;
  std::size_t capacity_;
  std::vector<float> frame_;
  std::size_t frame_len_ = 0;
  std::vector<std::uint32_t> scratch_;
  std::vector<std::uint32_t> ring_copy_;
  std::optional<std::uint32_t> last_scope_;
  std::uint32_t last_sequence_ = 0;
};

struct TelemetryEnds {
  TelemetryTap tap;
  TelemetryReader reader;
};

// A zeroed word array for frames of `capacity` words (at most MAX_FRAME) and both ends.
TelemetryEnds telemetry_with_frame(std::size_t capacity);

}  // namespace ondrel
