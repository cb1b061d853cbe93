/*
 * Builds the gallery product from constant tables of parameters, controls and factory presets.
 * Each control gets a binding that turns its events into edits or requests and reads its shown
 * state back from the model. `Gallery` joins these in an `EditorState` on one end of a bridge and
 * keeps the other end, through which `feed_tone` sends audio blocks for the displays. The tables
 * and the bindings are matched by position, so they have to change together with the enums in the
 * header.
 */
#include "ondrel/gallery/gallery.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "ondrel/bridge/engine.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/model/binding.hpp"
#include "ondrel/native/dir_store.hpp"
#include "ondrel/preset_field.hpp"
#include "ondrel/widget.hpp"

namespace ondrel::gallery {

namespace {

using Tag = ControlKind::Tag;

constexpr std::array<std::string_view, 4> MODES{"Low", "Band", "High", "Notch"};
constexpr std::array<std::string_view, 3> SHAPES{"Sine", "Saw", "Square"};

// The entries stand in the order of `Param`, which indexes this array. The ids are separate from
// the positions and are the numbers used in preset texts, where p10 is Cutoff; renumbering one
// would detach the presets that name it.
constexpr std::array<ParamSpec, PARAM_COUNT> PARAMS{
    ParamSpec::continuous("Cutoff", 20, 20000, 1000).id(10).unit("Hz").taper(Skew{1000}),
    ParamSpec::continuous("Level", -48, 12, 0).id(11).unit("dB").decimals(1),
    ParamSpec::stepped("Mode", MODES, 0).id(12),
    ParamSpec::toggle("Power", true).id(13),
    ParamSpec::toggle("Boost", false).id(14),
    ParamSpec::stepped("Shape", SHAPES, 0).id(15),
    ParamSpec::continuous("Detail", 0, 100, 25).id(16).unit("%"),
};

constexpr Size FACEPLATE{560, 340};
// Spans x 300 to 420 and y 150 to 240. The knob of the second page, 56 square at (330, 160), lies
// inside it.
constexpr Rect PAGE_REGION{300, 150, 120, 90};

// Laid out in rows: continuous controls, switches, the preset and action row, the tabbed
// region and the displays.
constexpr std::array<ondrel::Control, CONTROL_COUNT> CONTROLS{{
    {{20, 20, 56, 56}, "cutoff", nullptr, ControlKind::of(Tag::Knob), KNOB, {}},
    {{100, 14, 24, 90}, "level", nullptr, ControlKind::of(Tag::Fader), FADER, {}},
    {{150, 14, 24, 90}, "mode", nullptr, ControlKind::of(Tag::Selector), SELECTOR, {}},
    {{200, 20, 30, 40}, "power", nullptr, ControlKind::of(Tag::Toggle), TOGGLE, {}},
    {{250, 26, 44, 24}, "boost", nullptr, ControlKind::of(Tag::Button), BUTTON, {}},
    {{320, 30, 16, 16}, "sine", nullptr, ControlKind::radio(0, "shape"), RADIO_SINE, {}},
    {{344, 30, 16, 16}, "saw", nullptr, ControlKind::radio(1, "shape"), RADIO_SAW, {}},
    {{368, 30, 16, 16}, "square", nullptr, ControlKind::radio(2, "shape"), RADIO_SQUARE, {}},
    {{400, 28, 120, 20}, "shape", nullptr, ControlKind::of(Tag::Dropdown), DROPDOWN, {}},
    {{20, 120, 220, 22}, "preset", nullptr, ControlKind::of(Tag::Preset), PRESET, {}},
    {{250, 120, 44, 22}, "save", nullptr, ControlKind::of(Tag::Action), SAVE, {}},
    {{300, 124, 56, 18}, "main", nullptr, ControlKind::tab(0, "pages"), TAB_MAIN, {}},
    {{360, 124, 56, 18}, "more", nullptr, ControlKind::tab(1, "pages"), TAB_MORE, {}},
    {{330, 160, 56, 56}, "detail", nullptr, ControlKind::of(Tag::Knob), PAGE_KNOB, ControlPage{0, 1}},
    {{440, 150, 16, 170}, "level_meter", nullptr, ControlKind::of(Tag::Meter), METER, {}},
    {{20, 160, 260, 160}, "scope", nullptr, ControlKind::of(Tag::Scope), SCOPE, {}},
    {{470, 150, 70, 170}, "canvas", nullptr, ControlKind::of(Tag::Canvas), CANVAS, {}},
}};

constexpr Layer FACEPLATE_LAYER{LayerSource::Embedded, {}, FACEPLATE};
// One layer for each tab; both are the same, as the pages have no pictures of their own.
constexpr std::array<Layer, 2> PAGES{FACEPLATE_LAYER, FACEPLATE_LAYER};
// The tabs name this group "pages", and the detail knob's `ControlPage{0, 1}` refers to group 0,
// page 1, the one behind the "more" tab.
constexpr std::array<PageGroup, 1> GROUPS{{{"pages", PAGES, PAGE_REGION}}};
constexpr Layout LAYOUT{CONTROLS, GROUPS, FACEPLATE};

// Cutoff 80 Hz, Level -3 dB and Mode "Low", the first label.
constexpr std::string_view FACTORY_SUB = R"(# ondrel preset
format = 1
product = Gallery
version = 1.0.0
name = Sub
comment = Deep and round
p10 = 80
p11 = -3
p12 = 0
)";
// Cutoff 400 Hz, Mode "Band", Boost on and Shape "Saw"; stepped values count from 0.
constexpr std::string_view FACTORY_GROWL = R"(# ondrel preset
format = 1
product = Gallery
version = 1.0.0
name = Growl
p10 = 400
p12 = 1
p14 = 1
p15 = 1
)";
// Cutoff 6000 Hz, Mode "High" and Shape "Square".
constexpr std::string_view FACTORY_BELL = R"(# ondrel preset
format = 1
product = Gallery
version = 1.0.0
name = Bell Keys
p10 = 6000
p12 = 2
p15 = 2
)";

