#pragma once
// The panel colour theme: ten colours that every panel, the drop-down field and the tooltip
// draw with. The editor state holds the theme; the view makes it the thread's current theme
// for the length of each render, so drawing code reads it without being handed it.
//
// Main thread only (the current theme is per thread).

#include <array>
#include <cstddef>
#include <utility>

#include "ondrel/core/color.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/raster.hpp"

namespace ondrel {

// The ten panel colours (straight alpha), in order: background, outline, main text, secondary
// text, close glyph at rest, hover, emphasis, spare accent, scroll-bar track, scroll-bar thumb.
using Theme = std::array<Rgba8, 10>;
inline constexpr Theme DEFAULT_THEME{{
    {24, 24, 27, 255},
    {220, 220, 220, 90},
    {237, 237, 237, 255},
    {237, 237, 237, 96},
    {180, 180, 186, 255},
    {255, 255, 255, 18},
    {226, 38, 46, 150},
    {255, 107, 96, 255},
    {255, 255, 255, 14},
    {255, 255, 255, 70},
}};

namespace theme {

// Colour roles by position in the theme.
enum Role : std::size_t {
  BACKGROUND = 0,
  OUTLINE = 1,
  TEXT = 2,
  SECONDARY = 3,
  CLOSE = 4,
  HOVER = 5,
  EMPHASIS = 6,
  ACCENT = 7,
  TRACK = 8,
  THUMB = 9,
};

// This thread's current theme: DEFAULT_THEME outside `with`.
const Theme& current() noexcept;
// Colour `role` of the current theme as a paint colour.
Colour colour(std::size_t role) noexcept;
Colour to_colour(Rgba8 rgba) noexcept;

// Restores the thread's previous theme when it goes out of scope, also on unwinding.
class Scope {
 public:
  explicit Scope(const Theme& theme) noexcept;
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Theme previous_;
};

// Runs `render` with `theme` as the thread's current theme, then restores the previous one.
template <typename F>
decltype(auto) with(const Theme& theme, F&& render) {
  const Scope scope(theme);
  return std::forward<F>(render)();
}

// The close glyph (a cross) in `rect`, with the hover box when `hovered`.
void draw_close(PixmapMut pixmap, const Rect& rect, bool hovered, const Transform& transform);

}  // namespace theme
}  // namespace ondrel
