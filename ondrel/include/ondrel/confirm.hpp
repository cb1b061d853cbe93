#pragma once
// The confirmation dialog: a one-line question with Cancel and an action button (the action is
// the primary, emphasised one). Cancel closes it; the action button or Enter runs the action,
// whose reply the dialog passes on. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "ondrel/dialog.hpp"
#include "ondrel/panel.hpp"
#include "ondrel/text/text.hpp"

namespace ondrel {

class Confirm final : public Panel {
 public:
  using Action = std::function<Reply(EditorState& state)>;

  Confirm(Rect rect, std::string title, std::string action_label, Action action, SharedFont font);

  Rect rect() const override { return rect_; }
  void draw(PixmapMut pixmap, const Transform& transform) override;
  Cursor cursor(Point position) const override;
  Reply input(const RawEvent& event, EditorState& state) override;
  std::optional<Rect> opaque() const override { return dialog::opaque_inside(rect_); }

  const std::string& title() const noexcept { return title_; }
  // The hovered button: 0 Cancel, 1 the action.
  std::optional<int> hover() const noexcept { return hover_; }

 private:
  Rect rect_;
  std::string title_;
  std::string action_label_;
  Action action_;
  SharedFont font_;
  std::optional<int> hover_;
};

}  // namespace ondrel
