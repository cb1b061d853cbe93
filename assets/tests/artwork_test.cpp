/*
 * Checks the artwork against the committed files and against its own layout rules. Pictures are
 * drawn again in memory and compared byte for byte, skins are examined pixel by pixel, and text
 * positions come from the boxes recorded while the faceplate is drawn. Nothing is written to disk,
 * so a changed drawing keeps failing until the pictures are regenerated.
 */
#include "prismel/artwork.hpp"
#include "prismel/faceplate.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace prismel::artwork {
namespace {

std::vector<std::uint8_t> read(const std::filesystem::path& path) {
  // A file that cannot be opened yields an empty vector, which the caller reports as missing.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The committed pictures are exactly what the code draws; after changing the drawing code run
// `cmake --build build/release --target artwork` and commit the new pictures.
TEST(Artwork, CommittedPicturesAreWhatTheGeneratorDraws) {
  const std::filesystem::path dir = PRISMEL_ASSETS_DIR;
  std::vector<File> files = embedded_files();
  for (File& preview : preview_files()) {
    // Previews lie one folder above png, so the prefix lets the loop below use one path for both
    // kinds.
    preview.name = "../" + preview.name;
    files.push_back(std::move(preview));
  }
  for (const File& file : files) {
    const auto committed = read(dir / "png" / file.name);
    ASSERT_FALSE(committed.empty()) << file.name << " is missing";
    EXPECT_TRUE(committed == file.png) << file.name << " differs from what the code draws";
  }
  std::size_t on_disk = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "png")) {
    on_disk += entry.path().extension() == ".png";
  }
  // Counts against the embedded list alone, because `files` also holds the two previews from
  // outside this folder.
  EXPECT_EQ(on_disk, embedded_files().size()) << "no stale pictures are embedded";
}

TEST(Artwork, KnobPhasesDifferOnlyInTheGrip) {
  // Four distinct phases, each a turn of the same body: the centre (cap) is identical.
  std::vector<ondrel::Pixmap> phases;
  for (int phase = 0; phase < 4; ++phase) {
    phases.push_back(knob_body(80, phase));
  }
  for (int a = 0; a < 4; ++a) {
    for (int b = a + 1; b < 4; ++b) {
      EXPECT_NE(phases[a], phases[b]) << a << " vs " << b;
    }
    // The square reaches about 21 pixels from the centre, well within the face's radius of 26.8,
    // so no ridge can enter it.
    for (std::uint32_t y = 25; y < 55; ++y) {
      for (std::uint32_t x = 25; x < 55; ++x) {
        ASSERT_EQ(phases[a].pixel(x, y), phases[0].pixel(x, y)) << x << "," << y;
      }
    }
  }
}

TEST(Artwork, SkinCornersAreClearSoTheScaleShowsThrough) {
  // The end ticks lie on the diagonals inside the control's square: for r = 40 they span 43 to
  // 49.5 from the centre, and the corner is at 56.6. An opaque corner would cover them.
  for (const ondrel::Pixmap& layer : {knob_body(48, 0), knob_pointer(48), key(30, true)}) {
    const std::uint32_t last = layer.width() - 1;
    EXPECT_EQ(layer.pixel(0, 0).a, 0);
    EXPECT_EQ(layer.pixel(last, 0).a, 0);
    EXPECT_EQ(layer.pixel(0, last).a, 0);
    EXPECT_EQ(layer.pixel(last, last).a, 0);
  }
}

bool overlap(const ondrel::Rect& a, const ondrel::Rect& b) {
  // Strict comparisons, so boxes that merely share an edge do not overlap.
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(Artwork, NoTextUnderAControlOrOnOtherText) {
  const std::vector<ondrel::Rect> boxes = faceplate_text_boxes();
  // The faceplate currently records 69 texts; the lower bound catches a list that stayed empty or
  // lost whole groups, which would let the loops pass unnoticed.
  ASSERT_GT(boxes.size(), 40u);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const ondrel::Rect& box = boxes[i];
    EXPECT_TRUE(box.x >= 0 && box.y >= 0 && box.x + box.width <= 1000 && box.y + box.height <= 330)
        << "text " << i << " leaves the panel";
    for (const ondrel::Control& control : faceplate::CONTROLS) {
      EXPECT_FALSE(overlap(box, control.rect))
          << "text " << i << " at " << box.x << "," << box.y << " lies under " << control.id;
    }
    for (std::size_t j = i + 1; j < boxes.size(); ++j) {
      EXPECT_FALSE(overlap(box, boxes[j])) << "texts " << i << " and " << j << " touch";
    }
  }
}

}  // namespace
}  // namespace prismel::artwork
