#pragma once
// PNG files to premultiplied RGBA pixmaps and back.
//
// Decoding accepts every PNG colour type and bit depth and yields 8-bit premultiplied RGBA;
// encoding writes 8-bit RGBA with straight alpha (colour type 6), as PNG defines. Encoding is
// deterministic: the same pixels give the same bytes, so generated artwork can be compared
// byte for byte.

#include <cstdint>
#include <span>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/core/raster.hpp"

namespace ondrel {

// Errors carry the decoder's own text (for example "png is larger than 16384 pixels").
Result<Pixmap> decode_png(std::span<const std::uint8_t> bytes);

Result<std::vector<std::uint8_t>> encode_png(PixmapView pixmap);

}  // namespace ondrel
