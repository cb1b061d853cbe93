/*
 * Draws an editor widget through its shared handle, borrowing it for the whole draw and stopping
 * the program if it is null or already borrowed.
 */
#include "ondrel/widget.hpp"

#include "ondrel/base/invariant.hpp"

namespace ondrel {

void Drawn::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  auto widget = widget_.try_borrow();
  ensure(static_cast<bool>(widget) && *widget != nullptr, "an editor widget is borrowed twice");
  (*widget)->draw(pixmap, rect, transform, state);
}

}  // namespace ondrel
