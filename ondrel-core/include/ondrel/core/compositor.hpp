#pragma once
// The compositor owns the editor's frame: a premultiplied RGBA picture of the whole faceplate at
// the display scale. It keeps a list of damaged pixel rects and repaints only those, in a fixed
// order: faceplate, page artwork, control widgets, overlays. The editor view tells it what
// changed and calls `render` on every tick; the window presents what it painted.
//
// Main thread only; owned by the editor view.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ondrel/core/assets.hpp"
#include "ondrel/core/control_state.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/layout.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/core/widget.hpp"

namespace ondrel {

// Something painted over the controls: a stacked panel, a tooltip.
class Overlay {
 public:
  virtual ~Overlay() = default;
  // The logical area the overlay may paint.
  virtual Rect rect() const = 0;
  virtual void draw(PixmapMut pixmap, const Transform& transform) = 0;
  // A logical area painted fully opaque (controls wholly under it need no repaint).
  virtual std::optional<Rect> opaque() const { return std::nullopt; }
};

class Compositor {
 public:
  // One widget per control, in control order: anything else is a programming error and stops
  // with "one widget per control is required". `layout` is a static table.
  static Compositor with_widgets(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets);

  Compositor(Compositor&&) noexcept;
  Compositor& operator=(Compositor&&) noexcept;
  ~Compositor();

  std::pair<std::uint32_t, std::uint32_t> frame_size() const noexcept;
  float scale() const noexcept;
  // Discards page crops, resizes the frame and damages all of it.
  void set_scale(float scale);

  void damage_all();
  // Clipped to the frame; ignored when empty or already covered; replaces rects it covers.
  void damage(PixelRect rect);
  // Unless the control lies wholly under an opaque overlay.
  void damage_control(ControlId id);
  // Whether the next render will paint the control (shown and overlapping some damage).
  bool will_draw(ControlId id) const;
  std::span<const PixelRect> pending_damage() const noexcept;

  void show_page(std::uint16_t group, std::uint16_t page);
  std::span<const std::uint16_t> shown_pages() const noexcept;

  void push_overlay(std::unique_ptr<Overlay> overlay);
  void pop_overlay();
  void set_overlays(std::vector<std::unique_ptr<Overlay>> overlays);
  void set_top(std::unique_ptr<Overlay> top);
  std::size_t overlay_count() const noexcept;
  bool has_top() const noexcept;

  // Brings the damage list into shape: stale page crops, and damage under overlays merged so
  // that each overlay is painted over one continuous area.
  void prepare();
  // Repaints the damaged rects of `target` (exactly frame_size()) from the faceplate source and
  // one state per control; returns the rects painted (empty: nothing was touched).
  std::span<const PixelRect> render(PixmapMut target, RasterSource& raster, std::span<const ControlState> states);

 private:
  struct Impl;
  explicit Compositor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondrel
