#include "prismel/tools/audiofile.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace prismel::tools {
namespace {

struct CloseFile {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using FileHandle = std::unique_ptr<SNDFILE, CloseFile>;

std::string lower_extension(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return {};
  }
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

int format_for(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext == "wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  if (ext == "flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  if (ext == "aif" || ext == "aiff") return SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
  if (ext == "ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  return 0;
}

}  // namespace

bool is_supported_audio_path(const std::string& path) { return format_for(path) != 0; }

ondrel::Result<Audio> read_audio(const std::string& path) {
  SF_INFO info{};
  FileHandle file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    return ondrel::error("could not read " + path + ": " + sf_strerror(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    return ondrel::error("could not read " + path + ": no audio in it");
  }
  Audio audio;
  audio.sample_rate = info.samplerate;
  const auto channels = static_cast<std::size_t>(info.channels);
  audio.channels.assign(channels, {});
  std::vector<float> chunk(4096 * channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(file.get(), chunk.data(), 4096);
    if (got <= 0) {
      break;
    }
    for (sf_count_t i = 0; i < got; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        audio.channels[c].push_back(chunk[static_cast<std::size_t>(i) * channels + c]);
      }
    }
  }
  return audio;
}

ondrel::Status write_audio(const std::string& path, const Audio& audio) {
  const int format = format_for(path);
  if (format == 0) {
    return ondrel::error("unsupported audio file type: " + path +
                         " (use .wav, .flac, .aif, .aiff or .ogg)");
  }
  SF_INFO info{};
  info.samplerate = audio.sample_rate;
  info.channels = static_cast<int>(audio.channels.size());
  info.format = format;
  if (!sf_format_check(&info)) {
    return ondrel::error("cannot write " + std::to_string(info.channels) + " channels at " +
                         std::to_string(info.samplerate) + " Hz to " + path);
  }
  FileHandle file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) {
    return ondrel::error("could not write " + path + ": " + sf_strerror(nullptr));
  }
  // Integer formats clip rather than wrap on overs.
  sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const std::size_t channels = audio.channels.size();
  const std::size_t frames = audio.frames();
  std::vector<float> chunk(4096 * channels);
  for (std::size_t start = 0; start < frames; start += 4096) {
    const std::size_t n = std::min<std::size_t>(4096, frames - start);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        chunk[i * channels + c] = audio.channels[c][start + i];
      }
    }
    if (sf_writef_float(file.get(), chunk.data(), static_cast<sf_count_t>(n)) !=
        static_cast<sf_count_t>(n)) {
      return ondrel::error("could not write " + path + ": " + sf_strerror(file.get()));
    }
  }
  return ondrel::success();
}

}  // namespace prismel::tools
