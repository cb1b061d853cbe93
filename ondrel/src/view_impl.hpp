#pragma once
// The editor view's state, shared by its sources: view.cpp (widgets, ticks, sync, rendering),
// view_input.cpp (raw events into control events and actions) and view_panels.cpp (the panel
// stack).

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/base/invariant.hpp"
#include "ondrel/view.hpp"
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

namespace view_internal {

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

}  // namespace view_internal

struct EditorView::Impl {
  using Cached = view_internal::Cached;
  using SharedEditorWidget = view_internal::SharedEditorWidget;
  using Tooltip = view_internal::Tooltip;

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

}  // namespace ondrel
