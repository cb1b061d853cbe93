#pragma once
// The faceplate picture source the product gives the editor (PluginUi::raster).

#include <memory>

#include "ondrel/core/assets.hpp"
#include "ondrel/core/raster.hpp"

namespace prismel::faceplate {

// Shown where no faceplate picture is available: opaque, very dark blue-grey.
inline constexpr ondrel::Colour FACEPLATE_BACKGROUND = ondrel::Colour::from_rgba8(32, 32, 36, 255);

// A new raster over FACEPLATE with an empty cache.
std::unique_ptr<ondrel::RasterSource> faceplate_raster();

}  // namespace prismel::faceplate
