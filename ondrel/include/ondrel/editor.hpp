#pragma once
// The editor state: everything the editor knows that is not pixels. It owns the parameter
// model with its undo history, one binding per control, the engine link, the telemetry digest,
// the shown page of every page group, the panel theme, the preset session and the product's
// widget and panel factories. It lives as long as the plug-in instance and outlives every
// editor window; the editor view borrows it for each event, tick and frame.
//
// Main thread only. The instance keeps it in a single-thread shared cell (`SharedEditorState`):
// every user borrows it for one operation, and a user that finds it borrowed reports
// EDITOR_STATE_BUSY or skips its work instead of re-entering.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ondrel/base/function_ref.hpp"
#include "ondrel/base/result.hpp"
#include "ondrel/base/shared.hpp"
#include "ondrel/bridge/link.hpp"
#include "ondrel/core/color.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/input.hpp"
#include "ondrel/core/layout.hpp"
#include "ondrel/core/telemetry.hpp"
#include "ondrel/model/binding.hpp"
#include "ondrel/model/controller.hpp"
#include "ondrel/model/model.hpp"
#include "ondrel/model/param.hpp"
#include "ondrel/model/preset.hpp"
#include "ondrel/preset_session.hpp"
#include "ondrel/theme.hpp"

namespace ondrel {

class EditorState;
class EditorWidget;  // a product widget drawn by the editor view
class Panel;         // a modal panel over the faceplate
class Clipboard;     // the system clipboard service

// Makes the editor widget of one control when an editor view opens.
using WidgetFactory = std::function<std::unique_ptr<EditorWidget>(EditorState&)>;
// Makes the panel a control's binding asked to open.
using PanelFactory = std::function<std::unique_ptr<Panel>(EditorState&)>;

// The text a host-side user reports when it finds the editor state borrowed.
inline constexpr std::string_view EDITOR_STATE_BUSY = "editor state is busy";

class EditorState final : private EngineForwarding {
 public:
  // Validates the product's wiring and stops with a fixed message when it is inconsistent:
  // one binding per control, in control order, each suiting its control and naming parameters
  // of the table. Tells the engine that page 0 of every page group is shown. `layout` and
  // `params` are static tables.
  EditorState(const Layout& layout, std::span<const ParamSpec> params,
              std::vector<std::unique_ptr<Binding>> bindings, std::unique_ptr<EngineLink> engine);
  // Moves keep the session working on the moved model and engine link.
  EditorState(EditorState&& other) noexcept;
  EditorState& operator=(EditorState&& other) noexcept;
  ~EditorState() = default;

  const Layout& layout() const noexcept { return *layout_; }
  Model& model() noexcept { return model_; }
  const Model& model() const noexcept { return model_; }
  Controller& controller() noexcept { return controller_; }
  const Controller& controller() const noexcept { return controller_; }
  EngineLink& engine() noexcept { return *engine_; }

  // The controls whose binding uses parameter `param` (to redraw them when it changes).
  std::span<const ControlId> controls_of_param(std::uint32_t param) const noexcept;

  // Applies a host change to the model and forwards pending edits. A whole-state load also
  // hands every current value to the engine and requests a host flush.
  void handle_host(const HostUpdate& update);
  // Sends the model's new edits (not the host's own changes) to the engine; sets the modified
  // flag at the first value change after a load.
  void flush_engine() override;
  // Applies the host's parameter changes that arrived through the link; returns their count.
  std::size_t pump();
  // Model undo and redo, then forwarding; false when nothing happened.
  bool undo();
  bool redo();

  // The tooltip text of a control: the binding's own, the preset comment for a Preset
  // control, or "{first parameter's name}  {its formatted value}".
  std::optional<std::string> describe(ControlId id) const;

  std::span<const std::uint16_t> shown_pages() const noexcept { return shown_pages_; }
  // Shows page `page` of group `group`; both must exist (a programming error otherwise).
  void show_page(std::uint16_t group, std::uint16_t page);
  // Set when a shown page changed; the view clears it.
  bool pages_changed() const noexcept { return pages_changed_; }
  void clear_pages_changed() noexcept { pages_changed_ = false; }

  // Sets `param` so that the engine meter pair `slot` (0-3) would read `target_db`, as one
  // undoable edit; false when the slot, the parameter or the current level does not allow it.
  bool match_level(std::uint8_t slot, std::uint32_t param, float target_db);

  // Set whenever something went to the engine; the plug-in shell takes it after each pump and
  // asks the host for a parameter flush.
  bool flush_requested() const noexcept { return flush_requested_; }
  bool take_flush_requested() noexcept { return std::exchange(flush_requested_, false); }
  void request_flush() noexcept override { flush_requested_ = true; }

  // The UI-state pairs the host keeps in its project, and their restoration. Unknown keys and
  // malformed page numbers are ignored.
  std::vector<std::pair<std::string, std::string>> ui_state() const;
  void restore_ui_state(std::span<const std::pair<std::string, std::string>> pairs);

  // The view's cursor into the model's event log: an opening view starts at the end and
  // reads the changes since its last read. While no view is open the log is compacted by the
  // engine cursor alone, so it cannot grow without a reader.
  void open_view() noexcept;
  void close_view() noexcept;
  std::span<const LogEvent> read_view_events() noexcept;
  // Whether the model changed since the view's last read.
  bool view_events_pending() const noexcept { return model_.log().end() > view_cursor_; }

  // The once-per-tick telemetry digest update.
  void update_live(double now_ms);
  Live& live() noexcept { return live_; }
  const Live& live() const noexcept { return live_; }

  // Registers the product widget of a control, replacing an earlier one.
  void set_widget(ControlId control, WidgetFactory factory);
  const std::vector<std::pair<ControlId, WidgetFactory>>& widget_factories() const noexcept { return widgets_; }
  const WidgetFactory* widget_factory(ControlId control) const noexcept;
  void set_panel(ControlId control, PanelFactory factory);
  const std::vector<std::pair<ControlId, PanelFactory>>& panel_factories() const noexcept { return panels_; }

  void set_clipboard(std::shared_ptr<Clipboard> clipboard) { clipboard_ = std::move(clipboard); }
  const std::shared_ptr<Clipboard>& clipboard() const noexcept { return clipboard_; }

  // The preset session, working on this state's model and engine link.
  PresetSession& presets() noexcept { return session_; }
  const PresetSession& presets() const noexcept { return session_; }

  Theme theme = DEFAULT_THEME;
  std::optional<Point> pointer;  // last pointer position (logical), written by the view
  double now_ms = 0.0;           // editor clock: the last raw event or timer tick, written by the view

 private:
  void compact_log();

  const Layout* layout_;
  Model model_;
  Controller controller_;
  std::vector<std::vector<ControlId>> controls_of_param_;
  std::unique_ptr<EngineLink> engine_;
  std::uint64_t engine_cursor_ = 0;
  std::uint64_t view_cursor_ = 0;
  bool view_open_ = false;
  std::vector<std::uint16_t> shown_pages_;
  bool pages_changed_ = false;
  bool flush_requested_ = false;
  Live live_;
  std::vector<std::pair<ControlId, WidgetFactory>> widgets_;
  std::vector<std::pair<ControlId, PanelFactory>> panels_;
  std::shared_ptr<Clipboard> clipboard_;
  PresetSession session_;
};

using SharedEditorState = Shared<EditorState>;

// Runs `operation` on the borrowed state; EDITOR_STATE_BUSY when someone already borrows it.
Status with_editor_state(const SharedEditorState& state, FunctionRef<void(EditorState&)> operation);

}  // namespace ondrel
