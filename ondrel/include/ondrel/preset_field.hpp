#pragma once
// The preset field: the widget of a Preset control. It shows the current preset's name ("Init"
// for the initial state) between a step-back and a step-forward arrow, a flash message in place
// of the name while one is shown, and a "*" after the name once the preset was edited. It
// follows the preset session of the editor state, so loads, saves and flashes made anywhere
// repaint it.
//
// Main thread only.

#include <optional>
#include <string>

#include "ondrel/text/text.hpp"
#include "ondrel/widget.hpp"

namespace ondrel {

class PresetField final : public EditorWidget {
 public:
  explicit PresetField(SharedFont font) : font_(std::move(font)) {}

  // Copies name, flash and modified from the session; true when any of them changed.
  bool update(EditorState& state) override;
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

  // The width of each arrow zone at the ends of a field of height `height`; a binding that
  // steps on a press in these zones and opens the browser elsewhere matches the picture.
  static float arrow_width(float height) noexcept;

 private:
  std::optional<std::string> name_;
  std::optional<std::string> flash_;
  bool modified_ = false;
  bool known_ = false;
  SharedFont font_;
};

}  // namespace ondrel
