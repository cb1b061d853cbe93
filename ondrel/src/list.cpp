/*
 * Draws a scrollable list of text rows and calls `action_` with the row that is clicked or
 * entered. `scroll_` is the offset that rows, hit tests and thumb are all placed by; mouse, wheel
 * and keys change it, and it is kept between 0 and max_scroll(). input() takes the events, hands
 * key events to key(), and reports through its Reply what has to be repainted. draw() then paints
 * from the state the events left.
 */
#include "ondrel/list.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/round.hpp"
#include "ondrel/core/widget.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/theme.hpp"

namespace ondrel {

namespace {

constexpr float CORNER_RADIUS = 3.0f;
// The scroll bar: its track starts 5 in from the top and right edges and is 5 wide; the paging
// zone reaches one unit further left than the track.
constexpr float BAR_INSET = 8.0f;
// The bar runs from right - 8 to right - 3, the same range input() tests for grabbing the thumb.
constexpr float BAR_WIDTH = 5.0f;
constexpr float PAGING_INSET = 9.0f;
constexpr float MIN_THUMB = 16.0f;
constexpr float TEXT_INDENT = 9.0f;

}  // namespace

List::List(Rect rect, std::vector<std::string> items, Action action, SharedFont font)
    : rect_(rect), items_(std::move(items)), action_(std::move(action)), font_(std::move(font)) {}

float List::max_scroll() const noexcept {
  return std::max(ROW_HEIGHT * static_cast<float>(items_.size()) - view_height(), 0.0f);
}

bool List::scrollable() const noexcept {
  return ROW_HEIGHT * static_cast<float>(items_.size()) - view_height() > 0;
}

// Rows start 1 in from the left, so with a bar they end at right - 9, where the paging zone
// starts, and without one at right - 1. in_rows_area() has to keep the same limits.
float List::row_width() const noexcept { return rect_.width - (scrollable() ? 10.0f : 2.0f); }

Rect List::row_rect(std::size_t row) const noexcept {
  return Rect{rect_.x + 1, rect_.y + MARGIN + ROW_HEIGHT * static_cast<float>(row) - scroll_, row_width(),
              ROW_HEIGHT};
}

// The thumb takes the share of the track that the view takes of the content: on a track of 100
// with a quarter of the content in view it is 25 long; with a tenth it would be 10 and is raised
// to 16. It never exceeds the track.
float List::thumb_length() const noexcept {
  const float content = ROW_HEIGHT * static_cast<float>(items_.size());
  const float track = track_length();
  return std::min(std::max(view_height() * track / content, MIN_THUMB), track);
}

Rect List::thumb_rect() const noexcept {
  if (!scrollable()) {
    return Rect{};
  }
  const float length = thumb_length();
  // Top and bottom are rounded separately so that both edges fall on whole units. The scrollable()
  // test above means max_scroll() isn't zero here.
  const float top = round_half_away(rect_.y + 5 + (track_length() - length) * scroll_ / max_scroll());
  return Rect{rect_.x + rect_.width - BAR_INSET, top, BAR_WIDTH, round_half_away(top + length) - top};
}

std::size_t List::page_rows() const noexcept {
  return static_cast<std::size_t>(std::max(std::floor(view_height() / ROW_HEIGHT), 1.0f));
}

void List::set_scroll(float scroll) { scroll_ = std::clamp(scroll, 0.0f, max_scroll()); }

// Puts the row's middle at the view's middle: with rows of 20 and a view of 100, row 10 gives 200
// - 40 = 160. Rows near either end can't be centred and stop at the scroll limits.
void List::centre_on(std::size_t row) {
  const float wanted = ROW_HEIGHT * static_cast<float>(row) - (view_height() - ROW_HEIGHT) / 2;
  scroll_ = std::min(max_scroll(), std::max(0.0f, wanted));
}

bool List::in_rows_area(Point p) const noexcept {
  const float right = scrollable() ? rect_.x + rect_.width - PAGING_INSET : rect_.x + rect_.width - 1;
  return rect_.x + 1 <= p.x && p.x < right && rect_.y + MARGIN <= p.y && p.y < rect_.y + MARGIN + view_height();
}

std::optional<std::size_t> List::row_at(Point p) const noexcept {
  if (!in_rows_area(p)) {
    return std::nullopt;
  }
  const float row = std::floor((p.y - (rect_.y + MARGIN) + scroll_) / ROW_HEIGHT);
  // Tested as a float before the cast, because converting a negative or NaN value to size_t is
  // undefined. The space below the last row counts as no row.
  if (!(row >= 0) || row >= static_cast<float>(items_.size())) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(row);
}

std::optional<Rect> List::opaque() const { return dialog::opaque_inside(rect_); }

Cursor List::cursor(Point position) const { return row_at(position) ? Cursor::Hand : Cursor::Arrow; }

void List::fill(PixmapMut pixmap, const Rect& rect, Colour colour, const Transform& transform) {
  if (!(rect.width > 0) || !(rect.height > 0)) {
    return;
  }
  fill_path(pixmap, Path::rect(rect.x, rect.y, rect.width, rect.height), Paint::solid(colour), FillRule::NonZero,
            transform);
}

void List::draw(PixmapMut pixmap, const Transform& transform) {
  // One device pixel in the list's own units: at a scale of 2 it is 0.5, and moving the outline in
  // by 0.25 keeps the whole stroke inside `rect_`.
  const float pixel = 1.0f / transform.sx;
  const Rect inset{rect_.x + pixel / 2, rect_.y + pixel / 2, rect_.width - pixel, rect_.height - pixel};
  const Path outline = rounded_rect(inset, CORNER_RADIUS);
  fill_path(pixmap, outline, Paint::solid(theme::colour(theme::BACKGROUND)), FillRule::NonZero, transform);

  const float content_top = rect_.y + MARGIN;
  const float content_bottom = content_top + view_height();
  const float width = row_width();
  const LineMetrics m = font_.face->line_metrics(dialog::TEXT_SIZE);
  const TextClip clip{rect_.x + 1, content_top, rect_.x + 1 + width, content_bottom};
  // Starts at the first row still partly in view; the loop stops at the first one below the view,
  // so rows out of sight cost nothing.
  const auto first = static_cast<std::size_t>(std::max(std::floor(scroll_ / ROW_HEIGHT), 0.0f));
  for (std::size_t row = first; row < items_.size(); ++row) {
    const float top = content_top + ROW_HEIGHT * static_cast<float>(row) - scroll_;
    if (top >= content_bottom) {
      break;
    }
    const float clipped_top = std::max(top, content_top);
    const Rect band{rect_.x + 1, clipped_top, width, std::min(top + ROW_HEIGHT, content_bottom) - clipped_top};
    if (selected_ == row) {
      fill(pixmap, band, theme::colour(theme::EMPHASIS), transform);
    } else if (hovered_ == row) {
      fill(pixmap, band, theme::colour(theme::HOVER), transform);
    }
    const bool marked = row < marks_.size() && marks_[row] != 0;
    const TextStyle style{font_.face, theme::colour(marked ? theme::SECONDARY : theme::TEXT), dialog::TEXT_SIZE};
    dialog::borrow_text(font_)->draw_clipped(pixmap, items_[row], style, transform, rect_.x + TEXT_INDENT,
                                             top + (ROW_HEIGHT + m.ascent + m.descent) / 2, clip);
  }

  if (scrollable()) {
    fill(pixmap, Rect{rect_.x + rect_.width - BAR_INSET, rect_.y + 5, BAR_WIDTH, track_length()},
         theme::colour(theme::TRACK), transform);
    fill(pixmap, thumb_rect(), theme::colour(theme::THUMB), transform);
  }

  stroke_path(pixmap, outline, Paint::solid(theme::colour(theme::OUTLINE)),
              Stroke{pixel, 4.0f, LineCap::Butt, LineJoin::Miter}, transform);
}

// Scrolls as little as possible: a row above goes to the top of the view, one below to the bottom,
// and a fully visible one changes nothing. With rows of 20, a view of 100 and no scroll, row 7
// gives 160 - 100 = 60.
void List::scroll_into_view(std::size_t row) {
  const float top = ROW_HEIGHT * static_cast<float>(row);
  if (scroll_ > top) {
    scroll_ = std::min(max_scroll(), top);
  } else if (scroll_ + view_height() < top + ROW_HEIGHT) {
    scroll_ = std::min(max_scroll(), std::max(0.0f, top + ROW_HEIGHT - view_height()));
  }
}

Reply List::key(const raw::Key& key, EditorState& state) {
  const std::size_t n = items_.size();
  if (!key.down || n == 0) {
    return Reply::nothing();
  }
  const std::size_t page = page_rows();
  std::size_t target = 0;
  switch (key.key.code) {
    case Key::Code::Enter:
      return selected_ ? action_(*selected_, state) : Reply::nothing();
    case Key::Code::ArrowUp:
      target = selected_ ? (*selected_ == 0 ? 0 : *selected_ - 1) : 0;
      break;
    case Key::Code::ArrowDown:
      target = selected_ ? std::min(*selected_ + 1, n - 1) : 0;
      break;
    case Key::Code::Home:
      target = 0;
      break;
    case Key::Code::End:
      target = n - 1;
      break;
    case Key::Code::PageUp:
      // Compared before subtracting because size_t would wrap below zero: from row 3 with a page
      // of 5 the target is row 0.
      target = selected_ ? (*selected_ < page ? 0 : *selected_ - page) : 0;
      break;
    case Key::Code::PageDown:
      target = selected_ ? std::min(*selected_ + page, n - 1) : 0;
      break;
    default:
      return Reply::nothing();
  }
  selected_ = target;
  scroll_into_view(target);
  return Reply::redraw();
}

Reply List::input(const RawEvent& event, EditorState& state) {
  if (const auto* press = std::get_if<raw::Press>(&event.kind)) {
    const Point p = press->position;
    const float right = rect_.x + rect_.width;
    // The thumb is tested before the paging zone, which overlaps it; otherwise grabbing it would
    // page instead.
    if (scrollable()) {
      const Rect thumb = thumb_rect();
      if (right - BAR_INSET <= p.x && p.x < right - 3 && thumb.y <= p.y && p.y < thumb.y + thumb.height) {
        dragging_ = true;
        drag_start_y_ = p.y;
        drag_start_scroll_ = scroll_;
        return Reply::redraw();
      }
      if (right - PAGING_INSET <= p.x && p.x < right && rect_.y + MARGIN <= p.y &&
          p.y < rect_.y + MARGIN + view_height()) {
        // One row less than the view, so that a row from before the jump stays in sight: 80 for a
        // view of 100 and rows of 20.
        const float step = view_height() - ROW_HEIGHT;
        set_scroll(scroll_ + (p.y < thumb.y ? -step : step));
        return Reply::redraw();
      }
    }
    pressed_ = row_at(p);
    if (pressed_) {
      selected_ = pressed_;
      return Reply::redraw();
    }
    return Reply::nothing();
  }
  if (const auto* release = std::get_if<raw::Release>(&event.kind)) {
    if (dragging_) {
      dragging_ = false;
      return Reply::redraw();
    }
    // The action needs press and release on the same row; sliding off before letting go cancels
    // it, though the row stays selected.
    const std::optional<std::size_t> pressed = std::exchange(pressed_, std::nullopt);
    if (pressed && row_at(release->position) == pressed) {
      return action_(*pressed, state);
    }
    return Reply::nothing();
  }
  if (const auto* move = std::get_if<raw::Move>(&event.kind)) {
    if (dragging_) {
      ensure(scrollable(), "dragging implies a bar");
      const float travel = std::max(track_length() - thumb_rect().height, 1.0f);
      // Inverts thumb_rect(): with 75 of travel and a max_scroll() of 300, one unit of pointer
      // movement scrolls by 4. Measuring from where the drag began means that overshooting an end
      // and coming back leaves no offset.
      set_scroll(drag_start_scroll_ + (move->position.y - drag_start_y_) * max_scroll() / travel);
      return Reply::redraw();
    }
    const std::optional<std::size_t> now = row_at(move->position);
    if (now == hovered_) {
      return Reply::nothing();
    }
    std::vector<Rect> rects;
    // Only the old and new rows are repainted, cut to the view; a row scrolled out of sight since
    // it was hovered gets zero height.
    const auto visible = [&](std::size_t row) {
      const Rect r = row_rect(row);
      const float top = std::max(r.y, rect_.y + MARGIN);
      const float bottom = std::min(r.y + r.height, rect_.y + MARGIN + view_height());
      return Rect{r.x, top, r.width, std::max(bottom - top, 0.0f)};
    };
    if (hovered_) {
      rects.push_back(visible(*hovered_));
    }
    if (now) {
      rects.push_back(visible(*now));
    }
    hovered_ = now;
    return Reply::damage(std::move(rects));
  }
  if (const auto* wheel = std::get_if<raw::Wheel>(&event.kind)) {
    const float before = scroll_;
    set_scroll(scroll_ - ROW_HEIGHT * wheel->delta.y);
    // Compared after clamping, so turning the wheel further at either end causes no redraw.
    return scroll_ != before ? Reply::redraw() : Reply::nothing();
  }
  if (const auto* key_event = std::get_if<raw::Key>(&event.kind)) {
    return key(*key_event, state);
  }
  return Reply::nothing();
}

}  // namespace ondrel
