/*
 * Wraps the built-in faceplate image and its background in a raster source the caller owns.
 */
#include "prismel/faceplate_raster.hpp"

#include "prismel/faceplate.hpp"

namespace prismel::faceplate {

std::unique_ptr<ondrel::RasterSource> faceplate_raster() {
  return std::make_unique<ondrel::EmbeddedRaster>(FACEPLATE, FACEPLATE_BACKGROUND);
}

}  // namespace prismel::faceplate
