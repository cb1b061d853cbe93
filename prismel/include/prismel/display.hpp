#pragma once
// The spectral display in the middle of the faceplate (control 10): on a log-frequency axis
// from 40 Hz to 16 kHz and a level axis from -78 to +6 dB it shows a grid, the detected peaks,
// the input spectrum with a slowly falling hold, the output (input plus the combined response
// of the voices), the regions boosted or cut between the two and a dot per sounding voice.
// Everything but the grid dims when no observation frame arrived for 250 ms.
//
// Editor thread only. Frames come from the editor state's telemetry digest as copies; nothing
// in them can make the display fail: frames of the wrong length are skipped (their sequence
// number still consumed), non-finite values are drawn clamped to the axes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ondrel/core/raster.hpp"
#include "ondrel/widget.hpp"
#include "prismel/observe.hpp"

namespace prismel {

// Fills (x, top, width, bottom - top) with one colour whose opacity runs linearly from
// `top_opacity` at `top` to `bottom_opacity` at `bottom` (the mean opacity where the run has no
// height), without anti-aliasing: a pixel is painted when its centre lies in the rectangle, so
// neighbouring columns share no pixel and leave no gap. `colour`'s own alpha is ignored.
void gradient_column(ondrel::PixmapMut pixmap, const ondrel::Transform& transform, ondrel::Colour colour, float x,
                     float width, float top, float bottom, float top_opacity, float bottom_opacity);

// One straight segment of width 1 with round caps.
void line(ondrel::PixmapMut pixmap, const ondrel::Transform& transform, const ondrel::Paint& paint, float x0,
          float y0, float x1, float y1);

// The polyline through `points` (x ascending) stroked `width` wide with round joins and caps:
// the same pixels as the rasteriser's stroke, in far less time under the compositor's
// transforms.
void curve(ondrel::PixmapMut pixmap, const ondrel::Transform& transform, const ondrel::Paint& paint, float width,
           std::span<const std::array<float, 2>> points);

// The area between the polyline through `points` (x ascending) and y = `bottom`, closed at x =
// `left` and x = `right`: the same pixels as the rasteriser's fill of that path.
void area_under(ondrel::PixmapMut pixmap, const ondrel::Transform& transform, const ondrel::Paint& paint,
                std::span<const std::array<float, 2>> points, float left, float right, float bottom);

class ScopeDisplay final : public ondrel::EditorWidget {
 public:
  // How long an observation keeps the display lit, in milliseconds of the editor clock.
  static constexpr double LIVE_MS = 250.0;
  // Opacity factor of everything but the grid while the display is dim.
  static constexpr float DIM = 0.45f;

  // Takes the digest's newest display frame, at the editor clock `EditorState::now_ms`.
  bool update(ondrel::EditorState& state) override;
  // The same with the frame, its sequence number (0: none yet) and the clock given.
  bool update_from(std::span<const float> frame, std::uint64_t sequence, double now_ms);
  void draw(ondrel::PixmapMut pixmap, const ondrel::Rect& rect, const ondrel::Transform& transform,
            const ondrel::ControlState& state) override;

  bool is_live() const noexcept { return live_; }
  const std::optional<Observation>& observation() const noexcept { return observation_; }
  // The held spectrum in dB at the 160 spectrum points; empty before the first observation.
  std::span<const float> hold() const noexcept { return {hold_.data(), has_hold_ ? hold_.size() : 0}; }

 private:
  // One column edge of the drawing: its x and the input and output levels as y.
  struct Point {
    float x;
    float input_y;
    float output_y;
  };

  void take_hold(const Observation& observation);
  // The hold at `frequency`, interpolated between spectrum points.
  float held_db(double frequency) const noexcept;
  void compute_points(const ondrel::Rect& inner);
  // Background and grid, copied from a picture made once per rect and scale when the
  // transform keeps to the pixel grid.
  void draw_backdrop(ondrel::PixmapMut pixmap, const ondrel::Rect& rect, const ondrel::Transform& transform);

  struct Backdrop {
    ondrel::Pixmap pixels;
    ondrel::PixelRect at;  // where it lies on the frame, in pixels
    ondrel::Rect rect;
    float scale;
    std::vector<std::array<std::uint32_t, 2>> opaque;  // per row: [begin, end) of opaque pixels
  };

  std::optional<std::uint64_t> last_sequence_;
  std::optional<std::uint64_t> last_total_;
  std::array<float, SPECTRUM_POINTS> hold_{};
  bool has_hold_ = false;
  std::optional<Observation> observation_;
  double received_at_ = 0.0;
  bool live_ = false;

  // The column points depend only on the observation, the hold and the rect, so one update's
  // points serve every damage rect the display is painted in.
  std::vector<Point> points_;
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> points_generation_;
  ondrel::Rect points_rect_{};
  std::optional<Backdrop> backdrop_;
};

}  // namespace prismel
