#pragma once
// Widgets paint one control into the compositor's scratch pixmap from the control's rect and
// its ControlState. Vector widgets draw anti-aliased paths in a fixed dark palette with one
// orange accent, for controls without a skin; sprite widgets compose the pre-rendered layers of
// the control's skin. Widgets keep no state between frames apart from shared skin rasters.
//
// Main thread only.

#include <memory>
#include <optional>

#include "ondrel/core/control_state.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/layout.hpp"
#include "ondrel/core/raster.hpp"

namespace ondrel {

class SkinCache;

// How one control is painted.
class Widget {
 public:
  virtual ~Widget() = default;
  // Paints the control. `pixmap` is the compositor's scratch, `rect` the control's logical rect,
  // `transform` maps logical units to scratch pixels (a uniform scale and a translation).
  // Never reads anything but its arguments and its own palette or skin.
  virtual void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) = 0;
  // True when the widget shows the dimmed state itself, so the compositor must not fade it.
  virtual bool draws_dimmed() const { return false; }
};

// The sprite widget for a skinned Knob, Fader, Selector, Toggle, Button, Radio or Tab (sharing
// the skin's raster through `skins`); the default vector widget for everything else.
std::unique_ptr<Widget> widget_for(const Control& control, SkinCache& skins);

// The vector widget of a kind, with its default palette.
std::unique_ptr<Widget> default_widget(ControlKind::Tag kind);

// The pixels of a control in the pixmap a widget draws into: its rect converted as the
// compositor converts it (Rect::to_physical) and moved by the transform's translation; none for
// a rotated or skewed transform. Widgets whose pictures may reach past their rect (a sprite
// whose pixel size was rounded up, a filtered row, a round line cap) draw inside it, since the
// control's damage repaints only those pixels and anything outside would stay behind.
std::optional<ClipBox> control_clip(const Rect& rect, const Transform& transform) noexcept;

// Shared geometry of vector widgets and panels.

// The outline from (x + r, y) clockwise, one quadratic curve per corner with the corner as its
// control point; r limited to [0, min(w, h) / 2] (NaN: w / 2, then h / 2). Empty for a
// degenerate rect.
Path rounded_rect(const Rect& rect, float radius);
// Fills rounded_rect(rect, min(0.3 * min(w, h), 4)) with a solid colour.
void fill_rounded(PixmapMut pixmap, Colour colour, const Rect& rect, const Transform& transform);

}  // namespace ondrel
