/*
 * Keeps the painted editor in step with EditorState and repaints what changed. tick advances the
 * clock and the recognizer, drains preset import and export events and polls the top panel, then
 * calls sync, which compares the state with values cached in Impl and marks what differs as
 * damaged. render calls sync itself if something is still pending, collects the display state of
 * the controls to be drawn and hands it to the compositor. While a panel is open, the tooltip is
 * hidden and the cursor is the top panel's or an arrow.
 */
#include "ondrel/view.hpp"

#include "ondrel/base/overloaded.hpp"
#include "view_impl.hpp"

namespace ondrel {

namespace {

using view_internal::Cached;
using view_internal::Tooltip;

// Having no default case lets a compiler warn about a tag that is not handled; such a tag would
// get the arrow.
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

}  // namespace

// Builds one widget per control, in the order of layout->controls. A factory set in the state
// takes precedence over the kind's own widget; a Canvas has none of its own, so without a factory
// it ends in invariant_failure.
std::vector<std::unique_ptr<Widget>> EditorView::Impl::make_widgets(EditorState& state) {
  using Tag = ControlKind::Tag;
  SkinCache skins;
  std::vector<std::unique_ptr<Widget>> widgets;
  widgets.reserve(layout->control_count());
  const auto editor_widget = [&](ControlId id, std::unique_ptr<EditorWidget> widget) {
    ensure(widget != nullptr,
           "control \"" + layout->control(id).design_name() + "\" got no widget from its factory");
    // The same widget is held twice: through editor_widgets sync can update it, and through Drawn
    // it joins the list of widgets to paint.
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
        // Only the first bound parameter supplies labels; with none bound, the list stays empty.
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
  // Brings the compositor and the recognizer to the state's pages before the first frame or input.
  sync_pages(state);
}

EditorView::EditorView(EditorView&&) noexcept = default;
EditorView& EditorView::operator=(EditorView&&) noexcept = default;
EditorView::~EditorView() = default;

void EditorView::tick(EditorState& state, double now_ms) {
  Impl& m = *impl_;
  // Only the first tick mixes the clock's bits into the random state, so later ticks leave it
  // alone here.
  if (!m.ticked) {
    m.ticked = true;
    state.presets().random_state ^= std::bit_cast<std::uint64_t>(now_ms);
  }
  // sync works out the flash expiry from this value, so it is set before the work that can lead
  // there.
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
    // top is a handle of its own, and each borrow ends with its statement, so neither is still
    // held when apply_reply runs. The rect passed on is the one from before the poll.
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
  // The tooltip step below searches this list for controls changed in this sync, so it has to
  // start out empty.
  m.changed.clear();

  // The period runs from the last tick's time, because render also calls sync and has no clock of
  // its own. Text equal to the one already shown does not restart it.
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

  // Damages the control that lost a state and the one that gained it: if hover goes from control 3
  // to 5, both are repainted. While known is false there is no earlier control to clear.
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
    // A dragged control comes first; a requested tip counts only while its control is still the
    // hovered one.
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
      // The text is asked for again only when the control or scale is new or the control was
      // changed in this sync. A new tip is then built only if the text differs or the old tip was
      // for another control or scale.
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
  // Read again after the changes, so the recognizer gets the pages the compositor now shows rather
  // than those that were asked for.
  const std::span<const std::uint16_t> shown = m.compositor.shown_pages();
  m.recognizer.set_shown_pages(*m.layout, std::vector<std::uint16_t>(shown.begin(), shown.end()));
}

std::span<const PixelRect> EditorView::render(EditorState& state, PixmapMut target) {
  Impl& m = *impl_;
  // Catches changes made since the last sync, including a call of set_scale, which clears synced.
  if (!m.synced || state.view_events_pending() || state.pages_changed() || state.theme != m.theme ||
      state.presets().flash != m.flash) {
    sync(state);
  }
  m.compositor.prepare();
  const std::span<const std::uint16_t> shown = m.compositor.shown_pages();
  for (const Control& control : m.layout->controls) {
    const ControlId id = control.control_id;
    // Controls that are not drawn keep their older entry in states.
    if (!m.compositor.will_draw(id)) {
      continue;
    }
    ControlState s = state.controller().binding(id).display(state.model());
    // These are the ids cached by sync, not the recognizer's latest, so what is painted matches
    // what was damaged.
    s.hovered = m.hovered.id == id;
    s.pressed = m.pressed.id == id;
    s.focused = m.focused.id == id;
    s.selected = false;
    if (control.kind.tag == ControlKind::Tag::Tab) {
      // A tab is selected when its number is the page its group shows: if shown[0] is 2, tab 2 of
      // the group at index 0 is selected.
      if (const auto group = m.layout->page_group(control.kind.group); group && *group < shown.size()) {
        s.selected = shown[*group] == control.kind.number;
      }
    }
    m.states[id] = s;
  }
  // Drawing code looks colours up through theme::colour, so the state's theme has to be current on
  // this thread while the compositor paints.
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
  // Pressed comes before hovered, so while a control is pressed its cursor stays, even over
  // another control.
  std::optional<ControlId> subject = m.recognizer.pressed();
  if (!subject) {
    subject = m.recognizer.hovered();
  }
  if (!subject) {
    return Cursor::Arrow;
  }
  const CursorShape shape = state.controller().binding(*subject).cursor();
  if (shape != CursorShape::NoPreference) {
    // The cast relies on both enums using the same values for every shape other than NoPreference.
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

// Points into Impl, so the result is valid only until the tooltip is replaced or removed; null
// means none is shown.
const std::string* EditorView::tooltip() const noexcept {
  return impl_->tooltip ? &impl_->tooltip->text : nullptr;
}

// Replaces the tip as a whole, since Tip fixes its layout when built; without a tooltip the top
// layer is cleared.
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

}  // namespace ondrel
