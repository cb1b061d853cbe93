#include "qel/stft.hpp"

#include <algorithm>
#include <cmath>

#include "invariant.hpp"

namespace qel {

namespace {

bool is_power_of_two(std::size_t value) noexcept { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

Stft::Stft(std::size_t largest, std::size_t max_overlap, std::size_t window, std::size_t hop)
    : largest_(largest), slots_(max_overlap + 1) {
  if (largest < smallest_window || !is_power_of_two(largest)) {
    invariant_failure("an STFT's largest window must be a power of two of at least %zu, not %zu",
                      smallest_window, largest);
  }
  for (std::size_t size = smallest_window; size <= largest; size *= 2) {
    ffts_.emplace_back(size);
  }
  // Periodic Hann windows of every size, smallest first; size m starts at m − 128. Evaluated
  // in single precision, as the detector's interpolation assumes.
  windows_.reserve(2 * largest - smallest_window);
  for (std::size_t size = smallest_window; size <= largest; size *= 2) {
    const float m = static_cast<float>(size);
    for (std::size_t j = 0; j < size; ++j) {
      windows_.push_back(0.5f - 0.5f * std::cos(static_cast<float>(j) * 6.2831855f / m));
    }
  }
  ring_.assign(slots_ * largest, 0.0f);
  configure(window, hop);
}

void Stft::configure(std::size_t window, std::size_t hop) noexcept {
  if (!is_power_of_two(window) || window < smallest_window || window > largest_) {
    invariant_failure("window %zu must be a power of two from %zu to %zu", window,
                      smallest_window, largest_);
  }
  if (hop == 0 || window % hop != 0 || window / hop >= slots_) {
    invariant_failure("hop %zu must divide window %zu, at most %zu times", hop, window,
                      slots_ - 1);
  }
  window_ = window;
  hop_ = hop;
  restart();
}

void Stft::restart() noexcept {
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  position_ = 0;
  frames_ = 0;
}

std::size_t Stft::window_chunk(std::span<const float> samples) noexcept {
  const std::uint64_t t = position_;
  const std::uint64_t hops = t / hop_;
  const std::uint64_t boundary = hop_ * (hops + 1);
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), boundary - t));
  const float* window = windows_.data() + (window_ - smallest_window);
  const std::uint64_t in_flight = window_ / hop_;
  for (std::uint64_t i = hops + 1; i <= hops + in_flight; ++i) {
    // Frame i spans [i·hop − window, i·hop); the chunk starts `offset` samples into it.
    const std::size_t offset = static_cast<std::size_t>(t + window_ - i * hop_);
    float* slot = ring_.data() + static_cast<std::size_t>(i % slots_) * window_;
    for (std::size_t r = 0; r < count; ++r) {
      slot[offset + r] = window[offset + r] * samples[r];
    }
  }
  position_ += count;
  return count;
}

StftFrame Stft::complete_frame() noexcept {
  const std::uint64_t frame = position_ / hop_;
  std::span<float> spectrum(ring_.data() + static_cast<std::size_t>(frame % slots_) * window_,
                            window_);
  // Window sizes are 128·2^j, so the transform's index is log2(window/128).
  std::size_t which = 0;
  while ((smallest_window << which) < window_) ++which;
  ffts_[which].forward(spectrum);
  return StftFrame{spectrum, frames_, position_};
}

}  // namespace qel
