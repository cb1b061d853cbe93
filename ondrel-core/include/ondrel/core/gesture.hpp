#pragma once
// Gesture recognition: turns the raw input stream into per-control events (presses, clicks
// with a click count, drags with deltas, wheel steps, hover, tooltip requests, keys for the
// focused control, drops). It knows the controls only through hit testing on the Layout; what
// an event does to a control is its binding's business. Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "ondrel/core/input.hpp"
#include "ondrel/core/layout.hpp"

namespace ondrel {

namespace event {
struct Drop {
  DropPayload payload;
  bool operator==(const Drop&) const = default;
};
// A button went down over the control; the button that started a gesture on the control went
// up. Same payload as the raw events.
using Press = raw::Press;
using Release = raw::Release;
// Left press and release on the control without a drag; count 1..255 (double-click = 2).
struct Click {
  Modifiers modifiers;
  std::uint8_t count = 1;
  bool operator==(const Click&) const = default;
};
struct DragStart {
  Modifiers modifiers;
  Point start;  // the press position
  bool operator==(const DragStart&) const = default;
};
// delta: movement since the previous Drag (or the press); dy > 0 is downwards.
struct Drag {
  Modifiers modifiers;
  Point delta;
  Point position;
  bool operator==(const Drag&) const = default;
};
// target: the control under the pointer when the drag ended; none when cancelled.
struct DragEnd {
  std::optional<ControlId> target;
  Modifiers modifiers;
  bool operator==(const DragEnd&) const = default;
};
// delta in lines; dy > 0 is a wheel turned up (away from the user).
struct Wheel {
  Modifiers modifiers;
  Point delta;
  bool operator==(const Wheel&) const = default;
};
struct HoverEnter {
  bool operator==(const HoverEnter&) const = default;
};
struct HoverMove {
  Point position;
  bool operator==(const HoverMove&) const = default;
};
struct HoverLeave {
  bool operator==(const HoverLeave&) const = default;
};
// The pointer rested on the control for the tooltip delay.
struct TooltipDue {
  bool operator==(const TooltipDue&) const = default;
};
// A key event while the control has keyboard focus.
using Key = raw::Key;
}  // namespace event

using ControlEvent = std::variant<event::Drop, event::Press, event::Release, event::Click, event::DragStart,
                                  event::Drag, event::DragEnd, event::Wheel, event::HoverEnter, event::HoverMove,
                                  event::HoverLeave, event::TooltipDue, event::Key>;

using ControlEvents = std::vector<std::pair<ControlId, ControlEvent>>;

class GestureRecognizer {
 public:
  static constexpr double DOUBLE_CLICK_MS = 400.0;
  static constexpr double TOOLTIP_DELAY_MS = 500.0;
  static constexpr float DRAG_THRESHOLD = 3.0f;  // logical units, exceeded to start a drag

  // Process one raw event, appending the control events it causes to `out`.
  void handle(const Layout& layout, const RawEvent& raw, ControlEvents& out);
  // Timed events: the tooltip request once the pointer has rested long enough.
  void tick(ControlEvents& out, double now_ms);
  // End any drag (a panel opened, the view is reset or closed); hover and focus remain.
  void cancel(ControlEvents& out);
  // Move the hover to `found`, sending HoverLeave/HoverEnter; arms the tooltip timer at `now_ms`
  // exactly when a control is hovered.
  void set_hover(std::optional<ControlId> found, ControlEvents& out, double now_ms);
  // Replace the shown pages; a hovered or focused control that is no longer shown is forgotten
  // without events.
  void set_shown_pages(const Layout& layout, std::vector<std::uint16_t> pages);

  std::optional<ControlId> hovered() const noexcept { return hover_; }
  std::optional<ControlId> focused() const noexcept { return focus_; }
  // The control of a press or drag in progress (or the target of a press that cannot drag).
  std::optional<ControlId> pressed() const noexcept;
  std::span<const std::uint16_t> shown_pages() const noexcept { return shown_pages_; }

 private:
  struct Idle {};
  // A press that cannot become a drag: a non-left button, or a left press on no control.
  struct Held {
    MouseButton button;
    std::optional<ControlId> target;
  };
  struct Pressed {
    ControlId control;
    Point position;
    double time_ms;
  };
  struct Dragging {
    ControlId control;
    Point last;
  };
  struct LastClick {
    double release_ms;
    ControlId control;
    std::uint8_t count;
  };

  std::optional<ControlId> hit(const Layout& layout, Point p) const noexcept {
    return layout.hit_test_shown(shown_pages_, p.x, p.y);
  }
  void on_press(const Layout& layout, const raw::Press& e, double t, ControlEvents& out);
  void on_release(const Layout& layout, const raw::Release& e, double t, ControlEvents& out);
  void on_move(const Layout& layout, const raw::Move& e, double t, ControlEvents& out);

  std::variant<Idle, Held, Pressed, Dragging> state_;
  std::optional<ControlId> hover_;
  std::optional<ControlId> focus_;
  bool tooltip_armed_ = false;
  double tooltip_armed_ms_ = 0.0;
  std::optional<LastClick> last_click_;
  std::vector<std::uint16_t> shown_pages_;
};

}  // namespace ondrel
