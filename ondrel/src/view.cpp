#include "ondrel/view.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/base/invariant.hpp"
#include "ondrel/core/compositor.hpp"
#include "ondrel/core/gesture.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/dropdown.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/live.hpp"
#include "ondrel/preset_field.hpp"
#include "ondrel/text/text.hpp"
#include "ondrel/theme.hpp"
#include "ondrel/tooltip.hpp"
#include "ondrel/widget.hpp"

namespace ondrel {

namespace {

template <typename... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// clang 14 (the fuzz build) has no aggregate deduction for class templates.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

using SharedEditorWidget = Shared<std::unique_ptr<EditorWidget>>;

// A control the view last drew as hovered, pressed or focused. Unknown at first, so the first
// sync compares and draws whatever the recognizer reports.
struct Cached {
  bool known = false;
  std::optional<ControlId> id;
};

struct Tooltip {
  std::string text;
  ControlId control = 0;
  float scale = 1.0f;  // the display scale it was laid out at
};

Cursor default_cursor(ControlKind::Tag kind) {
  using Tag = ControlKind::Tag;
  switch (kind) {
    case Tag::Knob:
    case Tag::Fader:
    case Tag::Selector:
      return Cursor::ResizeUpDown;
    case Tag::Toggle:
    case Tag::Button:
    case Tag::Dropdown:
    case Tag::Preset:
    case Tag::Action:
    case Tag::Radio:
    case Tag::Tab:
      return Cursor::Hand;
    case Tag::Scope:
    case Tag::Meter:
    case Tag::Canvas:
      break;
  }
  return Cursor::Arrow;
}

std::string quoted(const std::optional<std::string>& name) {
  return "\u201c" + name.value_or(std::string{}) + "\u201d";
}

}  // namespace

struct EditorView::Impl {
  Impl(EditorState& state, std::unique_ptr<RasterSource> faceplate_source)
      : layout(opened(state)),
        font(shared_font()),
        compositor(Compositor::with_widgets(*layout, make_widgets(state))),
        states(layout->control_count()),
        faceplate(std::move(faceplate_source)),
        theme(state.theme) {}

  static const Layout* opened(EditorState& state) {
    state.open_view();
    return &state.layout();
  }

  std::vector<std::unique_ptr<Widget>> make_widgets(EditorState& state);

  void damage(const Rect& rect) { compositor.damage(rect.to_physical(compositor.scale())); }
  void damage_control(ControlId id) {
    compositor.damage_control(id);
    changed.push_back(id);
  }
  void remove_tooltip() {
    tooltip.reset();
    compositor.set_top(nullptr);
  }
  std::unique_ptr<Overlay> overlay_of(const SharedPanel& panel) const {
    // Only a fully opaque background hides what lies under the panel.
    return std::make_unique<PanelOverlay>(panel, theme[theme::BACKGROUND].a == 255);
  }

