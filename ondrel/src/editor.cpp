/*
 * Keeps the parameter model, the control bindings, the engine link and the preset session in step.
 * Edits land in the model's log, and flush_engine turns them into engine messages, leaving out
 * those that came from the host. The engine and the view each follow the log with a cursor of
 * their own, and compaction takes the view's cursor into account only while a view is open.
 * Methods that change the model therefore end in a flush. Shown pages are kept here too, and are
 * sent to the engine directly rather than through the log.
 */
#include "ondrel/editor.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "ondrel/base/invariant.hpp"

namespace ondrel {

namespace {

std::vector<std::unique_ptr<Binding>> checked_bindings(const Layout& layout,
                                                       std::vector<std::unique_ptr<Binding>> bindings) {
  // This runs while the members are being initialised, so a wrong count stops the program before
  // the constructor looks up a binding by control.
  if (bindings.size() != layout.controls.size()) {
    invariant_failure("one binding per control is required (" + std::to_string(layout.controls.size()) +
                      " controls, " + std::to_string(bindings.size()) + " bindings)");
  }
  return bindings;
}

[[noreturn]] void wiring_failure(const Control& control, const std::string& error) {
  std::string message = "control \"";
  message.append(control.design_name());
  message.append("\" ");
  message.append(error);
  invariant_failure(message);
}

// A page number as the UI state writes it: decimal digits with an optional leading "+".
std::optional<std::uint16_t> parse_page(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    // The value is at most 65535 before each digit, so this step reaches at most 655359 and cannot
    // overflow 32 bits. "+7" gives 7, while "65536" is refused at its last digit.
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > std::numeric_limits<std::uint16_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint16_t>(value);
}

EngineLink& checked_engine(const std::unique_ptr<EngineLink>& engine) {
  // The session is built from this reference, so a null link has to be caught before the
  // dereference.
  ensure(engine != nullptr, "the editor state needs an engine link");
  return *engine;
}

}  // namespace

// Checks the wiring of each control before any of it is used; a mismatch between layout,
// parameters and bindings stops the program with the control's name. The layout is kept by pointer
// and must outlive this object.
EditorState::EditorState(const Layout& layout, std::span<const ParamSpec> params,
                         std::vector<std::unique_ptr<Binding>> bindings, std::unique_ptr<EngineLink> engine)
    : layout_(&layout),
      model_(params),
      controller_(checked_bindings(layout, std::move(bindings))),
      controls_of_param_(params.size()),
      engine_(std::move(engine)),
      live_(layout),
      session_(model_, checked_engine(engine_), *this) {
  for (const Control& control : layout.controls) {
    Binding& binding = controller_.binding(control.control_id);
    for (std::uint32_t param : binding.params()) {
      // Indices are checked before attach sees the parameters, and the next loop relies on this
      // when it indexes controls_of_param_ unchecked.
      if (const Result<const ParamSpec*> spec = spec_of(params, param); !spec) {
        wiring_failure(control, spec.error());
      }
    }
    if (const Status attached = binding.attach(control, params, layout); !attached) {
      wiring_failure(control, attached.error());
    }
  }
  for (const Control& control : layout.controls) {
    for (std::uint32_t param : controller_.binding(control.control_id).params()) {
      controls_of_param_[param].push_back(control.control_id);
    }
  }
  // Group numbers travel as 16 bits, so 65536 groups still fit: the highest index is 65535.
  ensure(layout.page_groups.size() <= std::numeric_limits<std::uint16_t>::max() + std::size_t{1},
         "page groups fit u16");
  shown_pages_.assign(layout.page_groups.size(), 0);
  for (std::size_t g = 0; g < layout.page_groups.size(); ++g) {
    // Sent directly because show_page would see page 0 as already shown and return without a
    // message.
    engine_->send(Message::page_shown(static_cast<std::uint16_t>(g), 0));
  }
  // Starting at the end means that nothing logged during construction is sent to the engine or
  // shown.
  engine_cursor_ = model_.log().end();
  view_cursor_ = model_.log().end();
}

EditorState::EditorState(EditorState&& other) noexcept
    : theme(other.theme),
      pointer(other.pointer),
      now_ms(other.now_ms),
      layout_(other.layout_),
      model_(std::move(other.model_)),
      controller_(std::move(other.controller_)),
      controls_of_param_(std::move(other.controls_of_param_)),
      engine_(std::move(other.engine_)),
      engine_cursor_(other.engine_cursor_),
      view_cursor_(other.view_cursor_),
      view_open_(other.view_open_),
      shown_pages_(std::move(other.shown_pages_)),
      pages_changed_(other.pages_changed_),
      flush_requested_(other.flush_requested_),
      live_(std::move(other.live_)),
      widgets_(std::move(other.widgets_)),
      panels_(std::move(other.panels_)),
      clipboard_(std::move(other.clipboard_)),
      session_(std::move(other.session_)) {
  // The session works on the model, engine and state it was given, which after the move would
  // still be those of the old object. It can be rebound only once the members here hold their new
  // values.
  session_.rebind(model_, *engine_, *this);
}

EditorState& EditorState::operator=(EditorState&& other) noexcept {
  theme = other.theme;
  pointer = other.pointer;
  now_ms = other.now_ms;
  layout_ = other.layout_;
  model_ = std::move(other.model_);
  controller_ = std::move(other.controller_);
  controls_of_param_ = std::move(other.controls_of_param_);
  engine_ = std::move(other.engine_);
  engine_cursor_ = other.engine_cursor_;
  view_cursor_ = other.view_cursor_;
  view_open_ = other.view_open_;
  shown_pages_ = std::move(other.shown_pages_);
  pages_changed_ = other.pages_changed_;
  flush_requested_ = other.flush_requested_;
  live_ = std::move(other.live_);
  widgets_ = std::move(other.widgets_);
  panels_ = std::move(other.panels_);
  clipboard_ = std::move(other.clipboard_);
  session_ = std::move(other.session_);
  // As in the move constructor, this has to come after the model and engine have been taken over.
  session_.rebind(model_, *engine_, *this);
  return *this;
}

std::span<const ControlId> EditorState::controls_of_param(std::uint32_t param) const noexcept {
  // An index from outside must be checked by the caller, since a bad one stops the program.
  ensure(param < controls_of_param_.size(), "parameter index out of range");
  return controls_of_param_[param];
}

void EditorState::handle_host(const HostUpdate& update) {
  Controller::handle_host(model_, update);
  // Edits still waiting in the log go out before a load replaces the values. The flush skips host
  // events, so a load needs the separate call below to reach the engine.
  flush_engine();
  if (std::holds_alternative<host::Load>(update)) {
    engine_->load(model_.values());
    flush_requested_ = true;
  }
}

// Sends what the log has gained, in log order, so that a gesture's begin, values and end arrive as
// they were made. The session is told once per flush, and only if a value went out; gesture marks
// alone do not count. Compaction comes last because the loop is still reading the log's events.
void EditorState::flush_engine() {
  bool value_sent = false;
  for (const LogEvent& event : model_.log().read(engine_cursor_)) {
    // The host already has its own changes; echoing them would fight its automation.
    if (event.source == EditSource::Host) {
      continue;
    }
    switch (event.kind) {
      case LogEvent::Kind::Set:
        engine_->send(Message::param_value(event.param, event.value));
        value_sent = true;
        break;
      case LogEvent::Kind::Begin:
        engine_->send(Message::gesture_begin(event.param));
        break;
      case LogEvent::Kind::End:
        engine_->send(Message::gesture_end(event.param));
        break;
    }
    flush_requested_ = true;
  }
  if (value_sent) {
    session_.note_value_sent();
  }
  compact_log();
}

void EditorState::compact_log() {
  // A closed view does not read, so its old cursor is left out rather than holding events in the
  // log.
  if (view_open_) {
    const std::uint64_t cursors[] = {engine_cursor_, view_cursor_};
    model_.log().compact(cursors);
  } else {
    const std::uint64_t cursors[] = {engine_cursor_};
    model_.log().compact(cursors);
  }
}

std::size_t EditorState::pump() {
  std::size_t arrived = 0;
  engine_->poll_host([&](std::size_t index, float value) {
    // Counts each report, including those skipped for a bad index, so the result can exceed the
    // number of values applied.
    ++arrived;
    // The link only reports indices of the table it was built for; anything else is skipped
    // rather than trusted.
    if (index < model_.size()) {
      Controller::handle_host(model_, host::Value{static_cast<std::uint32_t>(index), value});
    }
  });
  flush_engine();
  return arrived;
}

bool EditorState::undo() {
  // Whatever the step logs goes out in the flush below, the same way as an ordinary edit.
  const bool done = model_.undo();
  flush_engine();
  return done;
}

bool EditorState::redo() {
  const bool done = model_.redo();
  flush_engine();
  return done;
}

// The binding's own text wins, then a preset control shows the session's comment. Other controls
// fall back to the name and value of their first parameter, and those without parameters yield
// nothing.
std::optional<std::string> EditorState::describe(ControlId id) const {
  const Binding& binding = controller_.binding(id);
  if (std::optional<std::string> own = binding.describe(model_)) {
    return own;
  }
  if (layout_->control(id).kind.tag == ControlKind::Tag::Preset) {
    return session_.comment;
  }
  const std::span<const std::uint32_t> params = binding.params();
  if (params.empty()) {
    return std::nullopt;
  }
  const ParamSpec& spec = model_.spec(params.front());
  std::string text(spec.name());
  text.append("  ");
  text.append(spec.format(model_.value(params.front())));
  return text;
}

// A bad group or page counts as a programming error and stops the program, so values read from
// outside must be checked first. Showing the current page again sends nothing and leaves
// pages_changed_ alone.
void EditorState::show_page(std::uint16_t group, std::uint16_t page) {
  ensure(group < layout_->page_groups.size(), "page group out of range");
  const PageGroup& g = layout_->page_groups[group];
  if (page >= g.pages.size()) {
    std::string message = "page group ";
    message.append(g.name);
    message.append(" has no page ");
    message.append(std::to_string(page));
    invariant_failure(message);
  }
  if (shown_pages_[group] == page) {
    return;
  }
  shown_pages_[group] = page;
  pages_changed_ = true;
  engine_->send(Message::page_shown(group, page));
}

// Sets the parameter to the gain that would bring the louder of the slot's two peaks to the
// target. For -6 dB the target amplitude is about 0.501, so a peak of 0.25 gives a gain of about
// 2. Peaks up to 0.001 are refused, as dividing by them would give a huge gain or infinity.
bool EditorState::match_level(std::uint8_t slot, std::uint32_t param, float target_db) {
  if (slot > 3 || param >= model_.size()) {
    return false;
  }
  const auto [a, b] = live_.engine_peaks()[slot];
  // A NaN in either amplitude makes the level unknown.
  if (std::isnan(a) || std::isnan(b) || std::max(a, b) <= 0.001f) {
    return false;
  }
  const float m = std::max(a, b);
  Edit edit(model_, EditSource::Editor);
  // Begin and end wrap the value, so the engine receives it as one complete gesture.
  edit.begin(param);
  edit.set(param, std::pow(10.0f, target_db / 20.0f) / m);
  edit.end(param);
  flush_engine();
  return true;
}

std::vector<std::pair<std::string, std::string>> EditorState::ui_state() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (std::size_t g = 0; g < layout_->page_groups.size(); ++g) {
    // A group named "Mod" on page 2 is written as "page.Mod" with the value "2", the form
    // restore_ui_state reads back.
    std::string key = "page.";
    key.append(layout_->page_groups[g].name);
    pairs.emplace_back(std::move(key), std::to_string(shown_pages_[g]));
  }
  session_.append_ui_state(pairs);
  return pairs;
}

