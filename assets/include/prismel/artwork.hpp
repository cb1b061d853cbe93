#pragma once
// The product's artwork, drawn by our own code: the faceplate at any scale, the knob and key
// skin layers at any pixel size, and a preview of the whole instrument. Deterministic: the same
// build draws the same pixels and encodes the same PNG bytes, which is how the committed
// pictures are checked against the code that made them.

#include <cstdint>
#include <string>
#include <vector>

#include "ondrel/core/geom.hpp"
#include "ondrel/core/raster.hpp"

namespace prismel::artwork {

// The whole front panel without knobs, keys or the display's contents, at 1000 x 330 logical
// units times `scale`.
ondrel::Pixmap faceplate(float scale);

// The ink box of every text on the faceplate at scale 1, in logical units, for layout checks.
std::vector<ondrel::Rect> faceplate_text_boxes();

// Knob layers depend only on the picture's pixel size, so a 64-unit knob at scale 1.5 and a
// 48-unit knob at scale 2 are the same 96-pixel picture.
ondrel::Pixmap knob_pointer(std::uint32_t pixels);
// The knurled body turned by `phase` quarters (0-3) of its 6 degree period; lighting is fixed.
ondrel::Pixmap knob_body(std::uint32_t pixels, int phase);
ondrel::Pixmap key(std::uint32_t pixels, bool lit);

// The faceplate with every control drawn at its default value, as the editor shows it.
ondrel::Pixmap preview(float scale);

struct File {
  std::string name;  // file name, e.g. "knob_96_body1.png"
  std::vector<std::uint8_t> png;
};

// Every embedded picture, encoded, in a fixed order.
std::vector<File> embedded_files();
// The preview pictures (not embedded): scale 1 and scale 2.
std::vector<File> preview_files();

}  // namespace prismel::artwork
