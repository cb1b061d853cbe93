#pragma once
// Audio files for the command-line tools, read and written block by block so that memory
// stays bounded by the block size whatever the file's length, or whole for short files. The
// container and encoding follow the file name's extension: .wav (32-bit float), .flac
// (24-bit), .aif/.aiff (24-bit), .ogg (Vorbis).
//
// A written file appears only once it is complete: the samples go to a hidden file beside it
// that takes its name when `finish` succeeds (ondrel::native::StagedFile), so a failed write
// never leaves a truncated file or destroys the one that was there.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ondrel/base/result.hpp"

struct sf_private_tag;

namespace ondrel::native {
class StagedFile;
}

namespace prismel::tools {

struct Audio {
  int sample_rate = 48000;
  std::vector<std::vector<float>> channels;  // planar, all of the same length

  std::size_t frames() const { return channels.empty() ? 0 : channels.front().size(); }
  double seconds() const { return sample_rate > 0 ? static_cast<double>(frames()) / sample_rate : 0.0; }
};

class AudioReader {
 public:
  static ondrel::Result<AudioReader> open(const std::string& path);
  AudioReader(AudioReader&&) noexcept;
  AudioReader& operator=(AudioReader&&) = delete;
  ~AudioReader();

  int sample_rate() const noexcept { return sample_rate_; }
  std::size_t channels() const noexcept { return channels_; }
  // The length the file's header gives.
  std::uint64_t frames() const noexcept { return frames_; }

  // Reads up to `count` frames into one span per channel (each at least `count` long): how
  // many were read, 0 at the end of the file.
  ondrel::Result<std::size_t> read(std::span<const std::span<float>> planar, std::size_t count);

 private:
  AudioReader(sf_private_tag* file, std::string path, int rate, std::size_t channels, std::uint64_t frames);
  sf_private_tag* file_;
  std::string path_;
  int sample_rate_;
  std::size_t channels_;
  std::uint64_t frames_;
  std::vector<float> interleaved_;
};

class AudioWriter {
 public:
  // Nothing appears at `path` before `finish`.
  static ondrel::Result<AudioWriter> create(const std::string& path, int sample_rate, std::size_t channels);
  AudioWriter(AudioWriter&&) noexcept;
  AudioWriter& operator=(AudioWriter&&) = delete;
  ~AudioWriter();  // an unfinished file is dropped

  // Appends `count` frames from one span per channel.
  ondrel::Status write(std::span<const std::span<const float>> planar, std::size_t count);
  // Completes the file and gives it its name.
  ondrel::Status finish();

 private:
  AudioWriter(std::unique_ptr<ondrel::native::StagedFile> staged, sf_private_tag* file, std::string path,
              std::size_t channels);
  std::unique_ptr<ondrel::native::StagedFile> staged_;
  sf_private_tag* file_;
  std::string path_;
  std::size_t channels_;
  std::vector<float> interleaved_;
};

// Whole files, for short material (test tones, tests).
ondrel::Result<Audio> read_audio(const std::string& path);
ondrel::Status write_audio(const std::string& path, const Audio& audio);

// True when the extension names a format write_audio supports.
bool is_supported_audio_path(const std::string& path);

}  // namespace prismel::tools
