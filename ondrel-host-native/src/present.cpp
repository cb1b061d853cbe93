/*
 * Converts frames of four-byte pixels (red, green, blue, alpha in memory) into the window's pixel
 * layout and sends the changed rectangles to the X server. Creation picks between a shared memory
 * segment and plain PutImage requests, and presenting drops to plain requests for good if a
 * segment cannot be set up. Both routes clip a rectangle to the frame, skip it when nothing is
 * left, and convert it with the same row converter. The segment is reused from frame to frame, so
 * a fence request follows the puts and its reply is awaited before the memory is written again.
 */
#include "ondrel/native/present.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "shell_impl.hpp"

namespace ondrel::native {

namespace {

// Header bytes of a PutImage request before its data.
constexpr std::size_t PUT_IMAGE_HEADER = 24;
// X coordinates and sizes are 16-bit.
constexpr std::int32_t MAX_SIDE = 32767;

// Gives the position of the lowest set bit: 0xff0000 gives 16. Zero is caught first because
// __builtin_ctz(0) is undefined.
unsigned shift_of(std::uint32_t mask) noexcept {
  return mask == 0 ? 0 : static_cast<unsigned>(__builtin_ctz(mask));
}

// On a little-endian host the plain copy puts the low byte first, so a server that wants the high
// byte first needs the bytes swapped beforehand.
void store(std::uint8_t* p, std::uint32_t v, bool msb_first) noexcept {
  if (msb_first) {
    v = __builtin_bswap32(v);
  }
  std::memcpy(p, &v, 4);
}

// A pixel read and written in place in byte buffers (any alignment, any aliasing).
typedef std::uint32_t Pixel32 __attribute__((may_alias, aligned(1)));

// Read as a little-endian word, a pixel is 0xAABBGGRR. Green and alpha stay put while red and blue
// trade places: bytes 11 22 33 44 load as 0x44332211, become 0x44112233 and are stored as 33 22 11
// 44. The __restrict qualifiers promise that the two rows do not overlap, so source and
// destination must be separate buffers.
void swap_red_blue(const Pixel32* __restrict src, Pixel32* __restrict dst, std::uint32_t n) noexcept {
  for (std::uint32_t x = 0; x < n; ++x) {
    const std::uint32_t p = src[x];
    dst[x] = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
  }
}

// The part of `r` inside a frame of width x height.
PixelRect clipped(PixelRect r, std::uint32_t width, std::uint32_t height) noexcept {
  // Capping the frame at MAX_SIDE keeps the clipped results within the signed 16-bit positions of
  // the put requests.
  const auto w = static_cast<std::int32_t>(std::min<std::uint32_t>(width, MAX_SIDE));
  const auto h = static_cast<std::int32_t>(std::min<std::uint32_t>(height, MAX_SIDE));
  const std::int32_t x0 = std::clamp(r.x, 0, w);
  const std::int32_t y0 = std::clamp(r.y, 0, h);
  // The far edge is computed from the unclipped origin, so cutting the left side also shortens the
  // width: x = -10 with width 30 gives x0 = 0, x1 = 20 and width 20. A negative size counts as
  // zero, and a rectangle wholly outside ends with x0 equal to x1, which callers skip as empty.
  const std::int32_t x1 = std::clamp(r.x + std::max(r.width, 0), 0, w);
  const std::int32_t y1 = std::clamp(r.y + std::max(r.height, 0), 0, h);
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// Strides are in bytes and may exceed width * 4, so either side can be a window into a larger
// image. The destination takes four bytes per pixel whatever the depth; Shell::open refuses
// visuals stored differently.
void convert_rows(const std::uint8_t* src, std::size_t src_stride, std::uint8_t* dst, std::size_t dst_stride,
                  std::uint32_t width, std::uint32_t height, std::uint32_t red_mask, std::uint32_t green_mask,
                  std::uint32_t blue_mask, std::uint8_t depth, bool msb_first) noexcept {
  // At depth 32 the bits no colour claims hold alpha: masks 0xff0000, 0xff00 and 0xff leave
  // 0xff000000. At other depths the mask is zero and the general loop below writes no alpha.
  const std::uint32_t alpha_mask = depth == 32 ? ~(red_mask | green_mask | blue_mask) : 0;
  // A mask shifted down to exactly 0xff is eight adjacent bits, so a source byte fits without
  // scaling. A ten-bit channel shifts down to 0x3ff and takes the scaling path.
  const bool eight_bit = (red_mask >> shift_of(red_mask)) == 0xff &&
                         (green_mask >> shift_of(green_mask)) == 0xff &&
                         (blue_mask >> shift_of(blue_mask)) == 0xff &&
                         (alpha_mask == 0 || (alpha_mask >> shift_of(alpha_mask)) == 0xff);
  if (eight_bit && red_mask == 0xff0000 && green_mask == 0xff00 && blue_mask == 0xff && !msb_first) {
    // The usual layout (B, G, R, A/unused in memory): swap the red and blue bytes, as whole
    // pixels so that the compiler can do several at once.
    for (std::uint32_t y = 0; y < height; ++y) {
      swap_red_blue(reinterpret_cast<const Pixel32*>(src + y * src_stride),
                    reinterpret_cast<Pixel32*>(dst + y * dst_stride), width);
    }
    return;
  }
  const unsigned rs = shift_of(red_mask);
  const unsigned gs = shift_of(green_mask);
  const unsigned bs = shift_of(blue_mask);
  const unsigned as = shift_of(alpha_mask);
  const auto scale = [](std::uint32_t v, std::uint32_t mask, unsigned shift) noexcept -> std::uint32_t {
    if (mask == 0) {
      return 0;
    }
    const std::uint32_t max = mask >> shift;
    // Adding 127 rounds to the nearest step, and 255 maps exactly to the channel's maximum. With a
    // ten-bit mask, 128 gives (128 * 1023 + 127) / 255 = 514.
    return ((v * max + 127) / 255) << shift;
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* s = src + y * src_stride;
    std::uint8_t* d = dst + y * dst_stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* p = s + 4 * x;
      std::uint32_t v;
      if (eight_bit) {
        v = (std::uint32_t{p[0]} << rs) | (std::uint32_t{p[1]} << gs) | (std::uint32_t{p[2]} << bs) |
            (alpha_mask != 0 ? std::uint32_t{p[3]} << as : 0u);
      } else {
        v = scale(p[0], red_mask, rs) | scale(p[1], green_mask, gs) | scale(p[2], blue_mask, bs) |
            scale(p[3], alpha_mask, as);
      }
      store(d + 4 * x, v, msb_first);
    }
  }
}

// Holds the drawing context and the client side of the shared segment. Sharing ownership of the
// connection keeps it open until the destructor has sent its last requests.
struct Presenter::Impl {
  std::shared_ptr<x11::Connection> conn;
  xcb_window_t window = XCB_WINDOW_NONE;
  PixelFormat format;
  xcb_gcontext_t gc = 0;
  Transfer transfer = Transfer::PutImage;

