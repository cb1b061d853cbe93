#pragma once
// Whole-file audio reading and writing for the command-line tools. The container and
// encoding follow the file name's extension: .wav (32-bit float), .flac (24-bit),
// .aif/.aiff (24-bit), .ogg (Vorbis).

#include <string>
#include <vector>

#include "ondrel/base/result.hpp"

namespace prismel::tools {

struct Audio {
  int sample_rate = 48000;
  std::vector<std::vector<float>> channels;  // planar, all of the same length

  std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
  double seconds() const { return sample_rate > 0 ? static_cast<double>(frames()) / sample_rate : 0.0; }
};

ondrel::Result<Audio> read_audio(const std::string& path);
ondrel::Status write_audio(const std::string& path, const Audio& audio);

// True when the extension names a format write_audio supports.
bool is_supported_audio_path(const std::string& path);

}  // namespace prismel::tools
