// The editor view's input: raw pointer and key events through the gesture recognizer, and the
// control events it makes dispatched to the model, the panels and the presets.

#include <string>
#include <variant>

#include "ondrel/base/overloaded.hpp"
#include "view_impl.hpp"

namespace ondrel {

namespace {

std::string quoted(const std::optional<std::string>& name) {
  return "\u201c" + name.value_or(std::string{}) + "\u201d";
}

}  // namespace

// The clock and pointer are updated first, so whoever takes the event reads current values. It
// then has one taker: the presets for a drop they accept, the top panel while one is open, and
// otherwise the gesture recognizer.
void EditorView::handle(EditorState& state, const RawEvent& event) {
  Impl& m = *impl_;
  m.synced = false;
  m.now_ms = event.time_ms;
  state.now_ms = event.time_ms;
  std::visit(Overloaded{
                 [&](const raw::Press& e) { state.pointer = e.position; },
                 [&](const raw::Release& e) { state.pointer = e.position; },
                 [&](const raw::Move& e) { state.pointer = e.position; },
                 [&](const raw::Leave&) { state.pointer.reset(); },
                 [](const auto&) {},
             },
             event.kind);
  if (const auto* drop = std::get_if<raw::Drop>(&event.kind);
      drop != nullptr && state.presets().import_drop(drop->payload)) {
    sync(state);
    return;
  }

  if (!m.panels.empty()) {
    // This copy of the handle keeps the reference given to apply_reply valid when the reply pops
    // the stack or makes it grow.
    const SharedPanel top = m.panels.back();
    // Read before the input, which may move or resize the panel; a redraw has to cover the old
    // area as well.
    const Rect rect = (*borrow_panel(top))->rect();
    const auto to_panel = [&] {
      // The borrow ends with this statement. apply_reply borrows the same panel again, and a
      // second borrow while one is held stops the program.
      Reply reply = (*borrow_panel(top))->input(event, state);
      apply_reply(top, rect, std::move(reply));
    };
    const auto close_top = [&] {
      m.panels.pop_back();
      m.compositor.pop_overlay();
      m.remove_tooltip();
    };
    std::visit(Overloaded{
                   [&](const raw::Press& e) {
                     if (rect.contains(e.position.x, e.position.y)) {
                       to_panel();
                     } else {
                       // A press outside closes one panel and is used up by that; what lies
                       // beneath doesn't see it.
                       close_top();
                     }
                   },
                   [&](const raw::Release&) { to_panel(); },
                   [&](const raw::Move&) { to_panel(); },
                   [&](const raw::Wheel& e) {
                     // Moves and releases reach the panel wherever the pointer is, but a wheel
                     // turn outside is dropped without closing it.
                     if (rect.contains(e.position.x, e.position.y)) {
                       to_panel();
                     }
                   },
                   [&](const raw::Key& e) {
                     // Handled ahead of the panel, so a panel can't keep itself open on Escape.
                     if (e.down && e.key.code == Key::Code::Escape) {
                       close_top();
                     } else {
                       to_panel();
                     }
                   },
                   [](const auto&) {},
               },
               event.kind);
    sync(state);
    return;
  }

  if (!std::holds_alternative<raw::Release>(event.kind) && !std::holds_alternative<raw::Key>(event.kind) &&
      m.tip_request) {
    // The request may vanish without the recognizer making an event, so force_sync gets dispatch
    // to sync anyway.
    m.tip_request.reset();
    m.force_sync = true;
  }
  m.recognizer.handle(*m.layout, event, m.pending);
  dispatch(state);
}

// Drains the pending control events into the controller, carries out the requests the model has
// gathered, then syncs if needed. Opening a panel from a request can call this again, so no member
// buffer may be in use by that point.
void EditorView::dispatch(EditorState& state) {
  Impl& m = *impl_;
  ControlEvents events;
  // After the two swaps events holds what was pending, and pending holds the empty spare buffer,
  // so events raised meanwhile collect there for a later dispatch.
  events.swap(m.dispatching);
  events.swap(m.pending);
  bool needs_sync = false;
  for (const auto& entry : events) {
    // Named copies: clang 14 lets no lambda capture a structured binding.
    const ControlId id = entry.first;
    const auto& event = entry.second;
    std::visit(Overloaded{
                   [&](const event::Press&) { m.tip_request.reset(); },
                   [&](const event::HoverLeave&) { m.tip_request.reset(); },
                   [&](const event::TooltipDue&) { m.tip_request = id; },
                   [&](const event::DragStart&) { m.dragged = id; },
                   [&](const event::DragEnd&) { m.dragged.reset(); },
                   [](const auto&) {},
               },
               event);
    // A batch of nothing but hover moves asks for no sync.
    needs_sync = needs_sync || !std::holds_alternative<event::HoverMove>(event);
    state.controller().handle_control(state.model(), id, event);
    state.flush_engine();
  }
  // The emptied buffer goes back before the requests run, so a nested dispatch can use its
  // capacity too.
  events.clear();
  m.dispatching.swap(events);

  for (Request& request : state.model().take_requests()) {
    std::visit(
        Overloaded{
            [&](const request::OpenDropdown& r) {
              if (m.builders.dropdown_menu) {
                if (auto panel = m.builders.dropdown_menu(state, r.control, r.param, m.compositor.scale())) {
                  open_panel(state, std::move(panel));
                }
              }
            },
            [&](const request::OpenPresetBrowser&) {
              if (m.builders.preset_browser) {
                if (auto panel = m.builders.preset_browser(state, m.compositor.scale())) {
                  open_panel(state, std::move(panel));
                }
              }
            },
            [&](const request::OpenPanel& r) {
              // An entry without a factory is skipped, but the first usable match ends the search
              // even when it makes no panel.
              for (const auto& [control, factory] : state.panel_factories()) {
                if (control == r.control && factory) {
                  if (auto panel = factory(state)) {
                    open_panel(state, std::move(panel));
                  }
                  break;
                }
              }
            },
            [&](const request::ShowTab& r) {
              const Control& control = m.layout->control(r.control);
              // A request naming another kind of control is a programming error, while a tab for
              // which no page group is found is merely ignored.
              ensure(control.kind.tag == ControlKind::Tag::Tab,
                     "control \"" + control.design_name() + "\" asks to show a page but is not a tab");
              if (const auto group = m.layout->page_group(control.kind.group)) {
                state.show_page(*group, control.kind.number);
              }
            },
            [&](const request::StepPreset& r) {
              if (const Status stepped = state.presets().step_preset(r.forward); !stepped) {
                state.presets().flash_preset(stepped.error());
              }
            },
            [&](const request::SavePreset&) {
              const Result<SaveOutcome> saved = state.presets().save_preset_in_place();
              // Three outcomes: an error is flashed, a save is confirmed by name, and anything
              // else opens the save-as dialog, as for a new preset that has no file yet.
              if (!saved) {
                state.presets().flash_preset(saved.error());
              } else if (*saved == SaveOutcome::Saved) {
                state.presets().flash_preset("Saved " + quoted(state.presets().name));
              } else {
                open_save_as(state);
              }
            },
            [&](const request::SaveAs&) { open_save_as(state); },
            [&](const request::InitPreset&) {
              if (const Status done = state.presets().init_preset(); !done) {
                state.presets().flash_preset(done.error());
              }
            },
            [&](const request::Randomise&) { state.presets().randomise_preset(); },
            [&](const request::MatchLevel& r) { (void)state.match_level(r.slot, r.param, r.target_db); },
        },
        request);
  }

  if (needs_sync || std::exchange(m.force_sync, false)) {
    sync(state);
  }
}

}  // namespace ondrel
