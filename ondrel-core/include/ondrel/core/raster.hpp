#pragma once
// Anti-aliased 2D drawing into premultiplied RGBA8 pixmaps: the one drawing vocabulary of the
// editor (faceplate scaling, widgets, the scope display, panels, the artwork generator).
//
// Pixel format everywhere: 4 bytes per pixel in memory order R, G, B, A, rows packed (stride is
// width * 4), colour channels premultiplied by alpha, so no channel byte exceeds its alpha byte.
// Geometry is given in logical coordinates and mapped to pixels by an affine `Transform`; pixel
// (x, y) covers the square [x, x + 1) x [y, y + 1), so its centre is at (x + 0.5, y + 0.5).
//
// Main thread only. Drawing reuses per-thread scratch storage, so steady redraws of the same
// shapes do not allocate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ondrel/core/color.hpp"

namespace ondrel {

// A colour as four floats 0-1 with straight (not premultiplied) alpha.
struct Colour {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;

  // 8-bit sRGB components as the palettes write them, each divided by 255.
  static constexpr Colour from_rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                     std::uint8_t a = 255) noexcept {
    return Colour{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }
  constexpr Colour with_alpha(float alpha) const noexcept { return Colour{r, g, b, alpha}; }
  bool operator==(const Colour&) const = default;
};

// One premultiplied pixel as stored: Rgba8 (color.hpp).

// Colour -> premultiplied bytes: each component limited to [0, 1] (NaN gives 0), colour channels
// multiplied by alpha, then x * 255 to the nearest integer.
Rgba8 premultiply(Colour colour) noexcept;

// Read-only view of premultiplied pixels owned elsewhere.
struct PixmapView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  Rgba8 pixel(std::uint32_t x, std::uint32_t y) const noexcept;
  std::span<const std::uint8_t> bytes() const noexcept { return {data, std::size_t{width} * height * 4}; }
};

// Writable view of premultiplied pixels owned elsewhere (the compositor's scratch buffer, a
// `Pixmap`). The caller keeps the bytes alive while the view is used.
struct PixmapMut {
  std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // A view over `bytes` holding exactly width x height pixels; none for a zero size or a size
  // that does not match.
  static std::optional<PixmapMut> over(std::span<std::uint8_t> bytes, std::uint32_t width,
                                       std::uint32_t height) noexcept;

  Rgba8 pixel(std::uint32_t x, std::uint32_t y) const noexcept;
  void set_pixel(std::uint32_t x, std::uint32_t y, Rgba8 value) noexcept;
  std::span<std::uint8_t> bytes() const noexcept { return {data, std::size_t{width} * height * 4}; }
  PixmapView view() const noexcept { return {data, width, height}; }
  // Every pixel set to the colour (a copy, not a blend).
  void fill(Colour colour) noexcept;
};

// An owned pixmap, fully transparent when created.
class Pixmap {
 public:
  // Largest side accepted; keeps width * height * 4 far from overflowing and bounds memory.
  static constexpr std::uint32_t MAX_SIDE = 16384;

  // None for a zero or oversized side.
  static std::optional<Pixmap> create(std::uint32_t width, std::uint32_t height);
  // Takes `bytes` (premultiplied RGBA, exactly width * height * 4 of them); none when they do
  // not match the size.
  static std::optional<Pixmap> from_bytes(std::vector<std::uint8_t> bytes, std::uint32_t width,
                                          std::uint32_t height);

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  std::span<std::uint8_t> bytes() noexcept { return bytes_; }
  Rgba8 pixel(std::uint32_t x, std::uint32_t y) const noexcept { return view().pixel(x, y); }

  PixmapView view() const noexcept { return {bytes_.data(), width_, height_}; }
  PixmapMut view_mut() noexcept { return {bytes_.data(), width_, height_}; }
  void fill(Colour colour) noexcept { view_mut().fill(colour); }

  bool operator==(const Pixmap&) const = default;

 private:
  Pixmap(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height)
      : bytes_(std::move(bytes)), width_(width), height_(height) {}

  std::vector<std::uint8_t> bytes_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// Affine map from logical coordinates to pixels:
//   x' = sx * x + kx * y + tx,   y' = ky * x + sy * y + ty.
// `a * b` applies b first, then a (so "T · rotate · translate · scale" reads left to right as
// it is written and applies right to left).
struct Transform {
  float sx = 1.0f;
  float ky = 0.0f;
  float kx = 0.0f;
  float sy = 1.0f;
  float tx = 0.0f;
  float ty = 0.0f;

  static constexpr Transform identity() noexcept { return {}; }
  static constexpr Transform from_scale(float sx, float sy) noexcept { return {sx, 0.0f, 0.0f, sy, 0.0f, 0.0f}; }
  static constexpr Transform from_translate(float tx, float ty) noexcept {
    return {1.0f, 0.0f, 0.0f, 1.0f, tx, ty};
  }
  // Rotation by `degrees` clockwise on screen (y points down) about the point (cx, cy).
  static Transform from_rotate_at(float degrees, float cx, float cy) noexcept;

