#pragma once
// The list: a scrolling single-choice list of text rows that reports the chosen row to an
// action. It stands alone on the panel stack (drop-down menus, the folder list of the save-as
// dialog, row menus) or inside a larger panel that forwards its events. Rows are 18 units high
// inside a 3-unit margin; a list taller than its rect scrolls with the wheel, the keys and a
// scroll bar on its right. Main thread only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/panel.hpp"
#include "ondrel/text/text.hpp"

namespace ondrel {

class List final : public Panel {
 public:
  // Called with the chosen row (a click, or Enter on the selection).
  using Action = std::function<Reply(std::size_t row, EditorState& state)>;

  static constexpr float ROW_HEIGHT = 18.0f;
  // Space above and below the rows.
  static constexpr float MARGIN = 3.0f;

  // No selection, hover or scroll; the creator may then select a row, scroll and mark rows.
  List(Rect rect, std::vector<std::string> items, Action action, SharedFont font);

  Rect rect() const override { return rect_; }
  void draw(PixmapMut pixmap, const Transform& transform) override;
  Cursor cursor(Point position) const override;
  Reply input(const RawEvent& event, EditorState& state) override;
  std::optional<Rect> opaque() const override;

  const std::vector<std::string>& items() const noexcept { return items_; }
  std::optional<std::size_t> selected() const noexcept { return selected_; }
  std::optional<std::size_t> hovered() const noexcept { return hovered_; }
  float scroll() const noexcept { return scroll_; }
  void select(std::optional<std::size_t> row) { selected_ = row; }
  // Clamped to [0, max_scroll()].
  void set_scroll(float scroll);
  // Scrolls so that `row` sits as near the middle as the scroll range allows.
  void centre_on(std::size_t row);
  // Secondary-colour rows: a mark other than 0; rows beyond the marks have mark 0.
  void set_marks(std::vector<std::uint8_t> marks) { marks_ = std::move(marks); }

  // Geometry, in logical units.
  float view_height() const noexcept { return rect_.height - 2 * MARGIN; }
  float max_scroll() const noexcept;
  bool scrollable() const noexcept;
  // The rect of row `row` (not clipped to the content area).
  Rect row_rect(std::size_t row) const noexcept;
  // The scroll bar's thumb (empty when the list does not scroll).
  Rect thumb_rect() const noexcept;
  // The row under a point of the rows area (the content area left of the scroll bar); none
  // elsewhere or past the last row.
  std::optional<std::size_t> row_at(Point p) const noexcept;

  // Fills a plain rectangle; a rect of no size draws nothing.
  static void fill(PixmapMut pixmap, const Rect& rect, Colour colour, const Transform& transform);

 private:
  float row_width() const noexcept;
  float track_length() const noexcept { return rect_.height - 10; }
  float thumb_length() const noexcept;
  bool in_rows_area(Point p) const noexcept;
  std::size_t page_rows() const noexcept;
  Reply key(const raw::Key& key, EditorState& state);
  void scroll_into_view(std::size_t row);

  Rect rect_;
  std::vector<std::string> items_;
  std::vector<std::uint8_t> marks_;
  Action action_;
  std::optional<std::size_t> selected_;
  std::optional<std::size_t> hovered_;
  std::optional<std::size_t> pressed_;
  float scroll_ = 0.0f;
  bool dragging_ = false;
  float drag_start_y_ = 0.0f;
  float drag_start_scroll_ = 0.0f;
  SharedFont font_;
};

}  // namespace ondrel