constexpr double TONE_HZ = 220.0;
constexpr double TONE_RATE = 48000.0;
// 512 samples at 48000 Hz last about 10.7 ms and hold a little over two periods of the 220 Hz
// tone.
constexpr std::size_t TONE_BLOCK = 512;
constexpr float TONE_AMPLITUDE = 0.5f;
// Used for both the bridge and the frame that `ToneEngine` hands over, so the two sizes agree.
constexpr std::size_t FRAME_WORDS = 4;
constexpr std::size_t RING_CAPACITY = 1024;

// Gives the telemetry a tone to show; has no parameters of its own to apply.
class ToneEngine final : public Engine {
 public:
  void process(std::span<const std::span<float>>) noexcept override {}
  void reset() noexcept override {}
  // The frame stays all zeros; what the displays receive from the tone comes from the audio block.
  void frame(FunctionRef<void(std::span<const float>)> sink) noexcept override { sink(frame_); }
  void set_param(std::size_t, float) noexcept override {}

 private:
  std::array<float, FRAME_WORDS> frame_{};
};

// The canvas: a curve whose frequency follows Cutoff, to show a product's own drawing.
class CurveCanvas final : public EditorWidget {
 public:
  bool update(EditorState& state) override {
    const float cutoff = state.model().value(CUTOFF);
    // Stores the new value and compares the old one with it, so the result is true only when
    // Cutoff has moved since the last call.
    return std::exchange(cutoff_, cutoff) != cutoff;
  }
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState&) override {
    fill_rounded(pixmap, Colour{0.12f, 0.12f, 0.14f, 1}, rect, transform);
    constexpr int POINTS = 64;
    // One cycle at the lowest Cutoff and four at the highest.
    const float cycles = 1.0f + 3.0f * PARAMS[CUTOFF].normalize(cutoff_);
    Path path;
    // 65 points make 64 segments, with t running from 0 to 1 inclusive.
    for (int i = 0; i <= POINTS; ++i) {
      const float t = static_cast<float>(i) / POINTS;
      // The curve runs from top to bottom and swings sideways between 0.1 and 0.9 of the width
      // left inside a margin of 6. On the canvas, 70 wide at x 470, it starts at 476 + 58 * 0.5 =
      // 505, the middle.
      const float px =
          rect.x + 6 + (rect.width - 12) * (0.5f + 0.4f * std::sin(2 * std::numbers::pi_v<float> * cycles * t));
      const float py = rect.y + 6 + (rect.height - 12) * t;
      if (i == 0) {
        path.move_to(px, py);
      } else {
        path.line_to(px, py);
      }
    }
    stroke_path(pixmap, path, Paint::solid(Colour{1.0f, 0.6f, 0.18f, 1}),
                Stroke{1.5f, 4.0f, LineCap::Round, LineJoin::Round}, transform);
  }

 private:
  // Below the range of Cutoff, which starts at 20, so the first `update` reports a change.
  float cutoff_ = -1.0f;
};

