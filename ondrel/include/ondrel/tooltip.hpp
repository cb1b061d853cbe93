#pragma once
// The tooltip: a small box with one line of text next to a control, installed by the editor
// view as the compositor's top overlay. Laid out once for one display scale (text widths
// depend on it); the view makes a new one when the text or the scale changes. Main thread only.

#include <string>

#include "ondrel/core/compositor.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/text/text.hpp"

namespace ondrel {

class Tip final : public Overlay {
 public:
  // Below `control` (above it when it would leave the faceplate's bottom edge), centred on it
  // and kept 2 units inside `bounds`, the faceplate's logical size.
  Tip(std::string text, const Rect& control, Size bounds, SharedFont font, float scale);

  Rect rect() const override { return box_; }
  void draw(PixmapMut pixmap, const Transform& transform) override;

  const std::string& text() const noexcept { return text_; }
  // Where the text's pen starts: x and the baseline's y.
  Point origin() const noexcept { return origin_; }

 private:
  std::string text_;
  Rect box_;
  Point origin_;
  SharedFont font_;
};

}  // namespace ondrel
