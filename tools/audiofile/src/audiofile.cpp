/*
 * Reads and writes audio files through libsndfile, converting between its interleaved frames and
 * one buffer per channel. The extension alone picks the format for writing, while reading leaves
 * recognition to the library. A writer encodes into a staged file, and that file takes its final
 * name after the encoder has closed without error; dropping the writer earlier just closes the
 * handle. The whole-file functions at the end are loops over the same block interface. Failures
 * come back as results whose text names the path.
 */
#include "prismel/tools/audiofile.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "ondrel/native/staged_file.hpp"

namespace prismel::tools {
namespace {

// Gives "wav" for "a/Mix.WAV" and an empty string for "takes.v2/tone", where the last dot belongs
// to a directory.
std::string lower_extension(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return {};
  }
  std::string ext = path.substr(dot + 1);
  // The lambda takes an unsigned char because `std::tolower` is undefined for negative values,
  // which a plain char can hold for non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// Zero means unsupported; each supported combination is nonzero.
int format_for(const std::string& path) {
  const std::string ext = lower_extension(path);
  if (ext == "wav") {
    return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  }
  if (ext == "flac") {
    return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  }
  if (ext == "aif" || ext == "aiff") {
    return SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
  }
  if (ext == "ogg") {
    return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  }
  return 0;
}

// libsndfile's text for an error, in the form of the system's own: "System error : No space
// left on device." reads "No space left on device".
std::string reason(SNDFILE* file) {
  // With a null handle libsndfile reports the error of the last failed open, which is why callers
  // pass null when they never got a handle.
  std::string text = sf_strerror(file);
  constexpr std::string_view SYSTEM = "System error : ";
  if (text.starts_with(SYSTEM)) {
    text.erase(0, SYSTEM.size());
    if (text.ends_with('.')) {
      text.pop_back();
    }
  }
  return text;
}

// Never shrinks, so repeated blocks of the same size allocate on the first one alone. The buffer
// may therefore be longer than the current block.
void grow(std::vector<float>& buffer, std::size_t size) {
  if (buffer.size() < size) {
    buffer.resize(size);
  }
}

}  // namespace

bool is_supported_audio_path(const std::string& path) { return format_for(path) != 0; }

AudioReader::AudioReader(SNDFILE* file, std::string path, int rate, std::size_t channels, std::uint64_t frames)
    : file_(file), path_(std::move(path)), sample_rate_(rate), channels_(channels), frames_(frames) {}

AudioReader::AudioReader(AudioReader&& other) noexcept
    : file_(other.file_),
      path_(std::move(other.path_)),
      sample_rate_(other.sample_rate_),
      channels_(other.channels_),
      frames_(other.frames_),
      interleaved_(std::move(other.interleaved_)) {
  // Ownership of the handle moves with it; without this both destructors would close the same
  // file.
  other.file_ = nullptr;
}

AudioReader::~AudioReader() {
  if (file_ != nullptr) {
    sf_close(file_);
  }
}

ondrel::Result<AudioReader> AudioReader::open(const std::string& path) {
  // Zeroed because libsndfile expects the format field to be 0 when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    return ondrel::error("could not read " + path + ": " + reason(nullptr));
  }
  if (info.channels < 1 || info.samplerate < 1) {
    // No reader owns the handle yet, so it has to be closed by hand on this path.
    sf_close(file);
    return ondrel::error("could not read " + path + ": no audio in it");
  }
  // A negative length is clamped to 0 first, since converting it to unsigned would give a huge
  // one.
  return AudioReader(file, path, info.samplerate, static_cast<std::size_t>(info.channels),
                     static_cast<std::uint64_t>(std::max<sf_count_t>(info.frames, 0)));
}

ondrel::Result<std::size_t> AudioReader::read(std::span<const std::span<float>> planar, std::size_t count) {
  grow(interleaved_, count * channels_);
  // Counts frames, not single samples: 4096 stereo frames fill 8192 floats, matching the growth
  // above.
  const sf_count_t got = sf_readf_float(file_, interleaved_.data(), static_cast<sf_count_t>(count));
  // A short read can mean the end of the file or a failure, and the error state tells the two
  // apart.
  if (got < static_cast<sf_count_t>(count) && sf_error(file_) != SF_ERR_NO_ERROR) {
    return ondrel::error("could not read " + path_ + ": " + reason(file_));
  }
  const auto n = static_cast<std::size_t>(std::max<sf_count_t>(got, 0));
  for (std::size_t c = 0; c < channels_; ++c) {
    const std::span<float> out = planar[c];
    for (std::size_t i = 0; i < n; ++i) {
      // Frame i starts at i times the channel count: in stereo, frame 3 of the right channel is
      // element 7. Output beyond the `n` frames read is left untouched.
      out[i] = interleaved_[i * channels_ + c];
    }
  }
  return n;
}

AudioWriter::AudioWriter(std::unique_ptr<ondrel::native::StagedFile> staged, SNDFILE* file, std::string path,
                         std::size_t channels)
    : staged_(std::move(staged)), file_(file), path_(std::move(path)), channels_(channels) {}

AudioWriter::AudioWriter(AudioWriter&& other) noexcept
    : staged_(std::move(other.staged_)),
      file_(other.file_),
      path_(std::move(other.path_)),
      channels_(other.channels_),
      interleaved_(std::move(other.interleaved_)) {
  other.file_ = nullptr;
}

AudioWriter::~AudioWriter() {
  // Null after a move or after `finish`. Closing here, before the members are destroyed, lets
  // libsndfile do its last writes while `staged_` still holds the descriptor.
  if (file_ != nullptr) {
    sf_close(file_);
  }
}