// A fader or selector: a vertical drag over its height covers the whole range, one undo step.
std::unique_ptr<Binding> slider(std::uint32_t param, float travel) {
  return std::make_unique<FnBinding>(
      std::vector<std::uint32_t>{param},
      [param, travel](const ControlEvent& e, Edit& edit) {
        if (std::holds_alternative<event::DragStart>(e)) {
          edit.begin(param);
        } else if (const auto* drag = std::get_if<event::Drag>(&e)) {
          const ParamSpec& spec = PARAMS[param];
          // Dragging up gives a negative y, hence the minus: 45 up on a travel of 90 adds half the
          // range. The clamp holds the position at the ends when the pointer goes beyond them.
          const float position =
              std::clamp(spec.normalize(edit.value(param)) - drag->delta.y / travel, 0.0f, 1.0f);
          edit.set_normalized(param, position);
        } else if (std::holds_alternative<event::DragEnd>(e)) {
          edit.end(param);
        }
      },
      [param](const Model& model) {
        const ParamSpec& spec = PARAMS[param];
        const auto* stepped = std::get_if<Stepped>(&spec.steps());
        // The number of labels for a stepped parameter, 4 for Mode, and 0 for a continuous one
        // such as Level.
        const auto steps = static_cast<std::uint16_t>(stepped ? stepped->labels.size() : 0);
        return ControlState{spec.normalize(model.value(param)), 0, steps};
      });
}

// The three radio buttons share the Shape parameter and keep no state themselves. Choosing one
// changes the model, from which the others then read that they are off; a choice in the drop-down
// shows on them in the same way.
std::unique_ptr<Binding> radio(std::uint32_t index) {
  return std::make_unique<FnBinding>(
      std::vector<std::uint32_t>{SHAPE},
      [index](const ControlEvent& e, Edit& edit) {
        if (std::holds_alternative<event::Click>(e)) {
          edit.begin(SHAPE);
          edit.set(SHAPE, static_cast<float>(index));
          edit.end(SHAPE);
        }
      },
      [index](const Model& model) {
        // Exact comparison works because the choices are small whole numbers, which a float holds
        // exactly.
        return ControlState{model.value(SHAPE) == static_cast<float>(index) ? 1.0f : 0.0f, 0, 2};
      });
}

// The preset field steps on its arrows and opens the browser anywhere else; the press tells
// where, since a click carries no position.
std::unique_ptr<Binding> preset_binding() {
  const Rect field = CONTROLS[PRESET].rect;
  // Held through a shared pointer because the lambda's captures are constant: it may write to the
  // float pointed at, but not to a captured float.
  auto pressed_x = std::make_shared<float>(0.0f);
  return std::make_unique<FnBinding>(
      std::vector<std::uint32_t>{},
      [field, pressed_x](const ControlEvent& e, Edit& edit) {
        if (const auto* press = std::get_if<event::Press>(&e)) {
          *pressed_x = press->position.x;
        } else if (std::holds_alternative<event::Click>(e)) {
          // The field spans x 20 to 240. A press within one arrow's width of the left edge steps
          // with false, one within that width of the right edge steps with true.
          const float zone = PresetField::arrow_width(field.height);
          if (*pressed_x < field.x + zone) {
            edit.model().push_request(request::StepPreset{false});
          } else if (*pressed_x >= field.x + field.width - zone) {
            edit.model().push_request(request::StepPreset{true});
          } else {
            edit.model().push_request(request::OpenPresetBrowser{});
          }
        }
      },
      [](const Model&) { return ControlState{}; });
}