void EditorState::restore_ui_state(std::span<const std::pair<std::string, std::string>> pairs) {
  session_.clear_for_restore();
  constexpr std::string_view PAGE_PREFIX = "page.";
  for (const auto& [key, value] : pairs) {
    // The session gets the first look at each pair, and only those it declines are tried as pages.
    if (session_.restore_ui_pair(key, value)) {
      continue;
    }
    if (std::string_view(key).starts_with(PAGE_PREFIX)) {
      const std::optional<std::uint16_t> group =
          layout_->page_group(std::string_view(key).substr(PAGE_PREFIX.size()));
      const std::optional<std::uint16_t> page = parse_page(value);
      // Saved text may not match this layout. Unknown groups, unreadable numbers and pages past
      // the end are skipped here because show_page would stop the program.
      if (group && page && *page < layout_->page_groups[*group].pages.size()) {
        show_page(*group, *page);
      }
    }
  }
}

void EditorState::open_view() noexcept {
  // The cursor may be stale, since compaction ignored it while the view was closed, so it restarts
  // at the end and the view gets later events only.
  view_cursor_ = model_.log().end();
  view_open_ = true;
}

void EditorState::close_view() noexcept {
  // Cleared first so that the compaction below no longer counts the view's cursor.
  view_open_ = false;
  compact_log();
}

