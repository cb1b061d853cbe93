/*
 * Lays out a tooltip box once in the constructor, for one scale, and then draws it from the stored
 * box and text origin.
 */
#include "ondrel/tooltip.hpp"

#include <algorithm>

#include "ondrel/core/widget.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/theme.hpp"

namespace ondrel {

Tip::Tip(std::string text, const Rect& control, Size bounds, SharedFont font, float scale)
    : text_(std::move(text)), font_(std::move(font)) {
  const float text_width = dialog::borrow_text(font_)->width(*font_.face, text_, dialog::TEXT_SIZE, scale);
  const LineMetrics m = font_.face->line_metrics(dialog::TEXT_SIZE);
  const float width = text_width + 12;
  const float height = m.ascent - m.descent + 6;
  float top = control.y + control.height + 4;
  // The tip goes above the control when fewer than 2 units would stay free below it: with bounds
  // 200 high, a control at 180 of height 15 and a tip 18 high, top 199 would end at 217, so it
  // moves to 158.
  if (top + height > bounds.height - 2) {
    top = std::max(control.y - 4 - height, 2.0f);
  }
  // The outer max wins, so a tip wider than the bounds keeps its start visible at 2.
  const float left = std::max(std::min(control.x + control.width / 2 - width / 2, bounds.width - 2 - width), 2.0f);
  box_ = Rect{left, top, width, height};
  origin_ = Point{left + 6, top + 3 + m.ascent};
}

void Tip::draw(PixmapMut pixmap, const Transform& transform) {
  const float pixel = 1.0f / transform.sx;
  const Rect inset{box_.x + pixel / 2, box_.y + pixel / 2, box_.width - pixel, box_.height - pixel};
  const Path outline = rounded_rect(inset, 3.0f);
  fill_path(pixmap, outline, Paint::solid(theme::colour(theme::BACKGROUND)), FillRule::NonZero, transform);
  stroke_path(pixmap, outline, Paint::solid(theme::colour(theme::OUTLINE)),
              Stroke{pixel, 4.0f, LineCap::Butt, LineJoin::Miter}, transform);
  const TextStyle style{font_.face, theme::colour(theme::TEXT), dialog::TEXT_SIZE};
  dialog::borrow_text(font_)->draw(pixmap, text_, style, transform, origin_.x, origin_.y);
}

}  // namespace ondrel
