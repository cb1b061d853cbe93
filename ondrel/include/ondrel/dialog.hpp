#pragma once
// Drawing routines every panel shares: rounded boxes, inner outlines, one-line labels, buttons,
// the "more" dots, and the placement of a pop-up over the thing it belongs to. Colours come from
// the caller (usually the current theme, theme.hpp); text is drawn at size 11 with the shared
// font. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondrel/core/geom.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/text/text.hpp"

namespace ondrel::dialog {

// The text size of every panel's labels, logical pixels.
inline constexpr float TEXT_SIZE = 11.0f;

// Fills the rounded rect of `rect` with radius 3; a degenerate rect draws nothing.
void fill_rounded(PixmapMut pixmap, const Transform& transform, const Rect& rect, Colour colour);
// Strokes a rounded outline (radius 3) that lies wholly inside `rect`; panels use one device
// pixel (1 / transform.sx) as the width.
void outline_in(PixmapMut pixmap, const Transform& transform, const Rect& rect, Colour colour, float width);
// One line of text from `x`, vertically centred in `rect` by the face's line metrics and
// clipped to it; the logical x where the pen ends. Borrows the font's glyph cache.
float label(PixmapMut pixmap, const Transform& transform, const SharedFont& font, std::string_view text, float x,
            const Rect& rect, Colour colour);
// A button: emphasis fill when primary, hover fill when hovered, outline, centred label.
void button(PixmapMut pixmap, const Transform& transform, const SharedFont& font, std::string_view text,
            const Rect& rect, bool hovered, bool primary);
// Three dots of radius 1.2, 4 units apart, centred on (cx, cy).
void dots(PixmapMut pixmap, const Transform& transform, Colour colour, float cx, float cy);

// A `size` rect centred over `over`, kept 2 units inside `bounds` (width, height) where it
// fits, at whole units. A NaN bound is a programming error.
Rect centred_over(const Rect& over, Size size, Size bounds);

// `text` as it fits in `width` (measured by `width_of`): a quoted name (in curly quotes) that
// makes it too long is shortened inside its quotes with an ellipsis, so the words around it
// stay whole; a text without one is returned as it is, for the caller's clip.
std::string fit_quoted(const std::string& text, float width,
                       const std::function<float(std::string_view)>& width_of);

// The rect of a large panel (the preset browser, and what the save-as dialog is centred on):
// at most 520 x 320, at least 8 units inside the faceplate, centred on it at whole units. A
// size that is not a number gives the full 520 x 320.
Rect faceplate_panel_rect(Size faceplate);

// The bottom row of a dialog: Cancel, then the action button at the right, both 72 x 22 and
// 10 units above the bottom edge.
struct ButtonRow {
  Rect cancel;
  Rect action;

  explicit ButtonRow(const Rect& dialog);
  // The button under a point: 0 Cancel, 1 the action, none elsewhere.
  std::optional<int> at(Point p) const noexcept;
  const Rect& operator[](int button) const noexcept { return button == 0 ? cancel : action; }
};
// Moves the hover to the button under `p`: the rects that need a repaint (the button that lost
// the hover, then the one that gained it), empty when nothing changed.
std::vector<Rect> move_hover(const ButtonRow& row, std::optional<int>& hover, Point p);
// The inner area a dialog paints fully opaque: its rect inside the rounded corners, when it is
// large enough to have one.
std::optional<Rect> opaque_inside(const Rect& rect);

// Borrows the font's glyph cache for one drawing call; stops when it is already borrowed.
Shared<Text>::Borrow borrow_text(const SharedFont& font);

}  // namespace ondrel::dialog