  Transform operator*(const Transform& first) const noexcept;
  bool operator==(const Transform&) const = default;

  std::optional<Transform> invert() const noexcept;
  // Length of the image of the unit x vector's row: the uniform scale of the compositor's
  // transforms, sqrt(sx^2 + kx^2).
  float scale_magnitude() const noexcept;
  std::array<float, 2> map_point(float x, float y) const noexcept {
    return {sx * x + kx * y + tx, ky * x + sy * y + ty};
  }
};

// A path of straight and curved segments in logical coordinates. Building never fails;
// segments before the first move_to start at (0, 0).
class Path {
 public:
  enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };
  // One stored point: quadratic segments store two points (control, end) and cubic segments
  // three, each tagged with the segment's verb; Close stores a point that is ignored.
  struct Vertex {
    float x;
    float y;
    Verb verb;
  };

  Path& move_to(float x, float y);
  Path& line_to(float x, float y);
  Path& quad_to(float cx, float cy, float x, float y);
  Path& cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
  Path& close();

  static Path rect(float x, float y, float width, float height);
  // A circle as four cubic segments, clockwise on screen from 12 o'clock.
  static Path circle(float cx, float cy, float radius);
  // The same circle appended as a closed subpath.
  Path& add_circle(float cx, float cy, float radius);

  // Forgets the segments but keeps the storage, so a path rebuilt every frame allocates once.
  Path& clear() noexcept {
    vertices_.clear();
    return *this;
  }

  bool is_empty() const noexcept { return vertices_.empty(); }
  std::span<const Vertex> vertices() const noexcept { return vertices_; }

 private:
  std::vector<Vertex> vertices_;
};

enum class BlendMode : std::uint8_t {
  SourceOver,  // source drawn over the destination
  Source,      // source replaces the destination where covered (partial coverage interpolates)
};

enum class FilterQuality : std::uint8_t { Nearest, Bilinear, Bicubic };

enum class FillRule : std::uint8_t { NonZero, EvenOdd };

enum class LineCap : std::uint8_t { Butt, Round, Square };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };

struct Stroke {
  float width = 1.0f;
  // A miter longer than miter_limit * width / 2 from the corner becomes a bevel.
  float miter_limit = 4.0f;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

struct GradientStop {
  float offset;  // 0-1 along the gradient line, ascending
  Colour colour;
};

// Colour varying along the line from (x0, y0) to (x1, y1) in logical coordinates; beyond its
// ends the end colours continue. Colours are interpolated with straight alpha, then
// premultiplied. A zero-length line paints the last stop's colour.
struct LinearGradient {
  static constexpr std::size_t MAX_STOPS = 8;

  LinearGradient(float x0, float y0, float x1, float y1, std::initializer_list<GradientStop> stops);

  float x0, y0, x1, y1;
  std::array<GradientStop, MAX_STOPS> stops{};
  std::size_t stop_count = 0;
};

// A pixmap used as the paint: `transform` places the pattern's pixels in logical coordinates
// (pattern pixel (0, 0) at the transform's origin); beyond its edges the edge pixels continue.
// The referenced pixels must outlive the draw call.
struct Pattern {
  PixmapView pixmap;
  FilterQuality quality = FilterQuality::Bilinear;
  Transform transform;
};

struct Paint {
  std::variant<Colour, LinearGradient, Pattern> shader = Colour{0, 0, 0, 1};
  float opacity = 1.0f;  // multiplies the shader's alpha, 0-1
  BlendMode blend = BlendMode::SourceOver;
  bool anti_alias = true;

  static Paint solid(Colour colour) { return Paint{colour}; }
};

// Pixel bounds limiting a draw, [x0, x1) x [y0, y1), intersected with the pixmap.
struct ClipBox {
  std::int32_t x0;
  std::int32_t y0;
  std::int32_t x1;
  std::int32_t y1;
};

// Paths with non-finite coordinates, transforms that are not finite, and strokes of no positive
// width draw nothing.
void fill_path(PixmapMut target, const Path& path, const Paint& paint, FillRule rule, const Transform& transform,
               std::optional<ClipBox> clip = std::nullopt);
void stroke_path(PixmapMut target, const Path& path, const Paint& paint, const Stroke& stroke,
                 const Transform& transform, std::optional<ClipBox> clip = std::nullopt);
void fill_rect(PixmapMut target, float x, float y, float width, float height, const Paint& paint,
               const Transform& transform, std::optional<ClipBox> clip = std::nullopt);

struct PixmapPaint {
  float opacity = 1.0f;
  BlendMode blend = BlendMode::SourceOver;
  FilterQuality quality = FilterQuality::Nearest;
};

// Draws `source` with its top-left pixel corner at logical (x, y), mapped by `transform`.
// When the combined map is a whole-pixel translation the pixels are copied exactly, whatever
// the filter, so 1:1 sprite drawing never softens the artwork.
void draw_pixmap(PixmapMut target, float x, float y, PixmapView source, const PixmapPaint& paint,
                 const Transform& transform, std::optional<ClipBox> clip = std::nullopt);

}  // namespace ondrel
