/*
 * Builds the drop-down list for a parameter's labels, sized and placed next to its control. The
 * width comes from the widest label, the height from the rows that fit below or above the control.
 * Choosing a row sets the parameter to that row's index as one complete edit and closes the menu.
 */
#include "ondrel/menu.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ondrel/base/round.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/editor.hpp"

namespace ondrel::dropdown {

namespace {

// Room beside the widest label: the text indent and a little air on the right.
constexpr float LABEL_ROOM = 26.0f;
constexpr std::size_t MAX_ROWS = 12;
// Below this many rows fitting under the control, a menu that would be cut goes above it.
constexpr std::size_t FEW_ROWS = 4;
constexpr float GAP = 2.0f;
constexpr float EDGE = 2.0f;

}  // namespace

std::unique_ptr<List> menu(EditorState& state, ControlId control, std::uint32_t param, float scale) {
  const Layout& layout = state.layout();
  const Rect at = layout.control(control).rect;
  const Size bounds = layout.size;
  const ParamSpec& spec = state.model().spec(param);
  const std::span<const std::string_view> labels = spec.labels();
  const std::size_t n = labels.size();
  const SharedFont& font = shared_font();

  float widest = 0.0f;
  for (const std::string_view label : labels) {
    widest = std::max(widest, dialog::borrow_text(font)->width(*font.face, label, dialog::TEXT_SIZE, scale));
  }
  const float width = std::min(std::max(widest + LABEL_ROOM, at.width), bounds.width - 2 * EDGE);

  // With no labels the menu still gets the height of one row.
  const std::size_t wanted = n == 0 ? 1 : std::min(n, MAX_ROWS);
  const auto rows_in = [&](float room) {
    // The minimum of 1 also keeps a negative room from reaching the cast to size_t.
    const float fit = std::max(std::floor((room - 2 * List::MARGIN) / List::ROW_HEIGHT), 1.0f);
    return std::min(static_cast<std::size_t>(fit), wanted);
  };
  const auto height_of = [](std::size_t rows) {
    return static_cast<float>(rows) * List::ROW_HEIGHT + 2 * List::MARGIN;
  };
  const float below_top = at.y + at.height + GAP;
  const float room_below = bounds.height - EDGE - below_top;
  const std::size_t fit_below = rows_in(room_below);
  float top = 0.0f;
  float height = 0.0f;
  // Below wins if it has at least the room above, or if all wanted rows or 4 of them fit there.
  // With 10 labels, 3 fitting below and more room above, the menu goes above; 3 labels that all
  // fit stay below.
  if (room_below >= at.y - 2 * EDGE || fit_below >= std::min(wanted, FEW_ROWS)) {
    height = height_of(fit_below);
    top = below_top;
  } else {
    // Above: the room is the control's top less the gap and the edge, and the list's margins.
    const float fit = std::max(std::floor((at.y - 10) / List::ROW_HEIGHT), 1.0f);
    height = height_of(std::min(static_cast<std::size_t>(fit), wanted));
    top = at.y - GAP - height;
  }
  // The left limit is applied last, so it wins when both can't be met.
  const float left = std::max(std::min(at.x, bounds.width - EDGE - width), EDGE);

  std::vector<std::string> items(labels.begin(), labels.end());
  auto list = std::make_unique<List>(
      Rect{left, top, width, height}, std::move(items),
      [param](std::size_t row, EditorState& s) {
        Edit edit(s.model(), EditSource::Editor);
        edit.begin(param);
        edit.set(param, static_cast<float>(row));
        edit.end(param);
        s.flush_engine();
        return Reply::close();
      },
      font);
  const float current = round_half_away(state.model().value(param));
  // A negative or NaN value selects the first row; one past the last label selects none.
  const std::size_t selected = current > 0 ? static_cast<std::size_t>(current) : 0;
  if (selected < n) {
    list->select(selected);
    list->centre_on(selected);
  }
  return list;
}

}  // namespace ondrel::dropdown
