/*
 * Calls run_snapshot_tool() directly, without starting a process, and checks the exit code, the
 * two text streams and the pixels decoded from the PNG it wrote. Each test makes a Folder for its
 * files, calls run() with the arguments and, where the image matters, loads it through read_png().
 */
#include "prismel/snapshot_tool.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ondrel/core/png.hpp"

namespace prismel {
namespace {

namespace fs = std::filesystem;

// A scratch folder removed with the fixture.
struct Folder {
  // The process id keeps test programs running at the same time apart. Tests within one process
  // share the path, so one Folder must be gone before the next is made.
  Folder() : path(fs::temp_directory_path() / ("prismel-snapshot-" + std::to_string(::getpid()))) {
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
  fs::path path;
};

struct Outcome {
  int code;
  std::string out, err;
};

// The views point into `args`, which is taken by value and so outlives the call to the tool.
Outcome run(std::vector<std::string> args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  const int code = run_snapshot_tool(views, out, err);
  return {code, out.str(), err.str()};
}

ondrel::Pixmap read_png(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto decoded = ondrel::decode_png(bytes);
  EXPECT_TRUE(static_cast<bool>(decoded)) << path;
  // GoogleTest's ASSERT macros need a function returning void, so a failed decode is recorded
  // above and a 1 x 1 image lets the caller go on to its size checks.
  return decoded ? std::move(*decoded) : *ondrel::Pixmap::create(1, 1);
}

TEST(SnapshotTool, WritesTheEditorAtTheZoomAndShowsATooltipWhenHovering) {
  Folder folder;
  struct Case {
    const char* zoom;
    std::uint32_t width, height;
  };
  // The sizes follow from 1000 x 330 at zoom 1: 330 * 0.75 is 247.5, which comes out as 248.
  for (const Case c : {Case{"0.75", 750, 248}, Case{"2", 2000, 660}}) {
    const std::string png = folder.file(std::string("plain-") + c.zoom + ".png");
    const Outcome r = run({png, "--zoom", c.zoom, "--at", "0.7"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("wrote " + png), 0u) << r.out;
    const ondrel::Pixmap p = read_png(png);
    EXPECT_EQ(p.width(), c.width);
    EXPECT_EQ(p.height(), c.height);
  }

  const std::string plain = folder.file("plain.png"), hover = folder.file("hover.png");
  ASSERT_EQ(run({plain, "--at", "0.7", "--param", "Mix=40 %"}).code, 0);
  const Outcome r = run({hover, "--at", "0.7", "--param", "Mix=40 %", "--hover", "mix"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("tooltip: Mix  40 %"), std::string::npos) << r.out;

  // The tip sits under the Mix knob (72, 98, 80, 80); the rest of the faceplate is the same
  // apart from the live display.
  const ondrel::Pixmap a = read_png(plain), b = read_png(hover);
  ASSERT_EQ(a.width(), b.width());
  // The area holds 25 rows of 80 pixels, 2000 in all, so the limit below asks for more than a
  // tenth of them to differ.
  int differing_below = 0;
  for (std::uint32_t y = 180; y < 205; ++y) {
    for (std::uint32_t x = 72; x < 152; ++x) {
      differing_below += a.pixel(x, y) == b.pixel(x, y) ? 0 : 1;
    }
  }
  EXPECT_GT(differing_below, 200);
  // Samples every third pixel and stops at x = 430 to stay clear of the live display. The skipped
  // strip reaches to x = 160, a little beyond the knob's right edge at 152.
  for (std::uint32_t y = 0; y < 330; y += 3) {
    for (std::uint32_t x = 0; x < 430; x += 3) {
      if (y < 180 || y >= 205 || x >= 160) {
        ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << ", " << y;
      }
    }
  }
}

TEST(SnapshotTool, ADragTurnsTheKnobAndShowsItsValue) {
  Folder folder;
  const std::string png = folder.file("drag.png");
  // Mix starts at 100 % and 200 units cover its range: 100 units down is half way.
  const Outcome r = run({png, "--at", "0.5", "--drag", "mix:100"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("tooltip: Mix  50 %"), std::string::npos) << r.out;
}

TEST(SnapshotTool, RefusesWhatItCannotDoWithOneLine) {
  Folder folder;
  const std::string png = folder.file("x.png");
  const std::string preset = folder.file("same.preset");
  std::ofstream(preset) << "# ondrel preset\n";
  // Some cases stop while options are parsed, such as the zoom of 3. The unknown parameter, the
  // missing audio file and the missing folder get further and fail inside the run itself.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{preset, "--preset", preset},
                                             {png, "--zoom", "3"},
                                             {png, "--hover", "volume"},
                                             {png, "--drag", "mix"},
                                             {png, "--param", "Loudness=3"},
                                             {png, "--at", "-1"},
                                             {png, "--audio", folder.file("missing.wav")},
                                             {folder.file("no/such/folder/x.png"), "--at", "0.1"},
                                             {}}) {
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 1) << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.err.rfind("prismel-snapshot: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  EXPECT_FALSE(fs::exists(png)) << "nothing written by a failed run";
  EXPECT_EQ(run({"--help"}).code, 0);
}

}  // namespace
}  // namespace prismel
