/*
 * Draws a drop-down as a plain field with the label of its current step on top. The field is
 * painted first, and the control's normalised value is then mapped to a label index. The hovered
 * colour is computed as a solid mix, because the field takes its colours ready-made.
 */
#include "ondrel/dropdown.hpp"

#include <algorithm>
#include <cmath>

#include "ondrel/base/round.hpp"
#include "ondrel/core/widgets.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/theme.hpp"

namespace ondrel {

namespace {

// The hover colour laid over the background, in 8-bit integer arithmetic; the background's
// alpha is kept.
Rgba8 hot_background(Rgba8 background, Rgba8 hover) {
  const auto mix = [&](std::uint8_t over, std::uint8_t under) {
    // Adding 127 rounds to nearest: 101 over 0 at alpha 128 gives 51, where plain division would
    // give 50.
    return static_cast<std::uint8_t>((over * hover.a + under * (255 - hover.a) + 127) / 255);
  };
  return Rgba8{mix(hover.r, background.r), mix(hover.g, background.g), mix(hover.b, background.b), background.a};
}

}  // namespace

void DropDownField::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform,
                         const ControlState& state) {
  const Theme& theme = theme::current();
  Field(Field::Palette{theme[theme::BACKGROUND], hot_background(theme[theme::BACKGROUND], theme[theme::HOVER]),
                       theme[theme::OUTLINE], theme[theme::TEXT]})
      .draw(pixmap, rect, transform, state);

  const float value = std::clamp(state.value, 0.0f, 1.0f);
  // With 5 steps, 0.6 becomes 2.4 and picks index 2.
  const float index = state.steps == 0 ? 0.0f : round_half_away(value * static_cast<float>(state.steps - 1));
  // A NaN value clamps to NaN and names no label.
  if (!(index >= 0.0f) || index >= static_cast<float>(labels_.size())) {
    return;
  }
  const LineMetrics m = font_.face->line_metrics(dialog::TEXT_SIZE);
  const float baseline = rect.y + rect.height / 2 + (m.ascent + m.descent) / 2;
  // Text stops short of the right end by the field's height, at most 16 units.
  const TextClip clip{rect.x, rect.y, rect.x + rect.width - std::min(rect.height, 16.0f), rect.y + rect.height};
  const TextStyle style{font_.face, theme::colour(theme::TEXT), dialog::TEXT_SIZE};
  dialog::borrow_text(font_)->draw_clipped(pixmap, labels_[static_cast<std::size_t>(index)], style, transform,
                                           rect.x + 6, baseline, clip);
}

}  // namespace ondrel