  const Layout* layout;
  GestureRecognizer recognizer;
  ControlEvents pending;
  ControlEvents dispatching;  // kept between dispatches for its capacity
  SharedFont font;
  std::vector<std::pair<ControlId, SharedEditorWidget>> editor_widgets;
  Compositor compositor;
  std::vector<ControlState> states;
  std::vector<SharedPanel> panels;
  std::optional<Tooltip> tooltip;
  std::optional<ControlId> tip_request;
  std::optional<ControlId> dragged;
  Cached hovered;
  Cached pressed;
  Cached focused;
  std::optional<std::string> flash;
  double flash_expiry_ms = 0.0;
  std::unique_ptr<RasterSource> faceplate;
  Theme theme;
  // The editor clock as last seen, from raw events and ticks alike, so a flash raised during a
  // tick expires 1.5 s after that tick rather than after the last pointer movement.
  double now_ms = 0.0;
  bool force_sync = false;
  bool synced = false;
  bool ticked = false;
  std::vector<ControlId> changed;  // controls repainted during the current sync
  PanelBuilders builders;
};

std::vector<std::unique_ptr<Widget>> EditorView::Impl::make_widgets(EditorState& state) {
  using Tag = ControlKind::Tag;
  SkinCache skins;
  std::vector<std::unique_ptr<Widget>> widgets;
  widgets.reserve(layout->control_count());
  const auto editor_widget = [&](ControlId id, std::unique_ptr<EditorWidget> widget) {
    ensure(widget != nullptr,
           "control \"" + layout->control(id).design_name() + "\" got no widget from its factory");
    SharedEditorWidget shared = SharedEditorWidget::make(std::move(widget));
    editor_widgets.emplace_back(id, shared);
    widgets.push_back(std::make_unique<Drawn>(std::move(shared)));
  };
  for (const Control& control : layout->controls) {
    const ControlId id = control.control_id;
    if (const WidgetFactory* factory = state.widget_factory(id); factory != nullptr && *factory) {
      editor_widget(id, (*factory)(state));
      continue;
    }
    switch (control.kind.tag) {
      case Tag::Dropdown: {
        std::vector<std::string_view> labels;
        if (const auto params = state.controller().binding(id).params(); !params.empty()) {
          const auto of_param = state.model().spec(params.front()).labels();
          labels.assign(of_param.begin(), of_param.end());
        }
        widgets.push_back(std::make_unique<DropDownField>(std::move(labels), font));
        break;
      }
      case Tag::Scope:
        editor_widget(id, std::make_unique<LiveScope>(state.live().scope_style));
        break;
      case Tag::Meter:
        editor_widget(id, std::make_unique<LiveMeter>(id, state.live().meter_style));
        break;
      case Tag::Preset:
        editor_widget(id, std::make_unique<PresetField>(font));
        break;
      case Tag::Canvas:
        invariant_failure("control \"" + control.design_name() +
                          "\" has nothing to paint it: give it a widget with EditorState::set_widget");
      default:
        widgets.push_back(widget_for(control, skins));
        break;
    }
  }
  return widgets;
}

EditorView::EditorView(EditorState& state, std::unique_ptr<RasterSource> faceplate)
    : impl_(std::make_unique<Impl>(state, std::move(faceplate))) {
  sync_pages(state);
}

EditorView::EditorView(EditorView&&) noexcept = default;
EditorView& EditorView::operator=(EditorView&&) noexcept = default;
EditorView::~EditorView() = default;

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
    const SharedPanel top = m.panels.back();
    const Rect rect = (*borrow_panel(top))->rect();
    const auto to_panel = [&] {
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
                       close_top();
                     }
                   },
                   [&](const raw::Release&) { to_panel(); },
                   [&](const raw::Move&) { to_panel(); },
                   [&](const raw::Wheel& e) {
                     if (rect.contains(e.position.x, e.position.y)) {
                       to_panel();
                     }
                   },
                   [&](const raw::Key& e) {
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
    m.tip_request.reset();
    m.force_sync = true;
  }
  m.recognizer.handle(*m.layout, event, m.pending);
  dispatch(state);
}

void EditorView::dispatch(EditorState& state) {
  Impl& m = *impl_;
  ControlEvents events;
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
    needs_sync = needs_sync || !std::holds_alternative<event::HoverMove>(event);
    state.controller().handle_control(state.model(), id, event);
    state.flush_engine();
  }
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

void EditorView::tick(EditorState& state, double now_ms) {
  Impl& m = *impl_;
  if (!m.ticked) {
    m.ticked = true;
    state.presets().random_state ^= std::bit_cast<std::uint64_t>(now_ms);
  }
  m.now_ms = now_ms;
  // Editor widgets read the clock from the state (the display dims when frames stop coming,
  // with or without input).
  state.now_ms = now_ms;
  m.recognizer.tick(m.pending, now_ms);
  dispatch(state);

  if (const std::shared_ptr<PresetIo> io = state.presets().preset_io) {
    while (std::optional<IoEvent> event = io->take_event()) {
      std::visit(Overloaded{
                     [&](io_event::Exported& e) {
                       state.presets().flash_preset("Exported \u201c" + e.file_name + "\u201d");
                     },
                     [&](io_event::Message& e) { state.presets().flash_preset(std::move(e.text)); },
                     [&](io_event::Imported& e) { state.presets().import_and_flash(e.text); },
                 },
                 *event);
    }
  }

  if (!m.panels.empty()) {
    const SharedPanel top = m.panels.back();
    const Rect rect = (*borrow_panel(top))->rect();
    Reply reply = (*borrow_panel(top))->poll(state, now_ms);
    apply_reply(top, rect, std::move(reply));
  }

  if (m.flash && now_ms >= m.flash_expiry_ms) {
    state.presets().flash.reset();
    m.flash.reset();
  }

  state.pump();
  state.update_live(now_ms);
  sync(state);
}

