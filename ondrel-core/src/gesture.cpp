/*
 * Turns raw pointer and key events into events for single controls, appended to the caller's list.
 * A state machine moves from Idle to Pressed, Dragging or Held and back, and the control under the
 * press keeps the gesture until it ends. Hover changes and tooltips wait for Idle, while keys
 * follow the focus set by the last press. The caller must also run tick, on the same clock as the
 * event times, or no tooltip comes due.
 */
#include "ondrel/core/gesture.hpp"

#include <cmath>

#include "ondrel/base/overloaded.hpp"

namespace ondrel {

// A Held press that landed on no control gives nullopt, just as Idle does.
std::optional<ControlId> GestureRecognizer::pressed() const noexcept {
  if (const auto* p = std::get_if<Pressed>(&state_)) {
    return p->control;
  }
  if (const auto* d = std::get_if<Dragging>(&state_)) {
    return d->control;
  }
  if (const auto* h = std::get_if<Held>(&state_)) {
    return h->target;
  }
  return std::nullopt;
}

void GestureRecognizer::handle(const Layout& layout, const RawEvent& raw, ControlEvents& out) {
  const double t = raw.time_ms;
  std::visit(Overloaded{
                 [&](const raw::Press& e) { on_press(layout, e, t, out); },
                 [&](const raw::Release& e) { on_release(layout, e, t, out); },
                 [&](const raw::Move& e) { on_move(layout, e, t, out); },
                 [&](const raw::Leave&) {
                   // During a press or drag the gesture keeps its control.
                   if (std::holds_alternative<Idle>(state_) && hover_) {
                     out.emplace_back(*hover_, event::HoverLeave{});
                     hover_.reset();
                     tooltip_armed_ = false;
                   }
                 },
                 [&](const raw::Wheel& e) {
                   if (const auto c = hit(layout, e.position)) {
                     out.emplace_back(*c, event::Wheel{e.modifiers, e.delta});
                   }
                 },
                 [&](const raw::Key& e) {
                   if (focus_) {
                     out.emplace_back(*focus_, event::Key{e.key, e.modifiers, e.down});
                   }
                 },
                 [&](const raw::Blur&) {
                   focus_.reset();
                   if (const auto* d = std::get_if<Dragging>(&state_)) {
                     // The empty target tells the control that the drag ended over nothing; no
                     // Release is sent.
                     out.emplace_back(d->control, event::DragEnd{std::nullopt, Modifiers{}});
                   }
                   // The release of a press in progress may never reach an unfocused editor.
                   state_ = Idle{};
                 },
                 [&](const raw::Drop& e) {
                   if (const auto c = hit(layout, e.position)) {
                     out.emplace_back(*c, event::Drop{e.payload});
                   }
                 },
                 [&](const raw::Ignored&) {},
             },
             raw.kind);
}

void GestureRecognizer::on_press(const Layout& layout, const raw::Press& e, double t, ControlEvents& out) {
  // While one button is down, further presses are ignored. Their releases fall through as well,
  // because on_release checks the button.
  if (!std::holds_alternative<Idle>(state_)) {
    return;
  }
  tooltip_armed_ = false;
  const auto c = hit(layout, e.position);
  // A press beside all controls clears the focus.
  focus_ = c;
  if (!c) {
    // Remembering a press on nothing keeps hover quiet until that same button is released.
    state_ = Held{e.button, std::nullopt};
    return;
  }
  out.emplace_back(*c, event::Press{e.modifiers, e.position, e.button});
  if (e.button.is_left()) {
    state_ = Pressed{*c, e.position, t};
  } else {
    state_ = Held{e.button, c};
  }
}

void GestureRecognizer::on_release(const Layout& layout, const raw::Release& e, double t, ControlEvents& out) {
  const event::Release release{e.modifiers, e.position, e.button};
  if (const auto* held = std::get_if<Held>(&state_)) {
    if (!(held->button == e.button)) {
      return;
    }
    if (held->target) {
      out.emplace_back(*held->target, release);
    }
  } else if (const auto* p = std::get_if<Pressed>(&state_)) {
    if (!e.button.is_left()) {
      return;
    }
    out.emplace_back(p->control, release);
    std::uint8_t count = 1;
    // The gap runs from the previous release to this press, so a release at 1000 and a press at
    // 1200 count as 200 ms however long the button is then held. A third quick click reports 3,
    // and the count stops at 255 instead of wrapping to 0.
    if (last_click_ && last_click_->control == p->control &&
        p->time_ms - last_click_->release_ms <= DOUBLE_CLICK_MS) {
      count = last_click_->count == 255 ? 255 : static_cast<std::uint8_t>(last_click_->count + 1);
    }
    last_click_ = LastClick{t, p->control, count};
    out.emplace_back(p->control, event::Click{e.modifiers, count});
  } else if (const auto* d = std::get_if<Dragging>(&state_)) {
    if (!e.button.is_left()) {
      return;
    }
    out.emplace_back(d->control, release);
    out.emplace_back(d->control, event::DragEnd{hit(layout, e.position), e.modifiers});
    last_click_.reset();  // a drag breaks a double-click
  } else {
    return;  // Idle: a release without a press
  }
  // Assigned only now, since the pointers used above point into state_.
  state_ = Idle{};
  // Moves during the gesture left hover_ unchanged, so it is brought up to date here.
  set_hover(hit(layout, e.position), out, t);
}

void GestureRecognizer::on_move(const Layout& layout, const raw::Move& e, double t, ControlEvents& out) {
  if (std::holds_alternative<Idle>(state_)) {
    set_hover(hit(layout, e.position), out, t);
    if (hover_) {
      out.emplace_back(*hover_, event::HoverMove{e.position});
      // The tooltip delay counts from the last movement.
      tooltip_armed_ = true;
      tooltip_armed_ms_ = t;
    }
  } else if (const auto* p = std::get_if<Pressed>(&state_)) {
    const Point moved = e.position - p->position;
    if (std::hypot(moved.x, moved.y) > DRAG_THRESHOLD) {
      // Copied because assigning state_ destroys the Pressed that p points to.
      const ControlId c = p->control;
      out.emplace_back(c, event::DragStart{e.modifiers, p->position});
      // The first Drag carries the whole way from the press, so deltas add up: a press at x 10
      // whose drag begins at x 20 sends 10, and a move on to 22 sends 2.
      out.emplace_back(c, event::Drag{e.modifiers, moved, e.position});
      state_ = Dragging{c, e.position};
    }
  } else if (auto* d = std::get_if<Dragging>(&state_)) {
    out.emplace_back(d->control, event::Drag{e.modifiers, e.position - d->last, e.position});
    d->last = e.position;
  }
}

void GestureRecognizer::tick(ControlEvents& out, double now_ms) {
  if (tooltip_armed_ && hover_ && std::holds_alternative<Idle>(state_) &&
      now_ms - tooltip_armed_ms_ >= TOOLTIP_DELAY_MS) {
    // Disarmed before sending, so one rest of the pointer yields one TooltipDue.
    tooltip_armed_ = false;
    out.emplace_back(*hover_, event::TooltipDue{});
  }
}

// Only a drag needs an event to end it. Hover, focus and the last click are kept.
void GestureRecognizer::cancel(ControlEvents& out) {
  if (const auto* d = std::get_if<Dragging>(&state_)) {
    out.emplace_back(d->control, event::DragEnd{std::nullopt, Modifiers{}});
  }
  state_ = Idle{};
}

void GestureRecognizer::set_hover(std::optional<ControlId> found, ControlEvents& out, double now_ms) {
  // The same control does not rearm the tooltip: after a click it stays off until the pointer
  // moves.
  if (found == hover_) {
    return;
  }
  if (hover_) {
    out.emplace_back(*hover_, event::HoverLeave{});
  }
  if (found) {
    out.emplace_back(*found, event::HoverEnter{});
  }
  hover_ = found;
  tooltip_armed_ = found.has_value();
  tooltip_armed_ms_ = now_ms;
}

void GestureRecognizer::set_shown_pages(const Layout& layout, std::vector<std::uint16_t> pages) {
  // Stored first because the checks below must use the new pages. Hover is cleared without a
  // HoverLeave, as there is no event list here to add one to.
  shown_pages_ = std::move(pages);
  if (hover_ && !Layout::is_shown(layout.control(*hover_), shown_pages_)) {
    hover_.reset();
    tooltip_armed_ = false;
  }
  if (focus_ && !Layout::is_shown(layout.control(*focus_), shown_pages_)) {
    focus_.reset();
  }
}

}  // namespace ondrel