  // Shared memory: one segment holding a whole frame, stride width * 4.
  xcb_shm_seg_t segment = 0;
  // The mapping, segment id and size are set together once both sides have attached, and cleared
  // together on release. The size is a capacity and may exceed what the current frame needs.
  std::uint8_t* shared = nullptr;
  std::size_t shared_size = 0;
  // Answered once the server has processed the last put from the segment.
  std::optional<xcb_get_input_focus_cookie_t> fence;

  std::vector<std::uint8_t> rows;  // put_image conversion buffer

  ~Impl();
  void release_segment();
  bool ensure_segment(std::size_t size);
  void wait_for_fence();
  void convert(PixmapView frame, const PixelRect& r, std::uint8_t* dst, std::size_t dst_stride) const {
    // The source starts at the rectangle's first pixel: in a frame 100 wide, x = 10 and y = 2 give
    // (2 * 100 + 10) * 4 = 840 bytes.
    convert_rows(frame.data + (std::size_t(r.y) * frame.width + std::size_t(r.x)) * 4,
                 std::size_t(frame.width) * 4, dst, dst_stride, static_cast<std::uint32_t>(r.width),
                 static_cast<std::uint32_t>(r.height), format.red_mask, format.green_mask, format.blue_mask,
                 format.depth, format.msb_first);
  }
  void put_shared(PixmapView frame, const PixelRect& r);
  void put_plain(PixmapView frame, const PixelRect& r);
};

// An unanswered fence is discarded rather than awaited, so closing does not block on it. The
// server handles requests in order, so the detach takes effect after any put still queued, and
// unmapping here leaves the server's own mapping intact.
Presenter::Impl::~Impl() {
  x11::SigpipeGuard guard;
  if (fence) {
    xcb_discard_reply(conn->get(), fence->sequence);
  }
  release_segment();
  if (gc != 0) {
    xcb_free_gc(conn->get(), gc);
  }
  conn->flush();
}

// The fields are reset as they are released, so calling this with no segment, or twice, does
// nothing.
void Presenter::Impl::release_segment() {
  if (segment != 0) {
    xcb_shm_detach(conn->get(), segment);
    segment = 0;
  }
  if (shared != nullptr) {
    shmdt(shared);
    shared = nullptr;
  }
  shared_size = 0;
}

// The segment grows but does not shrink. After an 800x600 frame (1,920,000 bytes) a 400x300 one
// (480,000 bytes) reuses it, while a larger frame replaces it. On failure no segment is held and
// no fence is pending.
bool Presenter::Impl::ensure_segment(std::size_t size) {
  if (shared != nullptr && shared_size >= size) {
    return true;
  }
  wait_for_fence();
  release_segment();
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) {
    return false;
  }
  void* address = shmat(id, nullptr, 0);
  // shmat reports failure as -1 cast to a pointer, so a null test would miss it.
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(conn->get());
  // The checked attach waits for the server's verdict, which is how a server unable to reach this
  // memory is found before pixels are entrusted to it. The final 1 attaches read-only, as the
  // server just reads from the segment.
  const std::uint8_t code =
      conn->check(xcb_shm_attach_checked(conn->get(), seg, static_cast<std::uint32_t>(id), 1));
  // Marked for removal now: the segment disappears once both sides have detached, also when
  // the process ends without closing the window.
  shmctl(id, IPC_RMID, nullptr);
  if (code != 0) {
    shmdt(address);
    return false;
  }
  segment = seg;
  shared = static_cast<std::uint8_t*>(address);
  shared_size = size;
  return true;
}

// X answers a client's requests in order, so a reply to this one means the puts before it are
// done. The focus it reports is of no interest, and a missing reply clears the fence as well.
void Presenter::Impl::wait_for_fence() {
  if (fence) {
    x11::Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(conn->get(), *fence, nullptr));
    fence.reset();
  }
}

