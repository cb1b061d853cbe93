#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "prismel/tools/audiofile.hpp"

namespace prismel::tools {
namespace {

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
  struct Case { const char* name; float tolerance; };
  for (const auto c : {Case{"a.wav", 0.0f}, Case{"a.flac", 1e-6f}, Case{"a.AIFF", 1e-6f}, Case{"a.ogg", 0.05f}}) {
    ASSERT_TRUE(write_audio(dir.file(c.name), audio)) << c.name;
    const auto back = read_audio(dir.file(c.name));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sample_rate, 44100) << c.name;
    ASSERT_EQ(back->channels.size(), 2u) << c.name;
    ASSERT_EQ(back->frames(), 3000u) << c.name;
    double worst = 0;
    for (std::size_t ch = 0; ch < 2; ++ch)
      for (std::size_t i = 100; i < 2900; ++i)
        worst = std::max(worst, std::fabs(double(back->channels[ch][i]) - audio.channels[ch][i]));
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

}  // namespace
}  // namespace prismel::tools
