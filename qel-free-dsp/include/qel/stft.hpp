#pragma once
// Streaming short-time Fourier transform with a periodic Hann window.
//
// Audio arrives in pieces of any length; each sample is windowed into every frame that
// contains it as it arrives (so a frame's windowing cost is spread over its hop), the FFT
// runs when a frame completes, and the frame is handed to the caller's consumer
// synchronously and in order, before push returns. Frame i spans samples [i·hop − window,
// i·hop): the first frame completes after exactly `hop` samples and frame k ends at position
// (k+1)·hop; the parts of the first frames before sample 0 are zeros.
//
// Threads: one owner thread (the audio thread) calls push; no internal synchronisation.
// Allocation: only the constructor allocates (tables, one transform per window size, the
// ring). configure, restart and push allocate nothing and take no locks.
// Precision: 32-bit float (window values and spectra).

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qel/fft.hpp"

namespace qel {

// One completed frame, valid only during the consumer call.
struct StftFrame {
  // `window` floats: the frame's packed spectrum (layout in fft.hpp), windowed with a Hann
  // window of the frame's size and unnormalised (a full-scale sine at a bin gives
  // |X[k]| = window/4). It is the frame's own ring slot: the consumer may read or scribble on
  // it, but must not keep it.
  std::span<float> spectrum;
  std::uint64_t index;     // frames delivered before this one since configure/restart
  std::uint64_t position;  // sample position just after the frame's last sample
};

class Stft {
 public:
  static constexpr std::size_t SMALLEST_WINDOW = 128;

  // Builds a transform and a window for every size 128·2^j up to `largest`, a ring of
  // (max_overlap + 1) slots, then configure(window, hop).
  // Invariant failure "an STFT's largest window must be a power of two of at least 128, not
  // {largest}" when `largest` is below 128 or not a power of two.
  Stft(std::size_t largest, std::size_t max_overlap, std::size_t window, std::size_t hop);

  Stft(const Stft&) = delete;
  Stft& operator=(const Stft&) = delete;
  Stft(Stft&&) noexcept = default;
  Stft& operator=(Stft&&) noexcept = default;

  // Chooses window and hop within the limits fixed at construction and restarts the stream.
  // Invariant failures:
  //   "window {w} must be a power of two from 128 to {largest}"
  //   "hop {h} must divide window {w}, at most {max_overlap} times" (hop 0, a hop that does
  //   not divide the window, or window/hop > max_overlap).
  void configure(std::size_t window, std::size_t hop) noexcept;

  // Zeroes the ring and the counters; window and hop stay.
  void restart() noexcept;

  // Appends `samples` (any count, including 0) and calls consumer(StftFrame) once for every
  // frame they complete, in order, before returning. `consumer` is any callable taking a
  // StftFrame (by value or const reference); it runs on the calling thread.
  template <typename Consumer>
  void push(std::span<const float> samples, Consumer&& consumer) {
    while (!samples.empty()) {
      const std::size_t taken = window_chunk(samples);
      samples = samples.subspan(taken);
      if (phase_ == 0) {
        consumer(complete_frame());
        ++frames_;
      }
    }
  }

  std::size_t largest() const noexcept { return largest_; }
  std::size_t window() const noexcept { return window_; }
  std::size_t hop() const noexcept { return hop_; }
  std::size_t slots() const noexcept { return slots_; }          // max_overlap + 1
  std::uint64_t position() const noexcept { return position_; }  // samples since restart
  std::uint64_t frames() const noexcept { return frames_; }      // frames since restart

 private:
  // Windows the samples up to the next hop boundary into every frame that contains them and
  // advances `position`; returns how many samples it took (at least one).
  std::size_t window_chunk(std::span<const float> samples) noexcept;
  // Transforms the frame that ends at `position` in place and describes it.
  StftFrame complete_frame() noexcept;
  std::size_t next(std::size_t slot) const noexcept { return slot + 1 == slots_ ? 0 : slot + 1; }

  std::vector<RealPackedFft> ffts_;    // sizes 128, 256, … largest
  std::vector<float> windows_;         // the window of size m starts at offset m − 128
  std::vector<std::uint32_t> places_;  // per size m, from m/2 − 64: where pair k goes, 2·rev(k)
  // slots × largest floats; slot b starts at b·window and holds its frame's windowed samples in
  // the transform's bit-reversed order, so the transform can skip its reordering pass.
  std::vector<float> ring_;
  std::size_t largest_;
  std::size_t slots_;
  std::size_t window_ = 0;
  std::size_t hop_ = 1;
  std::size_t in_flight_ = 1;  // window / hop: the frames every sample belongs to
  std::size_t fft_index_ = 0;  // log2(window / 128): the transform of this window size
  // The stream's place, kept as counters so the per-chunk work needs no division:
  std::size_t phase_ = 0;      // position % hop
  std::size_t next_slot_ = 1;  // (position / hop + 1) % slots: the slot of the next frame to end
  std::uint64_t position_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace qel
