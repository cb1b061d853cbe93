/*
 * Builds and merges the replies that panels give to events, supplies default poll and update
 * hooks, and lets an overlay forward its geometry and drawing to a shared panel. Each forwarded
 * call borrows the panel for that one expression. A panel that is already borrowed, or a null one,
 * trips the invariant.
 */
#include "ondrel/panel.hpp"

#include "ondrel/base/invariant.hpp"

namespace ondrel {

Reply Reply::push(std::unique_ptr<Panel> panel) { return reply::Push{std::move(panel)}; }

Reply Reply::replace(std::unique_ptr<Panel> panel) { return reply::Replace{std::move(panel)}; }

// A stack change on the left wins, then one on the right. Two damage lists are joined, and any
// other mix, such as damage with a redraw, widens to a redraw.
Reply Reply::combine(Reply other) && {
  if (changes_stack()) {
    return std::move(*this);
  }
  if (std::holds_alternative<reply::Nothing>(kind) || other.changes_stack()) {
    return other;
  }
  if (std::holds_alternative<reply::Nothing>(other.kind)) {
    return std::move(*this);
  }
  auto* mine = std::get_if<reply::Damage>(&kind);
  auto* theirs = std::get_if<reply::Damage>(&other.kind);
  if (mine != nullptr && theirs != nullptr) {
    mine->rects.insert(mine->rects.end(), theirs->rects.begin(), theirs->rects.end());
    return std::move(*this);
  }
  return reply::Redraw{};
}

Reply Panel::poll(EditorState&, double) { return reply::Nothing{}; }

PanelUpdate Panel::update(EditorState&, float) { return PanelUpdate::nothing(); }

Shared<std::unique_ptr<Panel>>::Borrow borrow_panel(const SharedPanel& panel) {
  auto borrow = panel.try_borrow();
  ensure(static_cast<bool>(borrow) && *borrow != nullptr, "a panel is borrowed twice");
  return borrow;
}

Rect PanelOverlay::rect() const { return (*borrow_panel(panel_))->rect(); }

void PanelOverlay::draw(PixmapMut pixmap, const Transform& transform) {
  (*borrow_panel(panel_))->draw(pixmap, transform);
}

// Without the opaque flag nothing is reported, even if the panel itself would claim an area.
std::optional<Rect> PanelOverlay::opaque() const {
  if (!opaque_) {
    return std::nullopt;
  }
  return (*borrow_panel(panel_))->opaque();
}

}  // namespace ondrel
