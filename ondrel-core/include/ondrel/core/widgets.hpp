#pragma once
// The concrete widgets of the editor core, for modules that build a widget with their own
// palette (a drop-down field in theme colours) or want one directly; `widget_for` and
// `default_widget` (widget.hpp) pick them by control kind.
//
// Vector widgets draw anti-aliased paths (non-zero fills, source-over, miter joins with limit
// 4) in logical coordinates through the transform they are given; palette colours are straight
// 8-bit RGBA. Sprite widgets copy the layers of a shared skin raster; at the compositor's
// transforms each unrotated layer lands 1:1 on device pixels. Values are clamped to [0, 1]
// (NaN counts as 0) before use. A degenerate rect draws nothing and never fails.
//
// Main thread only. Drawing allocates nothing once the per-thread path storage has grown to the
// widget's size.

#include <cstdint>

#include "ondrel/base/shared.hpp"
#include "ondrel/core/assets.hpp"
#include "ondrel/core/color.hpp"
#include "ondrel/core/widget.hpp"

namespace ondrel {

// The knob arc: an open polyline from `from_degrees` to `to_degrees` (clockwise from 12 o'clock)
// on `radius` around (cx, cy), cut into ceil(span * (scale * radius) / 3) segments (about three
// device pixels each at `scale`), at least 2 and at most 512. Appended to `path`.
void append_knob_arc(Path& path, float cx, float cy, float radius, float from_degrees, float to_degrees,
                     float scale);
// rounded_rect appended to `path` (nothing for a degenerate rect).
void append_rounded_rect(Path& path, const Rect& rect, float radius);

// A rotary knob: track arc, value arc in the accent, round body and pointer.
class Knob final : public Widget {
 public:
  struct Palette {
    Rgba8 track{70, 70, 74, 255};
    Rgba8 accent{255, 154, 46, 255};
    Rgba8 body{38, 38, 42, 255};
    Rgba8 body_hot{52, 52, 58, 255};
    Rgba8 pointer{236, 236, 236, 255};
  };
  Knob() = default;
  explicit Knob(const Palette& palette) : palette_(palette) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

  // The arc as a fresh path (see append_knob_arc).
  static Path arc(float cx, float cy, float radius, float from_degrees, float to_degrees, float scale);

