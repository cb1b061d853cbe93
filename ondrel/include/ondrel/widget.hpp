#pragma once
// Editor widgets: control widgets that read the editor state (the telemetry digest, the model,
// the preset session) once per tick, such as the live meters and scopes and a product's own
// displays. The editor view updates them every tick and paints them through `Drawn`.
//
// Main thread only.

#include "ondrel/core/control_state.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/core/widget.hpp"
#include "ondrel/base/shared.hpp"

namespace ondrel {

class EditorState;

class EditorWidget {
 public:
  virtual ~EditorWidget() = default;
  // Refreshes from the editor state; true when the control must be repainted.
  virtual bool update(EditorState& state) = 0;
  // Paints the control, with the arguments of Widget::draw.
  virtual void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) = 0;
};

// The core widget that paints a shared editor widget (borrowed for each draw).
class Drawn final : public Widget {
 public:
  explicit Drawn(Shared<std::unique_ptr<EditorWidget>> widget) : widget_(std::move(widget)) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Shared<std::unique_ptr<EditorWidget>> widget_;
};

}  // namespace ondrel
