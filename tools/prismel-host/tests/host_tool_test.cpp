// prismel-host as a person runs it: the real plug-in in a window of a private X server while
// audio plays, with its output written and a picture of the editor taken.
#include "prismel/host_tool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ondrel/core/png.hpp"
#include "ondrel/xserver/xserver.hpp"
#include "prismel/tools/audiofile.hpp"

namespace prismel {
namespace {

namespace fs = std::filesystem;

// What one in-process run of the tool left behind: its exit code and both output streams, kept
// apart so a test can check which one a text went to.
struct Outcome {
  int code = 0;
  std::string out;
  std::string err;
};

Outcome run(std::vector<std::string> args) {
  // The views point into args, which is taken by value and so lives until the tool has returned.
  std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  const int code = run_host_tool(views, out, err);
  return {code, out.str(), err.str()};
}

// Gives each test a scratch directory. The process id in its name keeps test processes that run at
// the same time apart, and TearDown removes it even when an ASSERT ended the test early.
class HostTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("prismel-host-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(HostTool, HelpAndBadArguments) {
  const Outcome help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: prismel-host"), std::string::npos);
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Each row breaks a different rule: a bad value, a wrong file ending, a missing "=", an unknown
  // option, a second input file, or an option with no value after it.
  const Case cases[] = {
      {{"--zoom", "3"}, "prismel-host: --zoom takes 0.75, 1, 1.25, 1.5 or 2, not \"3\"\n"},
      {{"--timer", "0"}, "prismel-host: --timer takes whole milliseconds from 1 to 1000\n"},
      {{"--output", "x.mp3"}, "prismel-host: --output must end in .wav, .flac, .aif, .aiff or .ogg\n"},
      {{"--param", "Grid"}, "prismel-host: --param takes NAME=TEXT, not \"Grid\"\n"},
      {{"--bogus"}, "prismel-host: unknown option --bogus (see --help)\n"},
      {{"a.wav", "b.wav"}, "prismel-host: one input file only\n"},
      {{"--seconds"}, "prismel-host: --seconds needs a value\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code, 1);
    // The whole error stream is compared, so any extra line or changed wording fails the row.
    EXPECT_EQ(r.err, c.error);
  }
}

TEST_F(HostTool, PlaysThroughTheEditorAndWritesOutputAndPicture) {
  // Started once, before the loop, and kept in scope so both runs below find it up.
  auto server = ondrel::xserver::Xvfb::start();
  ASSERT_TRUE(server) << server.error();
  // A 44.1 kHz mono input: the output is stereo at the same rate.
  tools::Audio input;
  input.sample_rate = 44100;
  // One channel of 22050 frames is half a second at 44100 Hz, shorter than the 1.5 seconds each
  // run asks for.
  input.channels.assign(1, std::vector<float>(44100 / 2));
  for (std::size_t i = 0; i < input.channels[0].size(); ++i) {
    input.channels[0][i] =
        0.3f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 44100.0));
  }
  ASSERT_TRUE(tools::write_audio((dir_ / "in.wav").string(), input));

  struct Case {
    std::vector<std::string> extra;
    std::uint32_t width, height;
  };
  // The first run uses the defaults. The second doubles the zoom, so 1000 by 330 becomes 2000 by
  // 660, and also passes a 30 ms timer and --no-fd. Both write the same file names, so the second
  // picture replaces the first.
  for (const Case& c : {Case{{}, 1000, 330}, Case{{"--zoom", "2", "--timer", "30", "--no-fd"}, 2000, 660}}) {
    std::vector<std::string> args = {(dir_ / "in.wav").string(),
                                     "--plugin",
                                     PRISMEL_PLUGIN,
                                     "--seconds",
                                     "1.5",
                                     "--output",
                                     (dir_ / "out.wav").string(),
                                     "--screenshot",
                                     (dir_ / "editor.png").string(),
                                     "--param",
                                     "Grid=TET"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome r = run(args);
    // Fatal, because the checks below read files that only a successful run is sure to have
    // written.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("main thread used"), std::string::npos) << r.out;

    const auto output = tools::read_audio((dir_ / "out.wav").string());
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->sample_rate, 44100);
    EXPECT_EQ(output->channels.size(), 2u);
    EXPECT_GT(output->frames(), 0u);

    // Opened as binary so the PNG bytes arrive unchanged; a missing file gives an empty vector,
    // which goes to the decoder.
    std::ifstream png_file(dir_ / "editor.png", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(png_file)), {});
    const auto picture = ondrel::decode_png(bytes);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->width(), c.width);
    EXPECT_EQ(picture->height(), c.height);
  }
}

}  // namespace
}  // namespace prismel