 private:
  Palette palette_;
};

// A vertical fader: slot, accent fill below the cap, cap with an indicator line.
class Fader final : public Widget {
 public:
  struct Palette {
    Rgba8 slot{70, 70, 74, 255};
    Rgba8 accent{255, 154, 46, 255};
    Rgba8 cap{58, 58, 64, 255};
    Rgba8 cap_hot{74, 74, 82, 255};
    Rgba8 indicator{236, 236, 236, 255};
  };
  Fader() = default;
  explicit Fader(const Palette& palette) : palette_(palette) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Palette palette_;
};

// A vertical stepped slider: a fader with tick pairs at the steps instead of the accent fill.
class Selector final : public Widget {
 public:
  struct Palette {
    Rgba8 slot{70, 70, 74, 255};
    Rgba8 accent{255, 154, 46, 255};
    Rgba8 cap{58, 58, 64, 255};
    Rgba8 cap_hot{74, 74, 82, 255};
    Rgba8 indicator{236, 236, 236, 255};
    Rgba8 ticks{150, 150, 158, 255};
  };
  Selector() = default;
  explicit Selector(const Palette& palette) : palette_(palette) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Palette palette_;
};

// A toggle lever: up at values from 0.5, down below; with 3 steps a centre dot in the middle.
class Bat final : public Widget {
 public:
  struct Palette {
    Rgba8 base{70, 70, 74, 255};
    Rgba8 lever{236, 236, 236, 255};
    Rgba8 accent{255, 154, 46, 255};
  };
  Bat() = default;
  explicit Bat(const Palette& palette) : palette_(palette) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Palette palette_;
};

// A button or radio lamp: lit from value 0.5.
class Lamp final : public Widget {
 public:
  struct Palette {
    Rgba8 off{70, 70, 76, 255};
    Rgba8 off_hot{88, 88, 96, 255};
    Rgba8 on{255, 154, 46, 255};
  };
  Lamp() = default;
  explicit Lamp(const Palette& palette) : palette_(palette) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Palette palette_;
};

// A drop-down or preset field box with a chevron (the text is the editor's business).
class Field final : public Widget {
 public:
  struct Palette {
    Rgba8 background{24, 24, 27, 255};
    Rgba8 background_hot{36, 36, 40, 255};
    Rgba8 border{220, 220, 220, 90};
    Rgba8 chevron{237, 237, 237, 255};
  };
  Field() = default;
  explicit Field(const Palette& palette) : palette_(palette) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Palette palette_;
};

// An action area over the faceplate's own artwork: a faint highlight while hovered or pressed,
// nothing at rest.
class Push final : public Widget {
 public:
  struct Palette {
    Rgba8 hovered{255, 255, 255, 22};
    Rgba8 pressed{255, 255, 255, 48};
  };
  Push() = default;
  explicit Push(const Palette& palette) : palette_(palette) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Palette palette_;
};

// A page tab: a box, brighter while its page is shown, with a lamp lit from value 0.5.
class Tab final : public Widget {
 public:
  struct Palette {
    Rgba8 background{24, 24, 27, 255};
    Rgba8 background_selected{58, 58, 64, 255};
    Rgba8 border{220, 220, 220, 90};
    Rgba8 lamp_off{70, 70, 76, 255};
    Rgba8 lamp_on{255, 154, 46, 255};
  };
  Tab() = default;
  explicit Tab(const Palette& palette) : palette_(palette) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Palette palette_;
};

// Draws nothing (a canvas waiting for a product widget).
class Blank final : public Widget {
 public:
  void draw(PixmapMut, const Rect&, const Transform&, const ControlState&) override {}
};

// Sprite widgets. Each holds a shared skin raster (SkinCache::get), borrows it for the length of
// one draw (a nested borrow is an invariant failure), asks every layer to prefetch when the
// scale changed, and draws layer i at logical (px, py) with the transform
// transform · translate(px, py) · scale(1/s), s the transform's scale magnitude. A layer index
// outside the skin (too few layers for the widget's mode) is an invariant failure.

// A knob from a skin. With a period: a body frame chosen by the rotation's phase (layers 1..n-1)
// under a rotating pointer (layer 0). Without: a film strip (n > 2), or a fixed layer 0 under a
// rotating layer 1 (n = 2).
class SpriteKnob final : public Widget {
 public:
  explicit SpriteKnob(Shared<SkinRaster> skin);
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

  // The body layer shown at rotation `theta_degrees` by a skin with `layers` layers and this
  // period (> 0): the phase's nearest of the n - 1 frames, halves up, wrapping to frame 1.
  static std::size_t body_frame(float theta_degrees, float period_degrees, std::size_t layers);

 private:
  Shared<SkinRaster> skin_;
  float sweep_degrees_;
  float period_degrees_;
};

// A fader or selector from a skin: 1 layer is a cap over the vector slot; 2 or more are track,
// optional fill picture below the cap's centre line, and cap; 4 layers (track, fill, dimmed cap,
// cap) show the dimmed look themselves in fader mode.
class SpriteFader final : public Widget {
 public:
  enum class Mode : std::uint8_t { Fader, Selector };
  SpriteFader(Shared<SkinRaster> skin, Mode mode, const Selector::Palette& palette = {});
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;
  bool draws_dimmed() const override { return draws_dimmed_; }

 private:
  Shared<SkinRaster> skin_;
  Selector::Palette palette_;
  Mode mode_;
  bool draws_dimmed_;
};

// A toggle, button or radio from a skin: layer 0 off and 1 on, or with more layers the value's
// nearest frame.
class SpriteSwitch final : public Widget {
 public:
  explicit SpriteSwitch(Shared<SkinRaster> skin) : skin_(std::move(skin)) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Shared<SkinRaster> skin_;
};

// A tab from a skin: layer `selected`, or with 4 layers (lamp off / on) x (unselected /
// selected).
class SpriteTab final : public Widget {
 public:
  explicit SpriteTab(Shared<SkinRaster> skin) : skin_(std::move(skin)) {}
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState& state) override;

 private:
  Shared<SkinRaster> skin_;
};

}  // namespace ondrel
