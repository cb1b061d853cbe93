#pragma once
// Planar audio for one plug-in port, in 32-bit or 64-bit samples, and the CLAP view of it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ondrel/clap/abi.h"

namespace ondrel::host {

// Owns `channels` buffers of `frames` samples each (zeroed). Not copyable: the CLAP view points
// into it.
class AudioPort {
 public:
  enum class Format { F32, F64 };

  AudioPort(std::size_t channels, std::size_t frames, Format format = Format::F32);
  AudioPort(AudioPort&&) noexcept = default;
  AudioPort& operator=(AudioPort&&) noexcept = default;
  AudioPort(const AudioPort&) = delete;
  AudioPort& operator=(const AudioPort&) = delete;

  std::size_t channels() const noexcept { return channels_; }
  std::size_t frames() const noexcept { return frames_; }
  Format format() const noexcept { return format_; }

  std::span<float> f32(std::size_t channel);
  std::span<const float> f32(std::size_t channel) const;
  std::span<double> f64(std::size_t channel);

  // The port as a plug-in sees it: pointers into this object.
  clap_audio_buffer clap();

 private:
  std::size_t channels_;
  std::size_t frames_;
  Format format_;
  std::vector<std::vector<float>> f32_;
  std::vector<std::vector<double>> f64_;
  std::vector<float*> f32_ptrs_;
  std::vector<double*> f64_ptrs_;
};

// A port view with no sample arrays at all (both pointers null) and `channels` channels.
clap_audio_buffer empty_port(std::uint32_t channels = 0) noexcept;

}  // namespace ondrel::host
