/*
 * Owns the sample memory of one audio port and lends it to a plug-in as a CLAP buffer. Only the
 * vectors of the port's own format are filled; the typed accessors throw on the other format or a
 * bad channel.
 */
#include "ondrel/host/audio.hpp"

#include <stdexcept>

namespace ondrel::host {

AudioPort::AudioPort(std::size_t channels, std::size_t frames, Format format)
    : channels_(channels), frames_(frames), format_(format) {
  if (format == Format::F32) {
    f32_.assign(channels, std::vector<float>(frames, 0.0f));
  } else {
    f64_.assign(channels, std::vector<double>(frames, 0.0));
  }
}

std::span<float> AudioPort::f32(std::size_t channel) {
  if (format_ != Format::F32) {
    throw std::logic_error("not a 32-bit port");
  }
  return f32_.at(channel);
}

std::span<const float> AudioPort::f32(std::size_t channel) const {
  if (format_ != Format::F32) {
    throw std::logic_error("not a 32-bit port");
  }
  return f32_.at(channel);
}

std::span<double> AudioPort::f64(std::size_t channel) {
  if (format_ != Format::F64) {
    throw std::logic_error("not a 64-bit port");
  }
  return f64_.at(channel);
}

// The buffer points into this port's pointer tables, which the next clap() call refills, so use it
// before then and while the port lives.
clap_audio_buffer AudioPort::clap() {
  clap_audio_buffer b{};
  b.channel_count = static_cast<std::uint32_t>(channels_);
  f32_ptrs_.clear();
  f64_ptrs_.clear();
  for (auto& c : f32_) {
    f32_ptrs_.push_back(c.data());
  }
  for (auto& c : f64_) {
    f64_ptrs_.push_back(c.data());
  }
  // A port always carries the array of its own format, even with zero channels.
  if (format_ == Format::F32) {
    // The spare null keeps data() non-null for zero channels; channel_count leaves it out.
    f32_ptrs_.push_back(nullptr);
    b.data32 = f32_ptrs_.data();
  } else {
    f64_ptrs_.push_back(nullptr);
    b.data64 = f64_ptrs_.data();
  }
  return b;
}

clap_audio_buffer empty_port(std::uint32_t channels) noexcept {
  clap_audio_buffer b{};
  b.channel_count = channels;
  return b;
}

}  // namespace ondrel::host
