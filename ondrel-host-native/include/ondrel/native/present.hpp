#pragma once
// Shows the editor's frame in a shell's window: premultiplied RGBA converted to the window
// visual's pixel layout (24- or 32-bit TrueColor, either byte order) and sent with MIT-SHM
// (`shm_put_image` from a shared segment) when the server offers it, otherwise with plain
// `put_image` requests split to the server's maximum request length.
//
// The frame is drawn at the window's top-left corner at one device pixel per frame pixel.
// The shared segment is written only after the server has finished reading the previous
// image from it (a reply requested after each put marks that point).
//
// Main thread only. It must not outlive its shell.

#include <cstdint>
#include <memory>
#include <span>

#include "ondrel/base/result.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/raster.hpp"

namespace ondrel::native {

class Shell;

class Presenter {
 public:
  enum class Transfer { SharedMemory, PutImage };

  // `allow_shared_memory` false always uses put_image (tests and benchmarks compare both).
  static Result<std::unique_ptr<Presenter>> create(Shell& shell, bool allow_shared_memory = true);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Sends the parts `rects` of `frame` (the whole frame when `rects` is empty); the parts
  // are clipped to the frame. Fails when the connection broke.
  Status present(PixmapView frame, std::span<const PixelRect> rects = {});
  Transfer transfer() const noexcept;

  struct Impl;

 private:
  explicit Presenter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Converts premultiplied RGBA rows to 32-bit pixels of a visual with the given channel masks
// (alpha in the bits outside them when `depth` is 32), in the given byte order. `src` and
// `dst` hold `width` x `height` pixels with their own row strides in bytes.
void convert_rows(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride,
                  std::uint32_t width, std::uint32_t height, std::uint32_t red_mask, std::uint32_t green_mask,
                  std::uint32_t blue_mask, std::uint8_t depth, bool msb_first) noexcept;

}  // namespace ondrel::native
