/*
 * Draws the preset name between two arrows and tells the caller when that drawing has gone stale.
 * The update step copies the name, flash text and modified mark out of the session and reports
 * whether one of them changed. Drawing works from those copies and does not look at the session,
 * so a change there shows up after the next update.
 */
#include "ondrel/preset_field.hpp"

#include <algorithm>

#include "ondrel/core/widget.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/theme.hpp"

namespace ondrel {

namespace {

constexpr float MAX_ARROW_WIDTH = 16.0f;
constexpr float ARROW_HALF_HEIGHT = 3.5f;
constexpr float ARROW_DEPTH = 4.0f;
constexpr float TEXT_GAP = 2.0f;
constexpr std::string_view INIT_NAME = "Init";
constexpr std::string_view MODIFIED_MARK = "*";

// A filled triangle pointing left (`towards` < 0) or right, centred on (cx, cy).
void arrow(PixmapMut pixmap, const Transform& transform, float cx, float cy, float towards, Colour colour) {
  Path path;
  // With cx 8 and towards -1 the tip lands at 6 and the back at 10.
  const float tip = cx + towards * ARROW_DEPTH / 2;
  const float back = cx - towards * ARROW_DEPTH / 2;
  path.move_to(tip, cy);
  path.line_to(back, cy - ARROW_HALF_HEIGHT);
  path.line_to(back, cy + ARROW_HALF_HEIGHT);
  path.close();
  fill_path(pixmap, path, Paint::solid(colour), FillRule::NonZero, transform);
}

}  // namespace

// The zone is square up to a height of 16: height 12 gives 12, height 20 gives 16.
float PresetField::arrow_width(float height) noexcept { return std::min(height, MAX_ARROW_WIDTH); }

bool PresetField::update(EditorState& state) {
  const PresetSession& session = state.presets();
  // known_ makes the first call report a change even if the session equals the initial copies.
  if (known_ && session.name == name_ && session.flash == flash_ && session.modified == modified_) {
    return false;
  }
  known_ = true;
  name_ = session.name;
  flash_ = session.flash;
  modified_ = session.modified;
  return true;
}

void PresetField::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) {
  if (!(rect.width > 0 && rect.height > 0)) {
    return;
  }
  // One device pixel in layout units, 0.5 at a scale of 2, so the outline stays thin when zoomed.
  const float pixel = 1.0f / transform.sx;
  dialog::fill_rounded(pixmap, transform, rect, theme::colour(theme::BACKGROUND));
  if (state.hovered || state.pressed) {
    dialog::fill_rounded(pixmap, transform, rect, theme::colour(theme::HOVER));
  }
  dialog::outline_in(pixmap, transform, rect, theme::colour(theme::OUTLINE), pixel);

  const float zone = arrow_width(rect.height);
  const float cy = rect.y + rect.height / 2;
  arrow(pixmap, transform, rect.x + zone / 2, cy, -1.0f, theme::colour(theme::TEXT));
  arrow(pixmap, transform, rect.x + rect.width - zone / 2, cy, 1.0f, theme::colour(theme::TEXT));

  // At width 100 and height 20 the zone is 16, which leaves 100 - 2 * 18 = 64 for text. In a
  // narrow field this turns negative and drawing stops after the arrows.
  const Rect text_area{rect.x + zone + TEXT_GAP, rect.y, rect.width - 2 * (zone + TEXT_GAP), rect.height};
  if (!(text_area.width > 0)) {
    return;
  }
  // A flash takes the place of the name and also hides the modified mark.
  const std::string_view shown = flash_ ? std::string_view(*flash_) : name_ ? std::string_view(*name_) : INIT_NAME;
  const bool marked = !flash_ && modified_;
  float right = text_area.x + text_area.width;
  if (marked) {
    const float mark =
        dialog::borrow_text(font_)->width(*font_.face, MODIFIED_MARK, dialog::TEXT_SIZE, transform.sx);
    right -= mark;
    dialog::label(pixmap, transform, font_, MODIFIED_MARK, right, text_area, theme::colour(theme::TEXT));
  }
  // The text is centred when it fits and starts at the left of its area when it does not, so
  // its beginning stays readable and the mark is never covered.
  const Rect name_area{text_area.x, text_area.y, right - text_area.x, text_area.height};
  const float width = dialog::borrow_text(font_)->width(*font_.face, shown, dialog::TEXT_SIZE, transform.sx);
  // A name 40 wide in an area 64 wide starts 12 in; one 80 wide would start at -8 and is held at
  // the left edge.
  const float x = std::max(name_area.x, name_area.x + (name_area.width - width) / 2);
  dialog::label(pixmap, transform, font_, shown, x, name_area, theme::colour(theme::TEXT));
}

}  // namespace ondrel