ondrel::Result<AudioWriter> AudioWriter::create(const std::string& path, int sample_rate, std::size_t channels) {
  const int format = format_for(path);
  // The type, and then the rate and channel count, are checked before the staged file is opened,
  // so a refused request touches nothing on disk.
  if (format == 0) {
    return ondrel::error("unsupported audio file type: " + path + " (use .wav, .flac, .aif, .aiff or .ogg)");
  }
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = static_cast<int>(channels);
  info.format = format;
  if (!sf_format_check(&info)) {
    return ondrel::error("cannot write " + std::to_string(info.channels) + " channels at " +
                         std::to_string(info.samplerate) + " Hz to " + path);
  }
  auto staged = ondrel::native::StagedFile::open(path, ondrel::native::Existing::write_through);
  if (!staged) {
    return ondrel::error("could not write " + staged.error());
  }
  // Kept on the heap and handed to the writer together with the handle, because the descriptor
  // must stay open as long as libsndfile uses it.
  auto owned = std::make_unique<ondrel::native::StagedFile>(std::move(*staged));
  // The descriptor stays the staged file's: libsndfile writes through it but never closes it.
  SNDFILE* file = sf_open_fd(owned->fd(), SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    return ondrel::error("could not write " + path + ": " + reason(nullptr));
  }
  // Integer formats clip rather than wrap on overs.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return AudioWriter(std::move(owned), file, path, channels);
}

ondrel::Status AudioWriter::write(std::span<const std::span<const float>> planar, std::size_t count) {
  // Each span must hold at least `count` samples, and there must be one for each channel given to
  // `create`.
  grow(interleaved_, count * channels_);
  for (std::size_t c = 0; c < channels_; ++c) {
    const std::span<const float> in = planar[c];
    for (std::size_t i = 0; i < count; ++i) {
      interleaved_[i * channels_ + c] = in[i];
    }
  }
  // Anything less than the full count is a failure; there is no retry for the rest. The staged
  // file is marked failed as well as the error being returned.
  if (sf_writef_float(file_, interleaved_.data(), static_cast<sf_count_t>(count)) !=
      static_cast<sf_count_t>(count)) {
    staged_->fail();
    return ondrel::error("could not write " + path_ + ": " + reason(file_));
  }
  return ondrel::success();
}

// Call once, after the last `write`: the handle is gone afterwards whether or not this succeeds.
ondrel::Status AudioWriter::finish() {
  // Closing writes the header's final sizes and the encoder's last block.
  const int closed = sf_close(file_);
  // Cleared before the result is examined, so the destructor does not close the handle a second
  // time on either path.
  file_ = nullptr;
  if (closed != SF_ERR_NO_ERROR) {
    staged_->fail();
    // The handle no longer exists, so the text comes from the returned code and not from `reason`.
    return ondrel::error("could not write " + path_ + ": " + sf_error_number(closed));
  }
  // Has to follow the close, because until then the file lacks its final header and last encoded
  // data.
  if (ondrel::Status placed = staged_->replace(); !placed) {
    return ondrel::error("could not write " + placed.error());
  }
  return ondrel::success();
}

ondrel::Result<Audio> read_audio(const std::string& path) {
  auto reader = AudioReader::open(path);
  if (!reader) {
    return ondrel::error(reader.error());
  }
  Audio audio;
  audio.sample_rate = reader->sample_rate();
  // One empty vector per channel up front, so a file without frames still reports its channel
  // count.
  audio.channels.assign(reader->channels(), {});
  constexpr std::size_t BLOCK = 4096;
  std::vector<std::vector<float>> block(reader->channels(), std::vector<float>(BLOCK));
  // The spans point into `block`, whose vectors must keep their size for as long as the loop runs.
  std::vector<std::span<float>> spans(block.begin(), block.end());
  for (;;) {
    const auto got = reader->read(spans, BLOCK);
    if (!got) {
      return ondrel::error(got.error());
    }
    if (*got == 0) {
      break;
    }
    for (std::size_t c = 0; c < block.size(); ++c) {
      // Just the frames read are appended; the tail of a short last block still holds older
      // samples.
      const auto end = block[c].begin() + static_cast<std::ptrdiff_t>(*got);
      audio.channels[c].insert(audio.channels[c].end(), block[c].begin(), end);
    }
  }
  return audio;
}

ondrel::Status write_audio(const std::string& path, const Audio& audio) {
  auto writer = AudioWriter::create(path, audio.sample_rate, audio.channels.size());
  if (!writer) {
    return ondrel::error(writer.error());
  }
  std::vector<std::span<const float>> spans(audio.channels.size());
  constexpr std::size_t BLOCK = 4096;
  // The length comes from the first channel, so the others must be at least as long. With no
  // frames the loop is skipped and `finish` still produces an empty file.
  for (std::size_t start = 0; start < audio.frames(); start += BLOCK) {
    // 10000 frames go out as 4096, 4096 and 1808.
    const std::size_t n = std::min(BLOCK, audio.frames() - start);
    for (std::size_t c = 0; c < spans.size(); ++c) {
      spans[c] = std::span<const float>(audio.channels[c]).subspan(start, n);
    }
    if (ondrel::Status written = writer->write(spans, n); !written) {
      // Returning without `finish` leaves the writer's destructor to close the handle, and the
      // file never gets its name.
      return written;
    }
  }
  return writer->finish();
}

}  // namespace prismel::tools
