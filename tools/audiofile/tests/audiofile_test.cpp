/*
 * Checks that audio written to disk comes back as it was, whole through `write_audio` and
 * `read_audio`, and in blocks through `AudioWriter` and `AudioReader`. The ending of the file name
 * picks the format, and a failure is read from the error text of the returned value. Each test
 * keeps its files in a temporary folder that is removed when the test ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "prismel/tools/audiofile.hpp"

namespace prismel::tools {
namespace {

// The folder name varies only with the process id, so two of these alive at once in one process
// would share a folder, and the first to go would delete the other's files.
struct TempDir {
  TempDir() : path(std::filesystem::temp_directory_path() / ("audiofile-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
  std::filesystem::path path;
};

TEST(AudioFile, RoundTripsEveryFormat) {
  TempDir dir;
  Audio audio;
  audio.sample_rate = 44100;
  audio.channels.assign(2, std::vector<float>(3000));
  for (std::size_t i = 0; i < 3000; ++i) {
    audio.channels[0][i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    audio.channels[1][i] = -0.25f;
  }
  struct Case {
    const char* name;
    float tolerance;
  };
  // The upper-case ending has to be recognised too. Ogg gets a wide tolerance because its usual
  // codecs are lossy.
  for (const auto c : {Case{"a.wav", 0.0f}, Case{"a.flac", 1e-6f}, Case{"a.AIFF", 1e-6f}, Case{"a.ogg", 0.05f}}) {
    ASSERT_TRUE(write_audio(dir.file(c.name), audio)) << c.name;
    const auto back = read_audio(dir.file(c.name));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sample_rate, 44100) << c.name;
    ASSERT_EQ(back->channels.size(), 2u) << c.name;
    ASSERT_EQ(back->frames(), 3000u) << c.name;
    double worst = 0;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      // The first and last 100 frames are left out, so only the middle of the signal is held to
      // the tolerance.
      for (std::size_t i = 100; i < 2900; ++i) {
        worst = std::max(worst, std::fabs(double(back->channels[ch][i]) - audio.channels[ch][i]));
      }
    }
    EXPECT_LE(worst, c.tolerance + 1e-7) << c.name;
  }
}

TEST(AudioFile, ErrorsNameTheFile) {
  TempDir dir;
  const auto missing = read_audio(dir.file("missing.wav"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.wav"), std::string::npos);
  Audio audio;
  audio.channels.assign(1, std::vector<float>(10));
  const auto bad = write_audio(dir.file("out.mp9"), audio);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("unsupported audio file type"), std::string::npos);
}

// Streamed in blocks, a file appears whole at `finish` or not at all.
TEST(AudioFile, AWriterPlacesTheFileOnlyWhenFinished) {
  TempDir dir;
  Audio old;
  old.channels.assign(1, std::vector<float>(100, 0.5f));
  ASSERT_TRUE(write_audio(dir.file("a.flac"), old));
  const std::vector<float> block(4096, -0.25f);
  const std::vector<std::span<const float>> stereo = {block, block};
  {
    // Leaving this block destroys the writer before `finish`, so the old file of 100 frames must
    // survive the 4096 frames written here.
    auto writer = AudioWriter::create(dir.file("a.flac"), 44100, 2);
    ASSERT_TRUE(writer) << writer.error();
    ASSERT_TRUE(writer->write(stereo, 4096));
  }  // abandoned
  EXPECT_EQ(read_audio(dir.file("a.flac"))->frames(), 100u);
  auto writer = AudioWriter::create(dir.file("a.flac"), 44100, 2);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(writer->write(stereo, i < 2 ? 4096 : 1000));
  }
  ASSERT_TRUE(writer->finish());
  auto reader = AudioReader::open(dir.file("a.flac"));
  ASSERT_TRUE(reader) << reader.error();
  // 4096 + 4096 + 1000 frames were written.
  EXPECT_EQ(reader->frames(), 9192u);
  EXPECT_EQ(reader->channels(), 2u);
  std::vector<float> left(5000), right(5000);
  const std::vector<std::span<float>> into = {left, right};
  EXPECT_EQ(*reader->read(into, 5000), 5000u);
  // 9192 - 5000 leaves 4192 frames, so index 4191 is the last one this read fills. Reading at the
  // end gives 0 frames, not an error.
  EXPECT_EQ(*reader->read(into, 5000), 4192u);
  EXPECT_EQ(*reader->read(into, 5000), 0u);
  EXPECT_NEAR(right[4191], -0.25f, 1e-6f);
  // A leftover working file from either writer would raise this count above 1.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace prismel::tools
