/*
 * Supplies the drawing, text fitting, hit testing and placement that small dialogs share. Text
 * goes through a glyph cache that is borrowed for one call at a time, first to measure and then to
 * draw. ButtonRow fixes where the two buttons sit, and move_hover uses it to turn pointer moves
 * into the rectangles to repaint.
 */
#include "ondrel/dialog.hpp"

#include <algorithm>
#include <cmath>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/round.hpp"
#include "ondrel/core/widget.hpp"
#include "ondrel/theme.hpp"

namespace ondrel::dialog {

namespace {

constexpr float CORNER_RADIUS = 3.0f;
constexpr std::string_view OPEN_QUOTE = "\u201c";
constexpr std::string_view CLOSE_QUOTE = "\u201d";
constexpr std::string_view ELLIPSIS = "\u2026";

// The baseline that centres a line of panel text vertically in `rect`.
float centred_baseline(const Face& face, const Rect& rect) {
  // The sum centres the text when descent is negative: ascent 10 and descent -2 put the baseline 4
  // below the middle.
  const LineMetrics m = face.line_metrics(TEXT_SIZE);
  return rect.y + rect.height / 2 + (m.ascent + m.descent) / 2;
}

}  // namespace

// Stops the program if the cache is already borrowed, so callers must let go of one borrow before
// they ask for the next.
Shared<Text>::Borrow borrow_text(const SharedFont& font) {
  auto text = font.text.try_borrow();
  ensure(static_cast<bool>(text), "the glyph cache is borrowed twice");
  return text;
}

void fill_rounded(PixmapMut pixmap, const Transform& transform, const Rect& rect, Colour colour) {
  fill_path(pixmap, rounded_rect(rect, CORNER_RADIUS), Paint::solid(colour), FillRule::NonZero, transform);
}

void outline_in(PixmapMut pixmap, const Transform& transform, const Rect& rect, Colour colour, float width) {
  // A stroke straddles its path, so the path moves in by half the width. A 1-wide stroke on a
  // 72-wide rectangle follows 0.5 to 71.5 and covers exactly 0 to 72.
  const Rect inset{rect.x + width / 2, rect.y + width / 2, rect.width - width, rect.height - width};
  stroke_path(pixmap, rounded_rect(inset, CORNER_RADIUS), Paint::solid(colour),
              Stroke{width, 4.0f, LineCap::Butt, LineJoin::Miter}, transform);
}

float label(PixmapMut pixmap, const Transform& transform, const SharedFont& font, std::string_view text, float x,
            const Rect& rect, Colour colour) {
  const TextStyle style{font.face, colour, TEXT_SIZE};
  const TextClip clip{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height};
  return borrow_text(font)->draw_clipped(pixmap, text, style, transform, x, centred_baseline(*font.face, rect),
                                         clip);
}

void button(PixmapMut pixmap, const Transform& transform, const SharedFont& font, std::string_view text,
            const Rect& rect, bool hovered, bool primary) {
  if (primary) {
    fill_rounded(pixmap, transform, rect, theme::colour(theme::EMPHASIS));
  }
  if (hovered) {
    fill_rounded(pixmap, transform, rect, theme::colour(theme::HOVER));
  }
  outline_in(pixmap, transform, rect, theme::colour(theme::OUTLINE), 1.0f / transform.sx);
  // The borrow is a temporary that ends with this statement. Keeping it in a variable would make
  // the borrow inside label fail.
  const float width = borrow_text(font)->width(*font.face, text, TEXT_SIZE, transform.sx);
  label(pixmap, transform, font, text, rect.x + rect.width / 2 - width / 2, rect, theme::colour(theme::TEXT));
}

void dots(PixmapMut pixmap, const Transform& transform, Colour colour, float cx, float cy) {
  for (const float x : {cx - 4, cx, cx + 4}) {
    fill_path(pixmap, Path::circle(x, cy, 1.2f), Paint::solid(colour), FillRule::NonZero, transform);
  }
}

// Shortens only the part between the first opening and the last closing quote, so the words around
// the name survive. With “Warm Pad” the tries are “Warm Pa…”, “Warm P…” and then “Warm…”, where
// the trailing space goes too. Text that fits, or has no proper pair of quotes, comes back
// unchanged.
std::string fit_quoted(const std::string& text, float width,
                       const std::function<float(std::string_view)>& width_of) {
  if (width_of(text) <= width) {
    return text;
  }
  const std::size_t open = text.find(OPEN_QUOTE);
  const std::size_t close = text.rfind(CLOSE_QUOTE);
  if (open == std::string::npos || close == std::string::npos || close <= open) {
    return text;
  }
  const std::string_view head = std::string_view(text).substr(0, open + OPEN_QUOTE.size());
  const std::string_view tail = std::string_view(text).substr(close);
  std::string_view name = std::string_view(text).substr(head.size(), close - head.size());
  std::string candidate;
  while (!name.empty()) {
    // Drop the last character, stepping back over its UTF-8 continuation bytes.
    std::size_t cut = name.size() - 1;
    // For a two-byte character such as C3 A9, A9 masks to 80 and is stepped over, while C3 masks
    // to C0 and stops the loop, so both bytes are cut together.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    name = name.substr(0, cut);
    while (!name.empty() && name.back() == ' ') {
      name.remove_suffix(1);
    }
    candidate = std::string(head) + std::string(name) + std::string(ELLIPSIS) + std::string(tail);
    if (width_of(candidate) <= width) {
      return candidate;
    }
  }
  return candidate;
}

Rect faceplate_panel_rect(Size faceplate) {
  constexpr Size LARGEST{520, 320};
  constexpr float MARGINS = 16;
  // std::min keeps its first argument when the second is NaN.
  const float width = std::min(LARGEST.width, faceplate.width - MARGINS);
  const float height = std::min(LARGEST.height, faceplate.height - MARGINS);
  // A 400 by 600 faceplate gives a panel of 384 by 320 at (8, 140).
  return Rect{round_half_away((faceplate.width - width) / 2), round_half_away((faceplate.height - height) / 2),
              width, height};
}

// Both buttons keep 10 units from the right and bottom edges, with 6 between them. In a dialog 300
// wide, cancel spans 140 to 212 and action 218 to 290.
ButtonRow::ButtonRow(const Rect& dialog)
    : cancel{dialog.x + dialog.width - 160, dialog.y + dialog.height - 32, 72, 22},
      action{dialog.x + dialog.width - 82, dialog.y + dialog.height - 32, 72, 22} {}

std::optional<int> ButtonRow::at(Point p) const noexcept {
  if (cancel.contains(p.x, p.y)) {
    return 0;
  }
  if (action.contains(p.x, p.y)) {
    return 1;
  }
  return std::nullopt;
}

// Returns the button left and the button entered, so crossing straight from one to the other
// yields two rectangles. The old index must be read before hover is overwritten.
std::vector<Rect> move_hover(const ButtonRow& row, std::optional<int>& hover, Point p) {
  const std::optional<int> now = row.at(p);
  std::vector<Rect> rects;
  if (now == hover) {
    return rects;
  }
  if (hover) {
    rects.push_back(row[*hover]);
  }
  if (now) {
    rects.push_back(row[*now]);
  }
  hover = now;
  return rects;
}

std::optional<Rect> opaque_inside(const Rect& rect) {
  // Taking the radius off each side leaves out the rounded corners: 20 by 10 becomes 14 by 4. At 6
  // units or less in either direction nothing would remain.
  if (rect.width > 2 * CORNER_RADIUS && rect.height > 2 * CORNER_RADIUS) {
    return Rect{rect.x + CORNER_RADIUS, rect.y + CORNER_RADIUS, rect.width - 2 * CORNER_RADIUS,
                rect.height - 2 * CORNER_RADIUS};
  }
  return std::nullopt;
}

Rect centred_over(const Rect& over, Size size, Size bounds) {
  // A NaN bound would pass through std::max as its first argument and leave std::clamp without a
  // usable upper limit.
  ensure(!std::isnan(bounds.width) && !std::isnan(bounds.height), "centred_over needs bounds that are numbers");
  const auto place = [](float start, float extent, float length, float bound) {
    const float wanted = start + extent / 2 - length / 2;
    // The inner max keeps the upper limit from falling below 2, which std::clamp requires, so an
    // oversized panel is pinned at 2. With start 100, extent 40, length 80 and bound 150, the
    // wanted 80 becomes 68.
    return round_half_away(std::clamp(wanted, 2.0f, std::max(bound - 2 - length, 2.0f)));
  };
  return Rect{place(over.x, over.width, size.width, bounds.width),
              place(over.y, over.height, size.height, bounds.height), size.width, size.height};
}

}  // namespace ondrel::dialog
