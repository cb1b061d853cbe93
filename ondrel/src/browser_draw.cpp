// The preset browser's geometry, hit testing and drawing.

#include <algorithm>
#include <cmath>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/round.hpp"
#include "ondrel/browser.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/theme.hpp"

namespace ondrel {

namespace {

// Has to agree with ROW in browser_actions.cpp, which sizes the rename fields laid over these
// rows.
constexpr float ROW = 18.0f;
constexpr float FOOTER_HEIGHT = 20.0f;
constexpr float FOOTER_GAP = 4.0f;
constexpr float GHOST_HEIGHT = 18.0f;
constexpr Rgba8 DROP_OUTLINE{226, 38, 46, 255};
constexpr float DROP_OUTLINE_WIDTH = 2.0f;
constexpr float MENU_WIDTH = 150.0f;
// Two rows of 18 plus 6 of padding, the same as menu_height(2) in browser_actions.cpp. An extra
// item in the export menu needs a new value here.
constexpr float EXPORT_MENU_HEIGHT = 42.0f;

// Finds the row under a point, ignoring a border of 1 at the sides and 3 at top and bottom. With
// list.y 30, scroll 10 and p.y 60, (60 - 33 + 10) / 18 is about 2.06, so row 2. The negated test
// also turns away NaN coordinates.
std::optional<std::size_t> row_at(const Rect& list, float scroll, std::size_t count, Point p) {
  if (!(list.x + 1 <= p.x && p.x < list.x + list.width - 1 && list.y + 3 <= p.y &&
        p.y < list.y + list.height - 3)) {
    return std::nullopt;
  }
  const float r = std::floor((p.y - (list.y + 3) + scroll) / ROW);
  // Checked while still a float, because converting a negative or oversized float to size_t is
  // undefined.
  if (!(r >= 0) || r >= static_cast<float>(count)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(r);
}

// The inverse of row_at: with list.y 30 and scroll 10, row 2 starts at 59. The result isn't
// clipped, so a row scrolled out of view gets a rectangle outside the list.
Rect row_rect(const Rect& list, float scroll, std::size_t i) {
  return Rect{list.x + 1, list.y + 3 + ROW * static_cast<float>(i) - scroll, list.width - 2, ROW};
}

}  // namespace

Rect PresetBrowser::places_rows_area() const {
  const Rect& l = geometry_.places;
  return Rect{l.x + 1, l.y + 3, l.width - 2, l.height - 6};
}

Rect PresetBrowser::presets_rows_area() const {
  const Rect& l = geometry_.presets;
  return Rect{l.x + 1, l.y + 3, l.width - 2, l.height - 6};
}

Rect PresetBrowser::place_row_rect(std::size_t i) const {
  return row_rect(geometry_.places, places_->scroll(), i);
}

Rect PresetBrowser::preset_row_rect(std::size_t i) const {
  return row_rect(geometry_.presets, presets_->scroll(), i);
}

std::optional<std::size_t> PresetBrowser::place_row_at(Point p) const {
  return row_at(geometry_.places, places_->scroll(), place_rows_.size(), p);
}

std::optional<std::size_t> PresetBrowser::preset_row_at(Point p) const {
  return row_at(geometry_.presets, presets_->scroll(), entries_.size(), p);
}

// Centred 19 from the row's right edge, where draw puts the dots. Move one and the other must
// follow.
Rect PresetBrowser::dots_button(const Rect& row) const { return Rect{row.x + row.width - 30, row.y, 22, ROW}; }

// Gives a path only for a listed entry in a user place whose path is valid. Callers also use it as
// the test for whether a preset row can be edited.
std::optional<PresetPath> PresetBrowser::user_path(std::size_t row) const {
  if (row >= entries_.size()) {
    return std::nullopt;
  }
  const auto* user = std::get_if<UserPlace>(&entries_[row].place);
  if (user == nullptr) {
    return std::nullopt;
  }
  PresetPath path(user->folder, entries_[row].name);
  if (!valid_path(path)) {
    return std::nullopt;
  }
  return path;
}

// Empty for rows that aren't places, for places that aren't the user's, and for the user root,
// which has no folder name to rename or delete.
std::optional<std::string> PresetBrowser::named_folder(std::size_t place_row) const {
  if (place_row >= place_rows_.size()) {
    return std::nullopt;
  }
  const auto* place = std::get_if<place_row::Place>(&place_rows_[place_row]);
  if (place == nullptr) {
    return std::nullopt;
  }
  const auto* user = std::get_if<UserPlace>(&place->place);
  if (user == nullptr || !user->folder) {
    return std::nullopt;
  }
  return user->folder;
}

// Lays the buttons out from the right edge, shrinking them by one factor when they don't fit.
// Widths 40 and 60 total 108 with gaps: in a browser 400 wide they start at 291 and 335 from its
// left, while at 60 wide the factor is 54 / 108, giving widths of 20 and 30.
Rect PresetBrowser::footer_button(std::size_t i) const {
  ensure(i < footer_labels_.size(), "the preset browser has no footer button " + std::to_string(i));
  const Rect& r = geometry_.rect;
  float total = 0;
  for (const float w : footer_widths_) {
    total += w + FOOTER_GAP;
  }
  const float g = std::min(1.0f, (r.width - 6) / total);
  float after = 0;
  // Starts at i itself, so the sum is the distance from this button's left edge to the right end
  // of the footer.
  for (std::size_t j = i; j < footer_widths_.size(); ++j) {
    after += footer_widths_[j] + FOOTER_GAP;
  }
  return Rect{round_half_away(r.x + r.width - 1 - g * after), r.y + r.height - 25,
              std::floor(g * footer_widths_[i]), FOOTER_HEIGHT};
}

Rect PresetBrowser::export_menu_rect() const {
  Rect b{};
  for (std::size_t i = 0; i < footer_labels_.size(); ++i) {
    if (footer_labels_[i] == "Export") {
      b = footer_button(i);
    }
  }
  const float W = bounds_.width;
  const float H = bounds_.height;
  const float x = std::isnan(b.x) ? W - 152 : std::max(std::min(b.x, W - 152), 2.0f);
  // Opens the menu directly above the button, or a further menu height up if the button's top lies
  // below the bottom margin.
  const float y = b.y <= H - 2 ? b.y - EXPORT_MENU_HEIGHT : std::max(b.y - 2 * EXPORT_MENU_HEIGHT, 2.0f);
  return Rect{x, y, MENU_WIDTH, EXPORT_MENU_HEIGHT};
}

// The label that follows a dragged preset, 10 right of the pointer and centred on it vertically,
// held 1 inside the browser's edges. A drag whose row is no longer listed has none.
std::optional<Rect> PresetBrowser::ghost_rect() const {
  if (!drag_ || drag_->row >= entries_.size()) {
    return std::nullopt;
  }
  const Rect& r = geometry_.rect;
  const float tw =
      dialog::borrow_text(font_)->width(*font_.face, entries_[drag_->row].name, dialog::TEXT_SIZE, 1.0f);
  const float right = r.x + r.width - 1 - (tw + 12);
  const float px = drag_->pointer.x;
  const float x = std::isnan(px) ? right : std::min(px + 10, right);
  const float y = std::min(std::max(drag_->pointer.y - 9, r.y + 1), r.y + r.height - 19);
  return Rect{x, y, tw + 12, GHOST_HEIGHT};
}

std::optional<std::size_t> PresetBrowser::drop_target() const {
  if (!drag_ || drag_->row >= entries_.size()) {
    return std::nullopt;
  }
  const Rect& r = geometry_.rect;
  const Point p = drag_->pointer;
  // The offsets 5 and 30 are repeated in drag_rects, which must outline the same rows that are hit
  // here.
  if (!(r.x + 5 <= p.x && p.x < r.x + geometry_.column + 3 && r.y + 30 <= p.y && p.y < r.y + r.height - 32)) {
    return std::nullopt;
  }
  const float row = std::floor((p.y - (r.y + 30) + places_->scroll()) / ROW);
  if (!(row >= 0) || row >= static_cast<float>(place_rows_.size())) {
    return std::nullopt;
  }
  const auto index = static_cast<std::size_t>(row);
  const auto* place = std::get_if<place_row::Place>(&place_rows_[index]);
  if (place == nullptr) {
    return std::nullopt;
  }
  const auto* target = std::get_if<UserPlace>(&place->place);
  const auto* from = std::get_if<UserPlace>(&entries_[drag_->row].place);
  // Dropping a preset on the folder it is already in is no move. Two root places compare equal
  // too, as neither has a folder.
  if (target == nullptr || from == nullptr || target->folder == from->folder) {
    return std::nullopt;
  }
  return index;
}

// The target's outline, when there is one, comes before the ghost; draw relies on that order.
std::vector<Rect> PresetBrowser::drag_rects() const {
  std::vector<Rect> rects;
  if (const auto target = drop_target()) {
    const Rect& r = geometry_.rect;
    rects.push_back(Rect{r.x + 5, r.y + 30 + ROW * static_cast<float>(*target) - places_->scroll(),
                         geometry_.column - 2, ROW});
  }
  if (const auto ghost = ghost_rect()) {
    rects.push_back(*ghost);
  }
  return rects;
}

std::optional<Rect> PresetBrowser::opaque() const { return dialog::opaque_inside(geometry_.rect); }

Cursor PresetBrowser::cursor(Point position) const {
  return place_row_at(position) || preset_row_at(position) ? Cursor::Hand : Cursor::Arrow;
}

void PresetBrowser::draw(PixmapMut pixmap, const Transform& transform) {
  const Rect& r = geometry_.rect;
  // One device pixel in the browser's own units, so outlines stay a pixel thick: at a scale of 2
  // this is 0.5.
  const float pixel = 1.0f / transform.sx;
  dialog::fill_rounded(pixmap, transform, r, theme::colour(theme::BACKGROUND));

  search_->draw(pixmap, transform);
  if (search_->text().empty()) {
    const Rect& s = geometry_.search;
    dialog::label(pixmap, transform, font_, "Search", s.x + 8, s, theme::colour(theme::SECONDARY));
  }
  theme::draw_close(pixmap, geometry_.close_box, close_hovered_, transform);

  places_->draw(pixmap, transform);
  presets_->draw(pixmap, transform);

  // The menu dots are left out during a drag.
  if (!drag_) {
    if (hovered_preset_ && user_path(*hovered_preset_)) {
      const Rect row = preset_row_rect(*hovered_preset_);
      // Tests the row's middle, so a row scrolled more than half out of the list shows no dots
      // spilling over the edge.
      if (presets_rows_area().contains(row.x, row.y + ROW / 2)) {
        dialog::dots(pixmap, transform, theme::colour(theme::TEXT), row.x + row.width - 19, row.y + 9);
      }
    }
    if (hovered_place_ && named_folder(*hovered_place_)) {
      const Rect row = place_row_rect(*hovered_place_);
      if (places_rows_area().contains(row.x, row.y + ROW / 2)) {
        dialog::dots(pixmap, transform, theme::colour(theme::TEXT), row.x + row.width - 19, row.y + 9);
      }
    }
  }

  std::optional<std::string> message;
  {
    // The message is copied out so that the borrow ends with this block, before the drawing below.
    // A message from an action takes precedence over the store's own problem.
    auto shared = borrow_browser(shared_);
    message = shared->message;
    if (!message) {
      message = shared->store.problem();
    }
  }
  if (message && !footer_labels_.empty()) {
    // The message gets the space left of the first button, less a gap of 4.
    const float end = footer_button(0).x - 4;
    const Rect line{r.x + 1, r.y + r.height - 29, end - (r.x + 1), 28};
    dialog::label(pixmap, transform, font_, *message, r.x + 7, line, theme::colour(theme::TEXT));
  }

  for (std::size_t i = 0; i < footer_labels_.size(); ++i) {
    const Rect b = footer_button(i);
    if (hovered_button_ == i) {
      dialog::fill_rounded(pixmap, transform, b, theme::colour(theme::HOVER));
    }
    dialog::outline_in(pixmap, transform, b, theme::colour(theme::OUTLINE), pixel);
    const float width =
        dialog::borrow_text(font_)->width(*font_.face, footer_labels_[i], dialog::TEXT_SIZE, transform.sx);
    dialog::label(pixmap, transform, font_, footer_labels_[i], b.x + (b.width - width) / 2, b,
                  theme::colour(theme::TEXT));
  }

  if (drag_) {
    const std::vector<Rect> rects = drag_rects();
    // Without a target the first rectangle would be the ghost, so the target is checked before
    // front() is outlined.
    if (drop_target() && !rects.empty()) {
      dialog::outline_in(pixmap, transform, rects.front(), theme::to_colour(DROP_OUTLINE), DROP_OUTLINE_WIDTH);
    }
    if (const auto ghost = ghost_rect()) {
      dialog::fill_rounded(pixmap, transform, *ghost, theme::colour(theme::BACKGROUND));
      dialog::outline_in(pixmap, transform, *ghost, theme::colour(theme::OUTLINE), pixel);
      dialog::label(pixmap, transform, font_, entries_[drag_->row].name, ghost->x + 6, *ghost,
                    theme::colour(theme::TEXT));
    }
  }

  // Drawn last so that nothing painted above covers the browser's border.
  dialog::outline_in(pixmap, transform, r, theme::colour(theme::OUTLINE), pixel);
}

}  // namespace ondrel