std::span<const LogEvent> EditorState::read_view_events() noexcept {
  // The span does not own its events, so finish with it before a flush or anything else that
  // compacts the log.
  const std::span<const LogEvent> events = model_.log().read(view_cursor_);
  return events;
}

void EditorState::update_live(double now_ms) { live_.update(engine_->telemetry(), now_ms); }

void EditorState::set_widget(ControlId control, WidgetFactory factory) {
  // Removing the old entry keeps one factory per control, with the latest winning. It also ends
  // the life of a pointer that widget_factory returned for that control.
  std::erase_if(widgets_, [&](const auto& entry) { return entry.first == control; });
  widgets_.emplace_back(control, std::move(factory));
}

const WidgetFactory* EditorState::widget_factory(ControlId control) const noexcept {
  for (const auto& [id, factory] : widgets_) {
    if (id == control) {
      return &factory;
    }
  }
  return nullptr;
}

void EditorState::set_panel(ControlId control, PanelFactory factory) {
  std::erase_if(panels_, [&](const auto& entry) { return entry.first == control; });
  panels_.emplace_back(control, std::move(factory));
}

Status with_editor_state(const SharedEditorState& state, FunctionRef<void(EditorState&)> operation) {
  // The borrow lasts until the operation returns. If the state is already borrowed, the operation
  // is not run and the caller gets the busy error instead of a wait.
  const SharedEditorState::Borrow borrowed = state.try_borrow();
  if (!borrowed) {
    return error(std::string(EDITOR_STATE_BUSY));
  }
  operation(*borrowed);
  return success();
}

}  // namespace ondrel
