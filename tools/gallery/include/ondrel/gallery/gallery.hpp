#pragma once
// The framework gallery: a small second product, kept with the tools and tests, whose editor
// carries one control of every kind (knob, fader, selector, toggle, button, radio group,
// drop-down, preset field, action, two tabs with a page each, meter, scope and a product
// canvas), drawn with the vector widgets because it has no artwork. Its presets live in a
// directory store under a HOME the caller chooses, and it ships factory presets in two
// categories, so every panel of the editor (preset browser, save-as, confirmations, menus, text
// fields) can be opened on it, driven by tests and pictured by the gallery tool.
//
// Main thread only, like every editor.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "ondrel/bridge/link.hpp"
#include "ondrel/core/layout.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/model/param.hpp"
#include "ondrel/view.hpp"

namespace ondrel::gallery {

inline constexpr std::string_view MAKER = "Ondrel Examples";
inline constexpr std::string_view PRODUCT = "Gallery";
inline constexpr std::string_view VERSION = "1.0.0";

enum Param : std::uint32_t { CUTOFF, LEVEL, MODE, POWER, BOOST, SHAPE, DETAIL, PARAM_COUNT };

enum Control : ControlId {
  KNOB,
  FADER,
  SELECTOR,
  TOGGLE,
  BUTTON,
  RADIO_SINE,
  RADIO_SAW,
  RADIO_SQUARE,
  DROPDOWN,
  PRESET,
  SAVE,
  TAB_MAIN,
  TAB_MORE,
  PAGE_KNOB,  // on the second page
  METER,
  SCOPE,
  CANVAS,
  CONTROL_COUNT,
};

const Layout& layout();
// The faceplate picture: none, so the view paints a plain background.
const Layer& faceplate_layer();
std::span<const ParamSpec> params();
// Two categories, "Bass" and "Keys", in that order of first appearance.
std::vector<FactoryPreset> factory_presets();
// Where the directory store keeps the gallery's user presets under `home`.
std::filesystem::path store_root(const std::filesystem::path& home);
// The centre of a control, for pointing at it.
Point centre(ControlId control);

// The gallery product running in-process: its editor state over a real bridge, whose engine
// end this object keeps so that it can feed the meter and the scope.
class Gallery {
 public:
  // Presets in a directory store under `home` (nothing is written until the first save).
  explicit Gallery(const std::filesystem::path& home);

  EditorState& state() noexcept { return *state_; }
  // One block of a steady tone for the meter and the scope.
  void feed_tone();

 private:
  Gallery(const std::filesystem::path& home, BridgeEnds ends);

  EngineEnd engine_;
  std::uint64_t phase_ = 0;  // samples of the tone fed so far
  std::unique_ptr<EditorState> state_;
};

}  // namespace ondrel::gallery
