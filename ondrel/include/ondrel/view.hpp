#pragma once
// The editor view: the window-side half of the editor, alive while an editor window is open.
// It feeds raw input to the gesture recognizer, routes control events to the bindings and runs
// the requests they raise, keeps the stack of modal panels (drawn as overlays), shows tooltips
// and flash messages, tracks what must be repainted and renders through its compositor.
//
// Main thread only. Every entry point takes the editor state the caller has borrowed; the view
// keeps no reference to it between calls.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ondrel/core/assets.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/input.hpp"
#include "ondrel/core/raster.hpp"

namespace ondrel {

class EditorState;
class Panel;

// Cursor codes of `EditorView::cursor`.
enum class Cursor : std::uint8_t { Arrow = 0, Hand = 1, ClosedHand = 2, ResizeUpDown = 3, ResizeLeftRight = 4, Text = 5 };

class EditorView {
 public:
  EditorView(EditorState& state, std::unique_ptr<RasterSource> faceplate);
  EditorView(EditorView&&) noexcept;
  EditorView& operator=(EditorView&&) noexcept;
  ~EditorView();

  // One raw input event (logical coordinates, editor clock).
  void handle(EditorState& state, const RawEvent& event);
  // One timer tick at `now_ms` on the editor clock.
  void tick(EditorState& state, double now_ms);
  // Repaints what changed into `target` (exactly frame_size()); the rects painted.
  std::span<const PixelRect> render(EditorState& state, PixmapMut target);
  Cursor cursor(EditorState& state) const;
  void set_scale(float scale);
  std::pair<std::uint32_t, std::uint32_t> frame_size() const noexcept;
  // Whether the top panel takes typed text.
  bool takes_text() const;
  // Ends any gesture (the window calls it when it closes).
  void cancel(EditorState& state);

  // The panel stack.
  void open_panel(EditorState& state, std::unique_ptr<Panel> panel);
  void push_panel(std::unique_ptr<Panel> panel);
  void show_panels();
  void open_save_as(EditorState& state);
  std::size_t panel_count() const noexcept;
  // Whether a tooltip is shown, and its text.
  const std::string* tooltip() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondrel
