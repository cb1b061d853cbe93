#include "qel/stft.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "invariant.hpp"

namespace qel {

namespace {

bool is_power_of_two(std::size_t value) noexcept { return value != 0 && (value & (value - 1)) == 0; }

// Windows `count` samples that start `offset` samples into a frame and stores each where the
// transform's bit reversal would move it: sample p at float place[p / 2] + p % 2 of `frame`.
// Four at a time (two whole sample pairs) in SSE registers (baseline x86-64), whose lane
// products are the scalar ones; a sample that starts or ends on an odd position goes alone.
void windowed_bit_reversed(const float* window, const float* in, std::size_t count, std::size_t offset,
                           const std::uint32_t* place, float* frame) noexcept {
  const auto one = [&](std::size_t r) {
    const std::size_t p = offset + r;
    frame[place[p / 2] + p % 2] = window[p] * in[r];
  };
  std::size_t r = 0;
  if (offset % 2 != 0 && count > 0) {
    one(r++);
  }
  for (; r + 4 <= count; r += 4) {
    const std::size_t p = offset + r;
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(window + p), _mm_loadu_ps(in + r));
    _mm_storel_pi(reinterpret_cast<__m64*>(frame + place[p / 2]), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(frame + place[p / 2 + 1]), v);
  }
  for (; r < count; ++r) {
    one(r);
  }
}

}  // namespace

Stft::Stft(std::size_t largest, std::size_t max_overlap, std::size_t window, std::size_t hop)
    : largest_(largest), slots_(max_overlap + 1) {
  if (largest < SMALLEST_WINDOW || !is_power_of_two(largest)) {
    invariant_failure("an STFT's largest window must be a power of two of at least %zu, not %zu", SMALLEST_WINDOW,
                      largest);
  }
  for (std::size_t size = SMALLEST_WINDOW; size <= largest; size *= 2) {
    ffts_.emplace_back(size);
  }
  // Periodic Hann windows of every size, smallest first; size m starts at m − 128. Evaluated
  // in single precision, as the detector's interpolation assumes.
  windows_.reserve(2 * largest - SMALLEST_WINDOW);
  for (std::size_t size = SMALLEST_WINDOW; size <= largest; size *= 2) {
    const float m = static_cast<float>(size);
    for (std::size_t j = 0; j < size; ++j) {
      windows_.push_back(0.5f - 0.5f * std::cos(static_cast<float>(j) * 6.2831855f / m));
    }
  }
  // Where each size's transform wants sample pair k before its butterflies: at float 2·rev(k),
  // rev reversing the log2(m/2) low bits; size m starts at m/2 − 64.
  places_.reserve(largest - SMALLEST_WINDOW / 2);
  for (std::size_t size = SMALLEST_WINDOW; size <= largest; size *= 2) {
    const std::size_t pairs = size / 2;
    const std::size_t bits = bit_count_of(pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
      places_.push_back(static_cast<std::uint32_t>(2 * reversed_bits(k, bits)));
    }
  }
  ring_.assign(slots_ * largest, 0.0f);
  configure(window, hop);
}

void Stft::configure(std::size_t window, std::size_t hop) noexcept {
  if (!is_power_of_two(window) || window < SMALLEST_WINDOW || window > largest_) {
    invariant_failure("window %zu must be a power of two from %zu to %zu", window, SMALLEST_WINDOW, largest_);
  }
  if (hop == 0 || window % hop != 0 || window / hop >= slots_) {
    invariant_failure("hop %zu must divide window %zu, at most %zu times", hop, window, slots_ - 1);
  }
  window_ = window;
  hop_ = hop;
  in_flight_ = window / hop;
  fft_index_ = 0;
  while ((SMALLEST_WINDOW << fft_index_) < window) {
    ++fft_index_;
  }
  restart();
}

void Stft::restart() noexcept {
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  position_ = 0;
  frames_ = 0;
  phase_ = 0;
  next_slot_ = 1 % slots_;
}

std::size_t Stft::window_chunk(std::span<const float> samples) noexcept {
  const std::size_t count = std::min(samples.size(), hop_ - phase_);
  const float* in = samples.data();
  const float* window = windows_.data() + (window_ - SMALLEST_WINDOW);
  const std::uint32_t* place = places_.data() + (window_ / 2 - SMALLEST_WINDOW / 2);
  // Frame hops + 1 + j (hops = position / hop) spans [(hops + 1 + j)·hop − window,
  // (hops + 1 + j)·hop): the chunk starts `offset` samples into it, and it lives in the slot
  // after frame hops + j's.
  std::size_t slot = next_slot_;
  for (std::size_t j = 0; j < in_flight_; ++j) {
    const std::size_t offset = phase_ + window_ - (j + 1) * hop_;
    windowed_bit_reversed(window, in, count, offset, place, ring_.data() + slot * window_);
    slot = next(slot);
  }
  position_ += count;
  phase_ += count;
  if (phase_ == hop_) {
    phase_ = 0;
    next_slot_ = next(next_slot_);
  }
  return count;
}

StftFrame Stft::complete_frame() noexcept {
  // The frame that ends at `position` is the one before the next to end.
  const std::size_t slot = (next_slot_ == 0 ? slots_ : next_slot_) - 1;
  std::span<float> spectrum(ring_.data() + slot * window_, window_);
  ffts_[fft_index_].forward_from_bit_reversed(spectrum);
  return StftFrame{spectrum, frames_, position_};
}

}  // namespace qel
