/*
 * Builds a complete editor on a 400 by 200 faceplate and lets a test operate it through raw
 * events, so that clicks and keys take the view's own route to controls, bindings and panels. The
 * parameter, control and binding tables belong together and are matched by their enums. PanelRig
 * owns the editor state and the view on it, and stamps events and ticks from one clock that only
 * moves forward. Tests then read the results from the state, the store or the top panel.
 */
#pragma once
// An editor with the framework's standard panels, driven by raw events as a window drives it:
// drop-down controls at the faceplate's edges, Save and Save As actions, a clipboard the test
// fills and an in-memory preset store.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "memory_store.hpp"
#include "ondrel/clipboard.hpp"
#include "ondrel/core/assets.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/standard_panels.hpp"
#include "ondrel/view.hpp"

namespace ondrel::testing {

// These are positions in PANEL_PARAMS, so both lists must keep the same order. The numbers given
// to id() there are separate from them.
enum : std::uint32_t { EIGHT, TWO, FLAG, GAIN, PANEL_PARAM_COUNT };
inline constexpr std::array<std::string_view, 8> EIGHT_LABELS{"1", "2", "3", "4", "5", "6", "7", "8"};
inline constexpr std::array<std::string_view, 2> TWO_LABELS{"Narrow", "Wide"};
inline constexpr std::array<ParamSpec, PANEL_PARAM_COUNT> PANEL_PARAMS{
    ParamSpec::stepped("Steps", EIGHT_LABELS, 3).id(1),
    ParamSpec::stepped("Spread", TWO_LABELS, 0).id(2),
    ParamSpec::toggle("Flag", false).id(3),
    ParamSpec::continuous("Gain", 0, 100, 50).id(4),
};

// Each value is also the index of its entry in PANEL_CONTROLS, which centre_of relies on; insert a
// control at the same place in both.
enum : ControlId {
  MENU_TOP,
  MENU_LOW,
  MENU_LOW_TWO,
  MENU_RIGHT,
  MENU_LEFT,
  MENU_FLAG,
  MENU_TALL,
  SAVE,
  SAVE_AS,
  KNOB,
  PANEL_CONTROL_COUNT
};
inline constexpr Size PANEL_FACEPLATE{400, 200};
// The rectangles are x, y, width and height, and the menu tests depend on the exact numbers.
// MENU_RIGHT, for example, ends at 370 + 30 = 400, right on the faceplate's edge.
inline constexpr std::array<Control, PANEL_CONTROL_COUNT> PANEL_CONTROLS{{
    {{20, 20, 80, 16}, "top", nullptr, ControlKind::of(ControlKind::Tag::Dropdown), MENU_TOP, {}},
    // 50 units below it: two rows fit, more fit above.
    {{120, 130, 60, 16}, "low", nullptr, ControlKind::of(ControlKind::Tag::Dropdown), MENU_LOW, {}},
    {{200, 130, 60, 16}, "low two", nullptr, ControlKind::of(ControlKind::Tag::Dropdown), MENU_LOW_TWO, {}},
    {{370, 20, 30, 16}, "right", nullptr, ControlKind::of(ControlKind::Tag::Dropdown), MENU_RIGHT, {}},
    {{0, 60, 40, 16}, "left", nullptr, ControlKind::of(ControlKind::Tag::Dropdown), MENU_LEFT, {}},
    {{60, 60, 40, 16}, "flag", nullptr, ControlKind::of(ControlKind::Tag::Dropdown), MENU_FLAG, {}},
    // Two rows fit below, yet more room there than above.
    {{170, 40, 20, 100}, "tall", nullptr, ControlKind::of(ControlKind::Tag::Dropdown), MENU_TALL, {}},
    {{300, 170, 40, 16}, "save", nullptr, ControlKind::of(ControlKind::Tag::Action), SAVE, {}},
    {{345, 170, 40, 16}, "save as", nullptr, ControlKind::of(ControlKind::Tag::Action), SAVE_AS, {}},
    {{300, 60, 40, 40}, "gain", nullptr, ControlKind::of(ControlKind::Tag::Knob), KNOB, {}},
}};
inline constexpr Layer PANEL_LAYER{LayerSource::Embedded, {}, PANEL_FACEPLATE};
inline constexpr Layout PANEL_LAYOUT{PANEL_CONTROLS, {}, PANEL_FACEPLATE};

// For MENU_TOP this gives {20 + 80 / 2, 20 + 16 / 2} = {60, 28}. The id indexes the table
// unchecked, so it must be below PANEL_CONTROL_COUNT.
inline Point centre_of(ControlId id) {
  const Rect& r = PANEL_CONTROLS[id].rect;
  return {r.x + r.width / 2, r.y + r.height / 2};
}

// Drops whatever the editor sends and never reports a host change, so parameter values move only
// through the test's own events.
class QuietLink final : public EngineLink {
 public:
  void send(const Message&) override {}
  void poll_host(FunctionRef<void(std::size_t, float)>) override {}
  void load(std::span<const float>) override {}
  TelemetryReader& telemetry() override { return ends.reader; }
  TelemetryEnds ends = telemetry_with_frame(4);
};

class TestClipboard final : public Clipboard {
 public:
  std::optional<std::string> text() override { return contents; }
  std::optional<std::string> contents;
};

// Kept in the order of the control enum, since the two save entries and the knob name no control
// here.
inline std::vector<std::unique_ptr<Binding>> panel_bindings() {
  std::vector<std::unique_ptr<Binding>> b;
  b.push_back(opens_dropdown(MENU_TOP, EIGHT));
  b.push_back(opens_dropdown(MENU_LOW, EIGHT));
  b.push_back(opens_dropdown(MENU_LOW_TWO, TWO));
  b.push_back(opens_dropdown(MENU_RIGHT, EIGHT));
  b.push_back(opens_dropdown(MENU_LEFT, EIGHT));
  b.push_back(opens_dropdown(MENU_FLAG, FLAG));
  b.push_back(opens_dropdown(MENU_TALL, EIGHT));
  b.push_back(raises_on_click(request::SavePreset{}));
  b.push_back(raises_on_click(request::SaveAs{}));
  b.push_back(std::make_unique<ParamKnob>(GAIN));
  return b;
}

// The view is declared after the state, so it is destroyed first and never outlives the state it
// was built on.
struct PanelRig {
  // `store`: the session's user store; none leaves the session without one.
  explicit PanelRig(std::unique_ptr<PresetStore> store = std::make_unique<MemoryStore>())
      : state(PANEL_LAYOUT, PANEL_PARAMS, panel_bindings(), std::make_unique<QuietLink>()),
        clipboard(std::make_shared<TestClipboard>()) {
    if (store) {
      // The plain pointer has to be taken before the store is moved into the session. It stays
      // null if the store is of another type.
      memory = dynamic_cast<MemoryStore*>(store.get());
      state.presets().set_presets(std::move(store), {});
    }
    state.set_clipboard(clipboard);
    view.emplace(state, std::make_unique<EmbeddedRaster>(PANEL_LAYER, Colour{0.1f, 0.1f, 0.12f, 1}));
    view->panel_builders() = standard_panel_builders();
  }

  void handle(const RawEvent& e) { view->handle(state, e); }
  void press(Point p, Modifiers m = {}) { handle({raw::Press{m, p, MouseButton::left()}, t += 10}); }
  void release(Point p) { handle({raw::Release{{}, p, MouseButton::left()}, t += 10}); }
  void move(Point p) { handle({raw::Move{{}, p}, t += 10}); }
  void wheel(Point p, float lines) { handle({raw::Wheel{{}, p, {0, lines}}, t += 10}); }
  // A click far enough from the last one never makes a double click.
  void click(Point p, Modifiers m = {}) {
    // Together with the 10 that press adds, successive clicks lie more than 1000 apart on the
    // clock.
    t += 1000;
    press(p, m);
    release(p);
  }
  void click(ControlId id) { click(centre_of(id)); }
  void key(Key k, Modifiers m = {}) {
    handle({raw::Key{k, m, true}, t += 10});
    handle({raw::Key{k, m, false}, t += 10});
  }
  void key(Key::Code code, Modifiers m = {}) { key(Key::of(code), m); }
  void type(std::u32string_view text) {
    // Every character becomes a key press and release without modifiers, so a capital arrives as
    // the character itself, with no Shift.
    for (const char32_t c : text) {
      key(Key::character(c));
    }
  }
  void tick() { view->tick(state, t += 16); }

  // The top panel as its concrete type; null when there is none or it is another kind.
  template <typename P>
  P* top() {
    // The handle and the borrow end with this function, so the returned pointer is good only while
    // the view keeps that panel open.
    const SharedPanel panel = view->top_panel();
    if (!panel.is_set()) {
      return nullptr;
    }
    return dynamic_cast<P*>(borrow_panel(panel)->get());
  }

  double t = 0;
  EditorState state;
  std::shared_ptr<TestClipboard> clipboard;
  MemoryStore* memory = nullptr;
  std::optional<EditorView> view;
};

}  // namespace ondrel::testing