// One binding for each control, pushed in the order of the `Control` enum. A binding added or
// moved here without the same change in `CONTROLS` would leave later controls driving the wrong
// parameter.
std::vector<std::unique_ptr<Binding>> bindings() {
  std::vector<std::unique_ptr<Binding>> b;
  b.push_back(std::make_unique<ParamKnob>(CUTOFF));
  b.push_back(slider(LEVEL, CONTROLS[FADER].rect.height));
  b.push_back(slider(MODE, CONTROLS[SELECTOR].rect.height));
  b.push_back(std::make_unique<ParamToggle>(POWER));
  b.push_back(std::make_unique<ParamToggle>(BOOST));
  b.push_back(radio(0));
  b.push_back(radio(1));
  b.push_back(radio(2));
  b.push_back(opens_dropdown(DROPDOWN, SHAPE));
  b.push_back(preset_binding());
  b.push_back(raises_on_click(request::SavePreset{}));
  b.push_back(raises_on_click(request::ShowTab{TAB_MAIN}));
  b.push_back(raises_on_click(request::ShowTab{TAB_MORE}));
  b.push_back(std::make_unique<ParamKnob>(DETAIL));
  // The meter, scope and canvas only display, so they have nothing to edit.
  b.push_back(std::make_unique<Unbound>());
  b.push_back(std::make_unique<Unbound>());
  b.push_back(std::make_unique<Unbound>());
  return b;
}

// The bridge starts from each parameter's default, in the order of `PARAMS`.
BridgeEnds make_bridge() {
  std::array<float, PARAM_COUNT> defaults{};
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) {
    defaults[i] = PARAMS[i].default_value();
  }
  return bridge_with_frame(defaults, PARAM_COUNT, RING_CAPACITY, FRAME_WORDS);
}

}  // namespace

const Layout& layout() { return LAYOUT; }

const Layer& faceplate_layer() { return FACEPLATE_LAYER; }

std::span<const ParamSpec> params() { return PARAMS; }

// Each entry gives category, name and text; the name repeats the `name =` line of the text, so the
// two should be changed together.
std::vector<FactoryPreset> factory_presets() {
  return {
      {"Bass", "Sub", FACTORY_SUB},
      {"Bass", "Growl", FACTORY_GROWL},
      {"Keys", "Bell Keys", FACTORY_BELL},
  };
}

std::filesystem::path store_root(const std::filesystem::path& home) {
  return home / "Library" / "Audio" / "Presets" / std::filesystem::path(MAKER) / std::filesystem::path(PRODUCT);
}

Point centre(ControlId control) {
  // `at` throws for an id beyond the table. For the knob, 56 square at (20, 20), the centre is
  // (48, 48).
  const Rect& r = CONTROLS.at(control).rect;
  return {r.x + r.width / 2, r.y + r.height / 2};
}

// The bridge is made once here and passed on, so that its two ends can go to two different
// members.
Gallery::Gallery(const std::filesystem::path& home) : Gallery(home, make_bridge()) {}

// Both initialisers move out of `ends`, but each takes a different half: the engine end stays here
// and the other goes to the editor state.
Gallery::Gallery(const std::filesystem::path& home, BridgeEnds ends)
    : engine_(std::move(ends.engine)),
      state_(std::make_unique<EditorState>(LAYOUT, PARAMS, bindings(), std::move(ends.ui))) {
  // The layout gives the canvas only a place; its drawing comes from this widget.
  state_->set_widget(CANVAS, [](EditorState&) { return std::make_unique<CurveCanvas>(); });
  state_->presets().set_presets(std::make_unique<native::DirStore>(store_root(home)), factory_presets());
  state_->presets().app = AppVersion{std::string(PRODUCT), std::string(VERSION)};
}

void Gallery::feed_tone() {
  std::array<float, TONE_BLOCK> samples{};
  for (std::size_t i = 0; i < TONE_BLOCK; ++i) {
    samples[i] =
        TONE_AMPLITUDE * static_cast<float>(std::sin(2 * std::numbers::pi * TONE_HZ * phase_ / TONE_RATE));
    ++phase_;
  }
  // Both channels view the same samples, so left and right show the same level.
  std::array<std::span<float>, 2> channels{samples, samples};
  // A fresh engine for each block loses nothing, as it holds only a constant frame.
  ToneEngine engine;
  engine_.telemetry().write_block(engine, channels, channels.size());
}

}  // namespace ondrel::gallery
