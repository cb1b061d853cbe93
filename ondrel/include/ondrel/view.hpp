#pragma once
// The editor view: the window-side half of the editor, alive while an editor window is open.
// It feeds raw input to the gesture recognizer, routes control events to the bindings and runs
// the requests they raise, keeps the stack of modal panels (drawn as overlays), shows tooltips
// and flash messages, tracks what must be repainted and renders through its compositor.
//
// Main thread only. Every entry point takes the editor state the caller has borrowed; the view
// keeps no reference to it between calls. Nothing the audio side sends (telemetry frames of any
// length or content, telemetry that stops) can make it fail; only an inconsistent product
// wiring stops it, when it is built.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "ondrel/core/assets.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/input.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/cursor.hpp"
#include "ondrel/panel.hpp"

namespace ondrel {

class EditorState;

// How long a flash message stays, from the moment its text first appears.
inline constexpr double FLASH_MS = 1500.0;

// The panels that control requests open. Each builder may decline (return null); an empty
// builder declines everything, so a request whose panel is not available does nothing.
struct PanelBuilders {
  // The drop-down menu of a Dropdown control for its parameter, laid out at the display scale.
  std::function<std::unique_ptr<Panel>(EditorState&, ControlId, std::uint32_t param, float scale)> dropdown_menu;
  // The preset browser, laid out at the display scale.
  std::function<std::unique_ptr<Panel>(EditorState&, float scale)> preset_browser;
  // The save-as dialog in `rect` (centred on the faceplate).
  std::function<std::unique_ptr<Panel>(EditorState&, const Rect& rect)> save_as;
};

class EditorView {
 public:
  // Builds one widget per control: the product's editor widget where the state has a factory,
  // a drop-down field for Dropdown controls, the preset field for Preset controls, live meters
  // and scopes, the skin or vector widget otherwise. A Canvas control without a factory stops
  // with "control \"{}\" has nothing to paint it: give it a widget with
  // EditorState::set_widget". Starts in step with the model.
  EditorView(EditorState& state, std::unique_ptr<RasterSource> faceplate);
  EditorView(EditorView&&) noexcept;
  EditorView& operator=(EditorView&&) noexcept;
  ~EditorView();

  // One raw input event (logical coordinates, editor clock).
  void handle(EditorState& state, const RawEvent& event);
  // One timer tick at `now_ms` on the editor clock: tooltip timing, panel poll, flash expiry,
  // host changes, telemetry.
  void tick(EditorState& state, double now_ms);
  // Repaints what changed into `target` (exactly frame_size()); the rects painted, valid until
  // the next call. Empty when nothing changed.
  std::span<const PixelRect> render(EditorState& state, PixmapMut target);
  Cursor cursor(EditorState& state) const;
  // Resizes the frame (all of it is repainted next) and drops the tooltip laid out for the old
  // scale.
  void set_scale(float scale);
  float scale() const noexcept;
  // Repaints the whole frame at the next render (a window whose surface was lost).
  void damage_all();
  std::pair<std::uint32_t, std::uint32_t> frame_size() const noexcept;
  // Whether the top panel takes typed text.
  bool takes_text() const;
  // Ends any gesture (a drag in progress ends with DragEnd).
  void cancel(EditorState& state);
  // What the window calls when it closes: cancel, and stop keeping model changes for this view.
  void close(EditorState& state);

  // The steps of handle and tick, for callers that drive the view in finer steps.
  // Routes the recognizer's pending control events to the bindings and runs their requests.
  void dispatch(EditorState& state);
  // Brings damage, tooltip, flash copy, theme and panels in line with the state.
  void sync(EditorState& state);
  // Shows the state's pages in the compositor and the recognizer.
  void sync_pages(EditorState& state);

  // The panel stack.
  // Ends the gesture and hover when it is the first panel, then pushes it.
  void open_panel(EditorState& state, std::unique_ptr<Panel> panel);
  void push_panel(std::unique_ptr<Panel> panel);
  // Rebuilds the compositor's overlays from the stack.
  void show_panels();
  // Carries out `reply` of `panel`, whose rect was `before` when the call began.
  void apply_reply(const SharedPanel& panel, const Rect& before, Reply reply);
  // The save-as dialog, centred on the faceplate, when a builder makes one.
  void open_save_as(EditorState& state);
  std::size_t panel_count() const noexcept;
  // The top panel; empty when none is open.
  SharedPanel top_panel() const;

  // Whether a tooltip is shown, and its text.
  const std::string* tooltip() const noexcept;
  // Makes the tooltip overlay for the current tooltip (removes it when there is none).
  void show_tip();
  // The flash message shown, if any, and when it expires (editor clock).
  const std::string* flash() const noexcept;
  double flash_expiry_ms() const noexcept;

  PanelBuilders& panel_builders() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondrel
