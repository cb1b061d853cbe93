#pragma once
// The product's editor tables: the faceplate picture, the four skins and the twenty controls.
// Which parameter each control edits is the editor wiring (wiring.hpp).

#include <array>
#include <cstdint>

#include "ondrel/core/layout.hpp"

namespace prismel::faceplate {

// The picture bytes of every layer, one variant per display scale 1.0, 1.5 and 2.0 in that
// order, defined together with the embedded artwork. Layers are indexed as in their skin.
namespace pictures {
extern const ondrel::Variant FACEPLATE[3];
extern const ondrel::Variant KNOB[5][3];
extern const ondrel::Variant KNOB_MEDIUM[5][3];
extern const ondrel::Variant KNOB_SMALL[5][3];
extern const ondrel::Variant KEY[2][3];
}  // namespace pictures

// The whole front panel without knobs, keys or display.
inline constexpr ondrel::Layer FACEPLATE{ondrel::LayerSource::Embedded, pictures::FACEPLATE, {1000.0f, 330.0f}};

namespace skins {

namespace detail {
// A knob skin: layer 0 is the pointer, layers 1-4 the knurled body at four phases a quarter of
// the 6 degree texture period apart.
template <std::size_t N>
constexpr std::array<ondrel::Layer, N> layers_of(const ondrel::Variant (&pictures)[N][3], float side) {
  std::array<ondrel::Layer, N> layers{};
  for (std::size_t i = 0; i < N; ++i) {
    layers[i] = ondrel::Layer{ondrel::LayerSource::Embedded, pictures[i], {side, side}};
  }
  return layers;
}
inline constexpr auto KNOB_LAYERS = layers_of(pictures::KNOB, 80.0f);
inline constexpr auto KNOB_MEDIUM_LAYERS = layers_of(pictures::KNOB_MEDIUM, 64.0f);
inline constexpr auto KNOB_SMALL_LAYERS = layers_of(pictures::KNOB_SMALL, 48.0f);
// Layer 0 is the key unlit, layer 1 lit.
inline constexpr auto KEY_LAYERS = layers_of(pictures::KEY, 30.0f);
}  // namespace detail

inline constexpr ondrel::Skin KNOB{"knob", detail::KNOB_LAYERS, 270.0f, 6.0f};
inline constexpr ondrel::Skin KNOB_MEDIUM{"knob_medium", detail::KNOB_MEDIUM_LAYERS, 270.0f, 6.0f};
inline constexpr ondrel::Skin KNOB_SMALL{"knob_small", detail::KNOB_SMALL_LAYERS, 270.0f, 6.0f};
inline constexpr ondrel::Skin KEY{"key", detail::KEY_LAYERS, 270.0f, 0.0f};

}  // namespace skins

namespace detail {
using Tag = ondrel::ControlKind::Tag;
constexpr ondrel::Control control(ondrel::ControlId n, std::string_view id, ondrel::Rect rect, Tag tag,
                                  const ondrel::Skin* skin) {
  return ondrel::Control{rect, id, skin, ondrel::ControlKind::of(tag), n, std::nullopt};
}
}  // namespace detail

// In painting order; each control's id equals its position.
inline constexpr std::array<ondrel::Control, 20> CONTROLS{{
    detail::control(0, "mix", {72, 98, 80, 80}, detail::Tag::Knob, &skins::KNOB),
    detail::control(1, "mono", {47, 243, 30, 30}, detail::Tag::Button, &skins::KEY),
    detail::control(2, "stereo", {93, 243, 30, 30}, detail::Tag::Button, &skins::KEY),
    detail::control(3, "dry_cut", {147, 243, 30, 30}, detail::Tag::Button, &skins::KEY),
    detail::control(4, "a_amount", {204, 60, 80, 80}, detail::Tag::Knob, &skins::KNOB),
    detail::control(5, "a_mult", {220, 170, 48, 48}, detail::Tag::Knob, &skins::KNOB_SMALL),
    detail::control(6, "a_div", {220, 248, 48, 48}, detail::Tag::Knob, &skins::KNOB_SMALL),
    detail::control(7, "b_amount", {316, 60, 80, 80}, detail::Tag::Knob, &skins::KNOB),
    detail::control(8, "b_mult", {332, 170, 48, 48}, detail::Tag::Knob, &skins::KNOB_SMALL),
    detail::control(9, "b_div", {332, 248, 48, 48}, detail::Tag::Knob, &skins::KNOB_SMALL),
    detail::control(10, "display", {434, 30, 312, 198}, detail::Tag::Canvas, nullptr),
    detail::control(11, "grid_lin", {519, 243, 30, 30}, detail::Tag::Button, &skins::KEY),
    detail::control(12, "grid_irr", {575, 243, 30, 30}, detail::Tag::Button, &skins::KEY),
    detail::control(13, "grid_tet", {631, 243, 30, 30}, detail::Tag::Button, &skins::KEY),
    detail::control(14, "resonance", {786, 68, 64, 64}, detail::Tag::Knob, &skins::KNOB_MEDIUM),
    detail::control(15, "focus", {876, 68, 64, 64}, detail::Tag::Knob, &skins::KNOB_MEDIUM),
    detail::control(16, "width", {794, 170, 48, 48}, detail::Tag::Knob, &skins::KNOB_SMALL),
    detail::control(17, "speed", {884, 170, 48, 48}, detail::Tag::Knob, &skins::KNOB_SMALL),
    detail::control(18, "tone", {794, 248, 48, 48}, detail::Tag::Knob, &skins::KNOB_SMALL),
    detail::control(19, "threshold", {884, 248, 48, 48}, detail::Tag::Knob, &skins::KNOB_SMALL),
}};

// The control painted by the product's spectral display.
inline constexpr ondrel::ControlId DISPLAY_CONTROL = 10;

inline constexpr ondrel::Layout LAYOUT{CONTROLS, {}, FACEPLATE.size};

}  // namespace prismel::faceplate
