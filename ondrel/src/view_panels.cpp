// The editor view's panels: the stack of dialogs over the faceplate, opened, pushed, shown and
// closed by their replies.

#include <variant>

#include "ondrel/base/overloaded.hpp"
#include "view_impl.hpp"

namespace ondrel {

bool EditorView::takes_text() const {
  const Impl& m = *impl_;
  return !m.panels.empty() && (*borrow_panel(m.panels.back()))->takes_text();
}

void EditorView::cancel(EditorState& state) {
  Impl& m = *impl_;
  m.synced = false;
  m.recognizer.cancel(m.pending);
  dispatch(state);
}

// The cancel comes first so that its events reach the model before the state's view is closed.
void EditorView::close(EditorState& state) {
  cancel(state);
  state.close_view();
}

void EditorView::open_panel(EditorState& state, std::unique_ptr<Panel> panel) {
  Impl& m = *impl_;
  if (m.panels.empty()) {
    // From here on raw events go to the panel, so the recognizer won't see the release or the
    // leave. Cancelling and feeding it a Leave settles it now; with a panel already open this has
    // been done.
    m.recognizer.cancel(m.pending);
    m.recognizer.handle(*m.layout, RawEvent{raw::Leave{}, m.now_ms}, m.pending);
    dispatch(state);
    // Cleared after the dispatch, which can itself set them.
    m.tip_request.reset();
    m.dragged.reset();
  }
  push_panel(std::move(panel));
  show_tip();
}

void EditorView::push_panel(std::unique_ptr<Panel> panel) {
  Impl& m = *impl_;
  ensure(panel != nullptr, "a panel to push is required");
  m.synced = false;
  SharedPanel shared = SharedPanel::make(std::move(panel));
  // The overlay is made while shared still holds the panel; the next line moves it away.
  m.compositor.push_overlay(m.overlay_of(shared));
  m.panels.push_back(std::move(shared));
  m.tooltip.reset();
}

// Builds the overlays afresh from bottom to top, so that their opacity follows the current theme.
void EditorView::show_panels() {
  Impl& m = *impl_;
  std::vector<std::unique_ptr<Overlay>> overlays;
  overlays.reserve(m.panels.size());
  for (const SharedPanel& panel : m.panels) {
    overlays.push_back(m.overlay_of(panel));
  }
  m.compositor.set_overlays(std::move(overlays));
}

// The rect in before dates from ahead of the input that led to this reply. Redraw damages it along
// with the present one, so a panel that moved leaves nothing behind.
void EditorView::apply_reply(const SharedPanel& panel, const Rect& before, Reply reply) {
  Impl& m = *impl_;
  const auto close_top = [&] {
    if (!m.panels.empty()) {
      m.panels.pop_back();
      m.compositor.pop_overlay();
    }
    m.remove_tooltip();
    m.synced = false;
  };
  std::visit(Overloaded{
                 [](reply::Nothing&) {},
                 [&](reply::Redraw&) {
                   m.damage(before);
                   m.damage((*borrow_panel(panel))->rect());
                 },
                 [&](reply::Damage& d) {
                   for (const Rect& rect : d.rects) {
                     m.damage(rect);
                   }
                 },
                 [&](reply::Close&) { close_top(); },
                 [&](reply::Push& p) {
                   // A push reply carries no rects, so changes the panel made to itself are
                   // covered by damaging all of it.
                   m.damage((*borrow_panel(panel))->rect());
                   push_panel(std::move(p.panel));
                   show_tip();
                 },
                 [&](reply::Replace& r) {
                   // Popping first leaves the panel count as it was: the save-as dialog gives way
                   // to its question at a count of 1.
                   close_top();
                   push_panel(std::move(r.panel));
                   show_tip();
                 },
             },
             reply.kind);
}

void EditorView::open_save_as(EditorState& state) {
  Impl& m = *impl_;
  const Rect rect = dialog::faceplate_panel_rect(m.layout->size);
  if (m.builders.save_as) {
    if (auto panel = m.builders.save_as(state, rect)) {
      open_panel(state, std::move(panel));
    }
  }
}

std::size_t EditorView::panel_count() const noexcept { return impl_->panels.size(); }

SharedPanel EditorView::top_panel() const { return impl_->panels.empty() ? SharedPanel{} : impl_->panels.back(); }

PanelBuilders& EditorView::panel_builders() noexcept { return impl_->builders; }

}  // namespace ondrel