void EditorView::sync(EditorState& state) {
  Impl& m = *impl_;
  m.changed.clear();

  if (state.presets().flash != m.flash) {
    m.flash = state.presets().flash;
    m.flash_expiry_ms = m.now_ms + FLASH_MS;
  }

  if (state.theme != m.theme) {
    m.theme = state.theme;
    show_panels();
    m.compositor.damage_all();
  }

  for (const LogEvent& event : state.read_view_events()) {
    for (const ControlId id : state.controls_of_param(event.param)) {
      m.damage_control(id);
    }
  }

  if (state.pages_changed()) {
    state.clear_pages_changed();
    sync_pages(state);
  }

  const auto follow = [&](Cached& cached, std::optional<ControlId> current) {
    if (cached.known && cached.id == current) {
      return;
    }
    if (cached.known && cached.id) {
      m.damage_control(*cached.id);
    }
    if (current) {
      m.damage_control(*current);
    }
    cached = Cached{true, current};
  };
  follow(m.hovered, m.recognizer.hovered());
  follow(m.pressed, m.recognizer.pressed());
  follow(m.focused, m.recognizer.focused());

  for (const auto& [id, widget] : m.editor_widgets) {
    auto borrowed = widget.try_borrow();
    ensure(static_cast<bool>(borrowed), "an editor widget is borrowed twice");
    if ((*borrowed)->update(state)) {
      m.damage_control(id);
    }
  }

  for (const SharedPanel& panel : m.panels) {
    auto borrowed = borrow_panel(panel);
    PanelUpdate update = (*borrowed)->update(state, m.compositor.scale());
    switch (update.kind) {
      case PanelUpdate::Kind::Nothing:
        break;
      case PanelUpdate::Kind::Rects:
        for (const Rect& rect : update.rects) {
          m.damage(rect);
        }
        break;
      case PanelUpdate::Kind::All:
        m.damage((*borrowed)->rect());
        break;
    }
  }

  if (!m.panels.empty()) {
    m.remove_tooltip();
  } else {
    std::optional<ControlId> subject = m.dragged;
    if (!subject && m.tip_request && m.tip_request == m.recognizer.hovered()) {
      subject = m.tip_request;
    }
    const float scale = m.compositor.scale();
    if (!subject) {
      m.remove_tooltip();
    } else {
      // The text follows the value: a control repainted during this sync may describe itself
      // differently now.
      const bool subject_changed = std::find(m.changed.begin(), m.changed.end(), *subject) != m.changed.end();
      const bool current = m.tooltip && m.tooltip->control == *subject && m.tooltip->scale == scale;
      if (!current || subject_changed) {
        std::optional<std::string> text = state.describe(*subject);
        if (!text) {
          m.remove_tooltip();
        } else if (!current || m.tooltip->text != *text) {
          m.tooltip = Tooltip{std::move(*text), *subject, scale};
          show_tip();
        }
      }
    }
  }

  m.synced = true;
}

void EditorView::sync_pages(EditorState& state) {
  Impl& m = *impl_;
  const std::span<const std::uint16_t> wanted = state.shown_pages();
  for (std::size_t g = 0; g < wanted.size() && g < m.compositor.shown_pages().size(); ++g) {
    if (wanted[g] == m.compositor.shown_pages()[g]) {
      continue;
    }
    const auto group = static_cast<std::uint16_t>(g);
    m.compositor.show_page(group, wanted[g]);
    for (const Control* tab : m.layout->tabs(group)) {
      m.damage_control(tab->control_id);
    }
  }
  const std::span<const std::uint16_t> shown = m.compositor.shown_pages();
  m.recognizer.set_shown_pages(*m.layout, std::vector<std::uint16_t>(shown.begin(), shown.end()));
}

