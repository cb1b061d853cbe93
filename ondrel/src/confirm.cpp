/*
 * Draws a two-button question box and turns raw events into replies for its host. Drawing, cursor
 * choice and input each rebuild the button row from the same rectangle, so painted and clickable
 * areas agree. Input keeps the hovered button's index in hover_, and the next draw reads it.
 */
#include "ondrel/confirm.hpp"

#include <string>
#include <string_view>
#include <variant>

#include "ondrel/theme.hpp"

namespace ondrel {

Confirm::Confirm(Rect rect, std::string title, std::string action_label, Action action, SharedFont font)
    : rect_(rect),
      title_(std::move(title)),
      action_label_(std::move(action_label)),
      action_(std::move(action)),
      font_(std::move(font)) {}

void Confirm::draw(PixmapMut pixmap, const Transform& transform) {
  dialog::fill_rounded(pixmap, transform, rect_, theme::colour(theme::BACKGROUND));
  // Dividing by the horizontal scale keeps the outline one device pixel wide: at a scale of 2 it
  // is 0.5 units.
  dialog::outline_in(pixmap, transform, rect_, theme::colour(theme::OUTLINE), 1.0f / transform.sx);
  const Rect line{rect_.x + 10, rect_.y + 10, rect_.width - 20, 18};
  const std::string shown = dialog::fit_quoted(title_, line.width, [&](std::string_view text) {
    return dialog::borrow_text(font_)->width(*font_.face, text, dialog::TEXT_SIZE, transform.sx);
  });
  dialog::label(pixmap, transform, font_, shown, line.x, line, theme::colour(theme::TEXT));
  const dialog::ButtonRow row(rect_);
  dialog::button(pixmap, transform, font_, "Cancel", row.cancel, hover_ == 0, false);
  dialog::button(pixmap, transform, font_, action_label_, row.action, hover_ == 1, true);
}

Cursor Confirm::cursor(Point position) const {
  return dialog::ButtonRow(rect_).at(position) ? Cursor::Hand : Cursor::Arrow;
}

Reply Confirm::input(const RawEvent& event, EditorState& state) {
  const dialog::ButtonRow row(rect_);
  if (const auto* press = std::get_if<raw::Press>(&event.kind)) {
    const std::optional<int> button = row.at(press->position);
    if (button == 0) {
      return Reply::close();
    }
    if (button == 1) {
      return action_(state);
    }
    // A press outside both buttons leaves the dialog open.
    return Reply::redraw();
  }
  if (const auto* move = std::get_if<raw::Move>(&event.kind)) {
    // An empty list means the hover did not change, so no repaint is requested.
    std::vector<Rect> rects = dialog::move_hover(row, hover_, move->position);
    return rects.empty() ? Reply::nothing() : Reply::damage(std::move(rects));
  }
  // Enter runs the same action as button 1, whichever button is hovered.
  if (const auto* key = std::get_if<raw::Key>(&event.kind);
      key != nullptr && key->down && key->key.code == Key::Code::Enter) {
    return action_(state);
  }
  return Reply::nothing();
}

}  // namespace ondrel
