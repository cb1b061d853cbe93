#pragma once
// The constant description of a product's editor: a faceplate picture, the controls placed on
// it, and the skins (pre-rendered picture layers) of the controls drawn from artwork.
//
// Every record here lives in static storage and is never modified; tables refer to each other
// through spans and pointers into static storage. Turning the pictures into pixels (decoding,
// scaling, caching) is the raster side's business and is kept out of this header: a Layer only
// names its picture bytes per display scale.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/core/geom.hpp"

namespace ondrel {

// Names a control; equal to the control's position in Layout::controls, so per-control arrays
// (bindings, widgets, states) are indexed by it.
using ControlId = std::uint16_t;

// One picture of a layer, drawn for display scale `scale`. Its pixel size is the layer's size
// times `scale`. For an embedded layer `data` is the PNG file itself (8-bit RGBA, straight
// alpha); for an asset layer it is the UTF-8 name of the asset in the asset store.
struct Variant {
  float scale = 1.0f;
  std::span<const std::uint8_t> data;
};

enum class LayerSource : std::uint8_t { Embedded, Asset };

// One picture at several resolutions.
struct Layer {
  LayerSource source = LayerSource::Embedded;
  std::span<const Variant> variants;
  Size size;  // logical size
};

// The artwork of one kind of skinned control. How the layers are used is the widget's choice;
// for knobs layer 0 is the rotating pointer and layers 1.. are phases of the knob body.
struct Skin {
  std::string_view name;
  std::span<const Layer> layers;
  float sweep_degrees = 0.0f;   // rotation between value 0 and value 1
  float period_degrees = 0.0f;  // angular period of the body texture; 0: not periodic

  // The number of sprite states a switch skin offers (one per layer).
  constexpr std::size_t frame_count() const noexcept { return layers.size(); }
};

// The kind of a control: decides its default widget, its cursor and which bindings suit it.
// Radio and Tab carry a payload (index or page, and a group name); for every other kind the
// payload is zero and empty, so equality compares kind and payload in one go.
struct ControlKind {
  enum class Tag : std::uint8_t {
    Knob,
    Fader,
    Selector,
    Toggle,
    Button,
    Dropdown,
    Preset,
    Action,
    Scope,
    Meter,
    Canvas,
    Radio,
    Tab,
  };

  Tag tag = Tag::Knob;
  std::uint16_t number = 0;  // Radio: index in its group; Tab: page it shows
  std::string_view group;    // Radio: radio group; Tab: page group name

  static constexpr ControlKind of(Tag tag) noexcept { return ControlKind{tag, 0, {}}; }
  static constexpr ControlKind radio(std::uint16_t index, std::string_view group) noexcept {
    return ControlKind{Tag::Radio, index, group};
  }
  static constexpr ControlKind tab(std::uint16_t page, std::string_view group) noexcept {
    return ControlKind{Tag::Tab, page, group};
  }

  // The kind's text name ("knob", "radio", ...), used in messages and design names.
  std::string_view name() const noexcept;
  // Scope and Meter controls only show telemetry; hit testing never returns them.
  constexpr bool is_display_only() const noexcept { return tag == Tag::Scope || tag == Tag::Meter; }

  constexpr bool operator==(const ControlKind&) const = default;
};

std::string_view kind_name(ControlKind::Tag tag) noexcept;

// Membership of a control in one page of a page group.
struct ControlPage {
  std::uint16_t group = 0;
  std::uint16_t page = 0;

  constexpr bool operator==(const ControlPage&) const = default;
};

// One control on the faceplate.
struct Control {
  Rect rect;
  std::string_view id;         // short name, e.g. "mix"; identifies it to product code
  const Skin* skin = nullptr;  // null: drawn by vector code or by a product widget
  ControlKind kind;
  ControlId control_id = 0;         // equals its position in Layout::controls
  std::optional<ControlPage> page;  // absent: always shown

  // "radio.{group}.{index}" for radios, otherwise "{kind}.{id}" (e.g. "knob.mix"); names the
  // control in the fatal messages about a product's wiring.
  std::string design_name() const;
};

// Pages that replace one region of the faceplate, one shown at a time.
struct PageGroup {
  std::string_view name;         // Tab controls name their group by it
  std::span<const Layer> pages;  // one faceplate-sized picture per page
  Rect region;                   // the part of the faceplate the pages replace
};

// The whole constant description of one product editor.
struct Layout {
  std::span<const Control> controls;       // painting order; reversed, hit-testing order
  std::span<const PageGroup> page_groups;  // position = group index (fits u16)
  Size size;                               // faceplate size, logical units

  // controls[id]; an id outside the table is a programming error and aborts.
  const Control& control(ControlId id) const noexcept;
  std::size_t control_count() const noexcept { return controls.size(); }

  // Index of the first group named `name` (byte for byte); none when there is none or the
  // index would not fit 16 bits.
  std::optional<std::uint16_t> page_group(std::string_view name) const noexcept;

  // The Tab controls of group `group`, by page number ascending; equal pages keep layout
  // order. Empty for an unknown group index.
  std::vector<const Control*> tabs(std::uint16_t group) const;

  // Whether `control` is shown while `shown_pages[g]` is the shown page of each group g. A
  // group beyond the list counts as showing page 0.
  static bool is_shown(const Control& control, std::span<const std::uint16_t> shown_pages) noexcept;

  // The topmost shown control under (x, y), skipping Scope and Meter controls; rects are
  // half-open, so a point on a right or bottom edge misses.
  std::optional<ControlId> hit_test_shown(std::span<const std::uint16_t> shown_pages, float x,
                                          float y) const noexcept;
};

}  // namespace ondrel