void Presenter::Impl::put_shared(PixmapView frame, const PixelRect& r) {
  const std::size_t stride = std::size_t(frame.width) * 4;
  // Pixels go to the same position in the segment as in the frame, which lets the put below
  // describe the whole frame as the image and the rectangle as its source offset. What older
  // frames left elsewhere in the segment does not matter.
  convert(frame, r, shared + std::size_t(r.y) * stride + std::size_t(r.x) * 4, stride);
  xcb_shm_put_image(conn->get(), window, gc, static_cast<std::uint16_t>(frame.width),
                    static_cast<std::uint16_t>(frame.height), static_cast<std::uint16_t>(r.x),
                    static_cast<std::uint16_t>(r.y), static_cast<std::uint16_t>(r.width),
                    static_cast<std::uint16_t>(r.height), static_cast<std::int16_t>(r.x),
                    static_cast<std::int16_t>(r.y), format.depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
}

void Presenter::Impl::put_plain(PixmapView frame, const PixelRect& r) {
  xcb_connection_t* c = conn->get();
  // The limit is counted in four-byte units. With 65535 units, 262140 bytes less the 24-byte
  // header leave 262116, or 81 rows of an 800-pixel rectangle (3200 bytes each). The division
  // needs a non-empty rectangle, which present() ensures.
  const std::size_t max_bytes = std::size_t(xcb_get_maximum_request_length(c)) * 4;
  const std::size_t row_bytes = std::size_t(r.width) * 4;
  const std::size_t rows_per_request =
      std::max<std::size_t>(1, max_bytes > PUT_IMAGE_HEADER ? (max_bytes - PUT_IMAGE_HEADER) / row_bytes : 1);
  // Sends the rectangle in bands from the top: 200 rows at 81 per request go out as 81, 81 and 38.
  for (std::int32_t y = r.y; y < r.y + r.height;) {
    const auto n =
        static_cast<std::int32_t>(std::min<std::size_t>(rows_per_request, std::size_t(r.y + r.height - y)));
    // The buffer is sized to the band exactly, since its size is also sent as the data length.
    rows.resize(row_bytes * std::size_t(n));
    convert(frame, PixelRect{r.x, y, r.width, n}, rows.data(), row_bytes);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(r.width),
                  static_cast<std::uint16_t>(n), static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(y), 0,
                  format.depth, static_cast<std::uint32_t>(rows.size()), rows.data());
    y += n;
  }
}

