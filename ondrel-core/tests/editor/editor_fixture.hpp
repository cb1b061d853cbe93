/*
 * Builds artwork, controls and widgets in memory for tests that draw. A paint function draws a
 * picture in logical units, TestLayer stores it as PNG bytes at two scales, TestSkin stacks
 * several such layers, and TestEditor puts them behind its controls, page group and layout. Tests
 * share the one constant editor from test_editor() and get their own widgets and faceplate raster
 * from it, so cached pictures are not carried from one test to another. The objects refer to each
 * other's storage, so they must keep their addresses and the order of their members.
 */
#pragma once
// A small editor for the drawing tests: a 240 x 130 faceplate with a two-page group, vector and
// skinned controls of every kind that draws, and tiny skins made here (PNG-encoded, so they go
// through the same decoding and caching as a product's artwork).

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ondrel/core/assets.hpp"
#include "ondrel/core/compositor.hpp"
#include "ondrel/core/layout.hpp"
#include "ondrel/core/png.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/core/widget.hpp"

namespace ondrel::test {

// PNG bytes of a w x h picture drawn by `paint` (logical units = pixels / scale).
inline std::vector<std::uint8_t> picture(float w, float h, float scale,
                                         const std::function<void(PixmapMut, const Transform&)>& paint) {
  // lround takes halves away from zero, and the size may lose a fraction: 12 x 7.2 at scale 1
  // becomes 12 x 7 pixels, at scale 2 it becomes 24 x 14.
  Pixmap p = *Pixmap::create(std::uint32_t(std::lround(w * scale)), std::uint32_t(std::lround(h * scale)));
  paint(p.view_mut(), Transform::from_scale(scale, scale));
  return *encode_png(p.view());
}

inline std::vector<std::uint8_t> solid_picture(std::uint32_t w, std::uint32_t h, Colour colour) {
  Pixmap p = *Pixmap::create(w, h);
  p.fill(colour);
  return *encode_png(p.view());
}

// A picture that varies everywhere, so that a wrong copy offset shows: stripes and a diagonal
// gradient.
inline void busy_background(PixmapMut p, const Transform& t, Colour a, Colour b, float w, float h) {
  fill_rect(p, 0, 0, w, h, Paint{LinearGradient(0, 0, w, h, {{0.0f, a}, {1.0f, b}})}, t);
  // Steps of 7.3 and 9.1 put neighbouring stripes at different fractions of a pixel (3, 10.3,
  // 17.6), so a copy shifted by one stripe still looks different.
  for (float x = 3.0f; x < w; x += 7.3f) {
    fill_rect(p, x, 0, 1.5f, h, Paint::solid(Colour{1, 1, 1, 0.15f}), t);
  }
  for (float y = 2.0f; y < h; y += 9.1f) {
    fill_rect(p, 0, y, w, 0.7f, Paint::solid(Colour{0, 0, 0, 0.2f}), t);
  }
}

// One layer: PNG variants at scales 1 and 2 of a picture of logical size w x h.
struct TestLayer {
  std::vector<std::uint8_t> one;
  std::vector<std::uint8_t> two;
  std::array<Variant, 2> variants;
  Layer layer;

  TestLayer(float w, float h, const std::function<void(PixmapMut, const Transform&)>& paint)
      : one(picture(w, h, 1.0f, paint)), two(picture(w, h, 2.0f, paint)) {
    // Filled in only after both PNG vectors exist, because the variants view those bytes and the
    // layer views the variants.
    variants = {Variant{1.0f, one}, Variant{2.0f, two}};
    layer = Layer{LayerSource::Embedded, variants, Size{w, h}};
  }
  // A copy's layer would still point at the variants and bytes of the object it came from.
  // Declaring this also keeps the compiler from adding a move constructor.
  TestLayer(const TestLayer&) = delete;
};

struct TestSkin {
  // Held by pointer so that growing the vector leaves each TestLayer, and the storage its layer
  // refers to, where it is.
  std::vector<std::unique_ptr<TestLayer>> parts;
  std::vector<Layer> layers;
  Skin skin;

