/*
 * Converts between PNG data in memory and premultiplied RGBA pixmaps through libpng's simplified
 * API. PNG stores straight alpha, so decoding multiplies colour by alpha after reading and
 * encoding divides it out before writing. Both directions round to bytes, so translucent colours
 * may not survive a round trip exactly, while opaque pixels skip the conversion. Failures come
 * back as error results, mostly carrying libpng's own message.
 */
#include "ondrel/core/png.hpp"

#include <png.h>

#include <cstring>
#include <string>

namespace ondrel {
namespace {

// Releases libpng's simplified-API state on every path out.
struct ImageGuard {
  png_image image;
  ImageGuard() {
    // libpng expects a zeroed struct with its version set before the first call; this also lets
    // the destructor run when nothing was read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~ImageGuard() { png_image_free(&image); }
  // A copy would hold the same libpng state and free it twice.
  ImageGuard(const ImageGuard&) = delete;
  ImageGuard& operator=(const ImageGuard&) = delete;
};

}  // namespace

Result<Pixmap> decode_png(std::span<const std::uint8_t> bytes) {
  ImageGuard guard;
  png_image& image = guard.image;
  if (bytes.empty()) {
    return error("png data is empty");
  }
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return error(image.message);
  }
  // The header alone gives the size, so oversized pictures are turned away before pixel memory is
  // allocated.
  if (image.width == 0 || image.height == 0 || image.width > Pixmap::MAX_SIDE || image.height > Pixmap::MAX_SIDE) {
    return error("png is larger than " + std::to_string(Pixmap::MAX_SIDE) + " pixels");
  }
  // Asks libpng to convert whatever the file holds to 8-bit RGBA. It must precede PNG_IMAGE_SIZE,
  // which depends on the format.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    return error(image.message);
  }
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const std::uint32_t a = pixels[i + 3];
    if (a == 255) {
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100. A channel of 255
      // becomes exactly alpha, so none exceeds it.
      pixels[i + c] = static_cast<std::uint8_t>((pixels[i + c] * a + 127) / 255);
    }
  }
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  auto pixmap = Pixmap::from_bytes(std::move(pixels), width, height);
  if (!pixmap) {
    return error("png has an unusable size");
  }
  return std::move(*pixmap);
}

Result<std::vector<std::uint8_t>> encode_png(PixmapView pixmap) {
  if (pixmap.data == nullptr || pixmap.width == 0 || pixmap.height == 0) {
    return error("cannot encode an empty pixmap");
  }
  // Straight alpha: each colour channel back to round(c * 255 / a).
  std::vector<std::uint8_t> straight(pixmap.bytes().begin(), pixmap.bytes().end());
  for (std::size_t i = 0; i < straight.size(); i += 4) {
    const std::uint32_t a = straight[i + 3];
    if (a == 255) {
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      // Alpha 0 has no colour to recover and would divide by zero. Adding a / 2 rounds: 100 at
      // alpha 128 gives 25564 / 128 = 199. The cap below handles channels above alpha.
      const std::uint32_t v = a == 0 ? 0 : (straight[i + c] * 255u + a / 2) / a;
      straight[i + c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
  ImageGuard guard;
  png_image& image = guard.image;
  image.width = pixmap.width;
  image.height = pixmap.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, straight.data(), 0, nullptr)) {
    return error(image.message);
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, straight.data(), 0, nullptr)) {
    return error(image.message);
  }
  // The second call updates size to the bytes written, so any surplus is trimmed.
  out.resize(size);
  return out;
}

}  // namespace ondrel