Presenter::Presenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as destroying the unique_ptr requires.
Presenter::~Presenter() = default;

Result<std::unique_ptr<Presenter>> Presenter::create(Shell& shell, bool allow_shared_memory) {
  if (!shell.is_open()) {
    return error("the editor window is closed");
  }
  Shell::Impl& s = shell.impl();
  x11::SigpipeGuard guard;
  auto impl = std::make_unique<Impl>();
  impl->conn = s.conn;
  impl->window = s.window;
  impl->format = s.format;
  xcb_connection_t* c = s.conn->get();
  impl->gc = xcb_generate_id(c);
  // No exposure events from copies: the window's own Expose events drive redraws.
  const std::uint32_t no_exposures = 0;
  if (s.conn->check(xcb_create_gc_checked(c, impl->gc, s.window, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures)) != 0) {
    // The server did not create this id, so it is cleared to keep the destructor from freeing it.
    impl->gc = 0;
    return error("could not create a graphics context");
  }
  if (allow_shared_memory) {
    // The extension being present does not prove that the server can attach our memory. That is
    // settled by ensure_segment() on the first frame.
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm != nullptr && shm->present) {
      x11::Reply<xcb_shm_query_version_reply_t> version(
          xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
      if (version) {
        impl->transfer = Transfer::SharedMemory;
      }
    }
  }
  return std::unique_ptr<Presenter>(new Presenter(std::move(impl)));
}

// The answer can change from SharedMemory to PutImage after a call to present().
Presenter::Transfer Presenter::transfer() const noexcept { return impl_->transfer; }

Status Presenter::present(PixmapView frame, std::span<const PixelRect> rects) {
  Impl& p = *impl_;
  if (!p.conn->is_alive()) {
    return error("the X connection broke");
  }
  if (frame.data == nullptr || frame.width == 0 || frame.height == 0) {
    return success();
  }
  x11::SigpipeGuard guard;
  const PixelRect whole{0, 0, static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height)};
  // No rectangles means the whole frame. The span points at the local above, which therefore has
  // to live until the loops below are done.
  const std::span<const PixelRect> parts = rects.empty() ? std::span<const PixelRect>(&whole, 1) : rects;

  if (p.transfer == Transfer::SharedMemory) {
    const std::size_t size = std::size_t(frame.width) * frame.height * 4;
    if (p.ensure_segment(size)) {
      // The server may still be reading the previous frame from the segment, and writing now could
      // show a mix of both. One wait covers all rectangles of this frame.
      p.wait_for_fence();
      for (const PixelRect& r : parts) {
        const PixelRect c = clipped(r, frame.width, frame.height);
        if (!c.is_empty()) {
          p.put_shared(frame, c);
        }
      }
      // Sent after the last put so that its reply covers them all; the next present() collects it.
      p.fence = xcb_get_input_focus(p.conn->get());
      p.conn->flush();
      return p.conn->is_alive() ? success() : error("the X connection broke");
    }
    // The server cannot read our memory (another machine) or the system has no segment for
    // us: plain requests from now on.
    p.transfer = Transfer::PutImage;
  }
  for (const PixelRect& r : parts) {
    const PixelRect c = clipped(r, frame.width, frame.height);
    if (!c.is_empty()) {
      p.put_plain(frame, c);
    }
  }
  p.conn->flush();
  return p.conn->is_alive() ? success() : error("the X connection broke");
}

}  // namespace ondrel::native