  TestSkin(std::string_view name, float w, float h, float sweep, float period,
           const std::vector<std::function<void(PixmapMut, const Transform&)>>& paints) {
    for (const auto& paint : paints) {
      parts.push_back(std::make_unique<TestLayer>(w, h, paint));
      layers.push_back(parts.back()->layer);
    }
    // Must follow the loop: push_back may move the layers elsewhere, and the skin refers to them.
    // The order of paints is the layer order.
    skin = Skin{name, layers, sweep, period};
  }
  TestSkin(const TestSkin&) = delete;
};

inline auto disc(float cx, float cy, float r, Colour c) {
  return [=](PixmapMut p, const Transform& t) {
    fill_path(p, Path::circle(cx, cy, r), Paint::solid(c), FillRule::NonZero, t);
  };
}

// A knob body phase: a disc with a notch at `phase` degrees, told apart by colour too.
inline auto knob_body(float size, int phase) {
  return [=](PixmapMut p, const Transform& t) {
    const float c = size / 2.0f;
    fill_path(p, Path::circle(c, c, 0.4f * size),
              Paint::solid(Colour{0.2f + 0.15f * float(phase), 0.25f, 0.3f, 1.0f}), FillRule::NonZero, t);
    // Each phase counts as 1.5 degrees, magnified 20 times so that it can be seen: phases 0 to 3
    // put the notch at 0, 30, 60 and 90 degrees clockwise from the top. Red rises with it, from
    // 0.2 to 0.65.
    const float a = float(phase) * 1.5f * 3.14159265f / 180.0f * 20.0f;
    fill_path(p, Path::circle(c + 0.3f * size * std::sin(a), c - 0.3f * size * std::cos(a), 1.5f),
              Paint::solid(Colour{0.9f, 0.9f, 0.9f, 1.0f}), FillRule::NonZero, t);
  };
}

// A thin pointer from the centre to 12 o'clock on a transparent background.
inline auto knob_pointer(float size) {
  return [=](PixmapMut p, const Transform& t) {
    Path line;
    line.move_to(size / 2.0f, size / 2.0f).line_to(size / 2.0f, 0.15f * size);
    stroke_path(p, line, Paint::solid(Colour{1.0f, 0.55f, 0.1f, 1.0f}), Stroke{3.0f, 4.0f, LineCap::Round}, t);
  };
}

inline auto box(float x, float y, float w, float h, Colour c) {
  return [=](PixmapMut p, const Transform& t) { fill_rect(p, x, y, w, h, Paint::solid(c), t); };
}

// The test editor. Control ids equal positions; controls 9 and 10 sit on pages 0 and 1 of the
// group "pages", inside its region.
struct TestEditor {
  static constexpr Size SIZE{240.0f, 130.0f};

  // The three backgrounds use different gradient colours, so a test can tell which of them a pixel
  // came from.
  TestLayer faceplate{SIZE.width, SIZE.height, [](PixmapMut p, const Transform& t) {
                        busy_background(p, t, Colour{0.12f, 0.13f, 0.16f, 1}, Colour{0.3f, 0.2f, 0.22f, 1},
                                        SIZE.width, SIZE.height);
                      }};
  TestLayer page0{
      SIZE.width, SIZE.height, [](PixmapMut p, const Transform& t) {
        busy_background(p, t, Colour{0.1f, 0.3f, 0.2f, 1}, Colour{0.05f, 0.1f, 0.4f, 1}, SIZE.width, SIZE.height);
      }};
  TestLayer page1{
      SIZE.width, SIZE.height, [](PixmapMut p, const Transform& t) {
        busy_background(p, t, Colour{0.4f, 0.3f, 0.1f, 1}, Colour{0.2f, 0.1f, 0.1f, 1}, SIZE.width, SIZE.height);
      }};
  std::array<Layer, 2> pages{page0.layer, page1.layer};
  std::array<PageGroup, 1> groups{PageGroup{"pages", pages, Rect{120.0f, 8.0f, 112.5f, 52.0f}}};

  // Layer 0 is the pointer, layers 1 to 4 the body phases; the four steps of 1.5 degrees in
  // knob_body make up the 6 given here.
  TestSkin knob{
      "knob", 24, 24,
      270,    6,  {knob_pointer(24), knob_body(24, 0), knob_body(24, 1), knob_body(24, 2), knob_body(24, 3)}};
  TestSkin key{"key", 16,
               16,    270,
               0,     {disc(8, 8, 6, Colour{0.25f, 0.25f, 0.28f, 1}), disc(8, 8, 6, Colour{1.0f, 0.7f, 0.2f, 1})}};
  // Track, fill, dimmed cap, cap (the fader's cap is 9.6 units tall: min(0.6 w, 0.25 h)).
  TestSkin fader{
      "fader",
      16,
      50,
      0,
      0,
      {box(6, 2, 4, 46, Colour{0.1f, 0.1f, 0.1f, 1}), box(6, 2, 4, 46, Colour{0.2f, 0.8f, 0.4f, 1}),
       box(0, 0, 16, 9.6f, Colour{0.3f, 0.3f, 0.3f, 0.7f}), box(0, 0, 16, 9.6f, Colour{0.8f, 0.8f, 0.85f, 1})}};
  TestSkin cap{"cap", 12, 7.2f, 0, 0, {box(0, 0, 12, 7.2f, Colour{0.7f, 0.6f, 0.9f, 1})}};
  TestSkin tab{"tab",
               40,
               14,
               0,
               0,
               {box(0, 0, 40, 14, Colour{0.1f, 0.1f, 0.1f, 1}), box(0, 0, 40, 14, Colour{0.1f, 0.3f, 0.1f, 1}),
                box(0, 0, 40, 14, Colour{0.4f, 0.4f, 0.4f, 1}), box(0, 0, 40, 14, Colour{0.4f, 0.7f, 0.4f, 1})}};