std::span<const PixelRect> EditorView::render(EditorState& state, PixmapMut target) {
  Impl& m = *impl_;
  if (!m.synced || state.view_events_pending() || state.pages_changed() || state.theme != m.theme ||
      state.presets().flash != m.flash) {
    sync(state);
  }
  m.compositor.prepare();
  const std::span<const std::uint16_t> shown = m.compositor.shown_pages();
  for (const Control& control : m.layout->controls) {
    const ControlId id = control.control_id;
    if (!m.compositor.will_draw(id)) {
      continue;
    }
    ControlState s = state.controller().binding(id).display(state.model());
    s.hovered = m.hovered.id == id;
    s.pressed = m.pressed.id == id;
    s.focused = m.focused.id == id;
    s.selected = false;
    if (control.kind.tag == ControlKind::Tag::Tab) {
      if (const auto group = m.layout->page_group(control.kind.group); group && *group < shown.size()) {
        s.selected = shown[*group] == control.kind.number;
      }
    }
    m.states[id] = s;
  }
  return theme::with(state.theme, [&] { return m.compositor.render(target, *m.faceplate, m.states); });
}

Cursor EditorView::cursor(EditorState& state) const {
  const Impl& m = *impl_;
  if (!m.panels.empty()) {
    const auto top = borrow_panel(m.panels.back());
    if (state.pointer && (*top)->rect().contains(state.pointer->x, state.pointer->y)) {
      return (*top)->cursor(*state.pointer);
    }
    return Cursor::Arrow;
  }
  std::optional<ControlId> subject = m.recognizer.pressed();
  if (!subject) {
    subject = m.recognizer.hovered();
  }
  if (!subject) {
    return Cursor::Arrow;
  }
  const CursorShape shape = state.controller().binding(*subject).cursor();
  if (shape != CursorShape::NoPreference) {
    return static_cast<Cursor>(shape);
  }
  return default_cursor(m.layout->control(*subject).kind.tag);
}

void EditorView::set_scale(float scale) {
  Impl& m = *impl_;
  m.synced = false;
  m.compositor.set_scale(scale);
  m.remove_tooltip();
  // A rest that asked for a tooltip was a rest on the old frame; the window changed size
  // under the pointer, so the tooltip comes back only after a new rest (a drag's tooltip
  // returns at the next sync, laid out for the new scale).
  m.tip_request.reset();
}

void EditorView::damage_all() { impl_->compositor.damage_all(); }

float EditorView::scale() const noexcept { return impl_->compositor.scale(); }

std::pair<std::uint32_t, std::uint32_t> EditorView::frame_size() const noexcept {
  return impl_->compositor.frame_size();
}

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

void EditorView::close(EditorState& state) {
  cancel(state);
  state.close_view();
}

void EditorView::open_panel(EditorState& state, std::unique_ptr<Panel> panel) {
  Impl& m = *impl_;
  if (m.panels.empty()) {
    m.recognizer.cancel(m.pending);
    m.recognizer.handle(*m.layout, RawEvent{raw::Leave{}, m.now_ms}, m.pending);
    dispatch(state);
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
  m.compositor.push_overlay(m.overlay_of(shared));
  m.panels.push_back(std::move(shared));
  m.tooltip.reset();
}

void EditorView::show_panels() {
  Impl& m = *impl_;
  std::vector<std::unique_ptr<Overlay>> overlays;
  overlays.reserve(m.panels.size());
  for (const SharedPanel& panel : m.panels) {
    overlays.push_back(m.overlay_of(panel));
  }
  m.compositor.set_overlays(std::move(overlays));
}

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
                   m.damage((*borrow_panel(panel))->rect());
                   push_panel(std::move(p.panel));
                   show_tip();
                 },
                 [&](reply::Replace& r) {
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

const std::string* EditorView::tooltip() const noexcept {
  return impl_->tooltip ? &impl_->tooltip->text : nullptr;
}

void EditorView::show_tip() {
  Impl& m = *impl_;
  if (!m.tooltip) {
    m.compositor.set_top(nullptr);
    return;
  }
  const Control& control = m.layout->control(m.tooltip->control);
  m.compositor.set_top(
      std::make_unique<Tip>(m.tooltip->text, control.rect, m.layout->size, m.font, m.compositor.scale()));
}

const std::string* EditorView::flash() const noexcept { return impl_->flash ? &*impl_->flash : nullptr; }

double EditorView::flash_expiry_ms() const noexcept { return impl_->flash_expiry_ms; }

PanelBuilders& EditorView::panel_builders() noexcept { return impl_->builders; }

}  // namespace ondrel