  // Tests pick controls and their states by id, so a new one belongs at the end. Some rects
  // overlap or sit on fractions of a pixel: push (5..55) lies over the knob (10..50), and bat
  // starts at 60.5.
  std::vector<Control> controls{
      {{10, 10, 40, 40}, "knob", nullptr, ControlKind::of(ControlKind::Tag::Knob), 0, {}},
      {{60, 10, 24, 24}, "sprite_knob", &knob.skin, ControlKind::of(ControlKind::Tag::Knob), 1, {}},
      {{60, 40, 16, 16}, "key", &key.skin, ControlKind::of(ControlKind::Tag::Button), 2, {}},
      {{10, 60.5f, 20, 20}, "bat", nullptr, ControlKind::of(ControlKind::Tag::Toggle), 3, {}},
      {{35, 55, 14, 60}, "fader", nullptr, ControlKind::of(ControlKind::Tag::Fader), 4, {}},
      {{52.25f, 60, 12, 50}, "selector", nullptr, ControlKind::of(ControlKind::Tag::Selector), 5, {}},
      {{70, 62, 16, 50}, "sprite_fader", &fader.skin, ControlKind::of(ControlKind::Tag::Fader), 6, {}},
      {{120, 66, 40, 14}, "tab0", nullptr, ControlKind::tab(0, "pages"), 7, {}},
      {{165, 66, 40, 14}, "tab1", &tab.skin, ControlKind::tab(1, "pages"), 8, {}},
      {{130, 20, 20, 20}, "lamp", nullptr, ControlKind::of(ControlKind::Tag::Button), 9, ControlPage{0, 0}},
      {{170, 14, 36, 36}, "page_knob", nullptr, ControlKind::of(ControlKind::Tag::Knob), 10, ControlPage{0, 1}},
      {{120, 88, 90, 16}, "field", nullptr, ControlKind::of(ControlKind::Tag::Dropdown), 11, {}},
      {{5, 5, 50, 50}, "push", nullptr, ControlKind::of(ControlKind::Tag::Action), 12, {}},
      {{220, 66, 14, 56}, "meter", nullptr, ControlKind::of(ControlKind::Tag::Meter), 13, {}},
      {{92, 62, 12, 48}, "sprite_selector", &cap.skin, ControlKind::of(ControlKind::Tag::Selector), 14, {}},
      {{120, 108, 48, 20}, "mode", nullptr, ControlKind::radio(1, "modes"), 15, {}},
      {{176, 108, 40, 18}, "scope", nullptr, ControlKind::of(ControlKind::Tag::Scope), 16, {}},
  };
  Layout layout{controls, groups, SIZE};

  std::vector<std::unique_ptr<Widget>> widgets() const {
    // Skinned widgets from one call share rasters through this cache; the next call starts with a
    // new one.
    SkinCache skins;
    std::vector<std::unique_ptr<Widget>> list;
    for (const Control& c : controls) {
      // One widget per control, in control order; Compositor::with_widgets() stops the program if
      // the counts differ.
      list.push_back(widget_for(c, skins));
    }
    return list;
  }
  std::unique_ptr<RasterSource> raster() const {
    return std::make_unique<EmbeddedRaster>(faceplate.layer, Colour{0, 0, 0, 1});
  }
};

inline const TestEditor& test_editor() {
  // Built on first use, so the PNGs are encoded once per test program, and never moved, so
  // pointers to its skins and layers stay good.
  static const TestEditor EDITOR;
  return EDITOR;
}

// A panel-like overlay: an opaque box with a soft translucent border, or a translucent box.
struct OverlaySpec {
  Rect rect;
  bool opaque = false;
  Colour colour{0.9f, 0.2f, 0.3f, 1.0f};
  bool operator==(const OverlaySpec&) const = default;
};

class TestOverlay final : public Overlay {
 public:
  explicit TestOverlay(OverlaySpec spec, int* draws = nullptr) : spec_(spec), draws_(draws) {}
  Rect rect() const override { return spec_.rect; }
  std::optional<Rect> opaque() const override {
    if (!spec_.opaque) {
      return std::nullopt;
    }
    return spec_.rect;
  }
  void draw(PixmapMut pixmap, const Transform& transform) override {
    // The counter belongs to the caller and must outlive the overlay; null means no counting.
    if (draws_ != nullptr) {
      ++*draws_;
    }
    const Rect& r = spec_.rect;
    const Colour c = spec_.opaque ? spec_.colour : spec_.colour.with_alpha(0.55f);
    fill_rect(pixmap, r.x, r.y, r.width, r.height, Paint::solid(c), transform);
    Path inner;
    // A radius of a third of the shorter side keeps the circle inside the rect, and half-clear
    // white over an opaque box leaves it opaque, so rect() and opaque() stay true.
    inner.add_circle(r.x + r.width / 2, r.y + r.height / 2, std::min(r.width, r.height) / 3);
    fill_path(pixmap, inner, Paint::solid(Colour{1, 1, 1, 0.5f}), FillRule::NonZero, transform);
  }

 private:
  OverlaySpec spec_;
  int* draws_;
};

inline std::unique_ptr<Overlay> make_overlay(const OverlaySpec& spec) {
  return std::make_unique<TestOverlay>(spec);
}

}  // namespace ondrel::test
