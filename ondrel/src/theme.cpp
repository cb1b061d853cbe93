/*
 * Keeps one current theme per thread, which Scope replaces for its lifetime, and looks up colours
 * in it by role. Nested scopes have to end in reverse order, because each puts back the theme it
 * found.
 */
#include "ondrel/theme.hpp"

#include <algorithm>

#include "ondrel/dialog.hpp"

namespace ondrel::theme {

namespace {

Theme& thread_theme() noexcept {
  thread_local Theme theme = DEFAULT_THEME;
  return theme;
}

}  // namespace

const Theme& current() noexcept { return thread_theme(); }

Colour to_colour(Rgba8 rgba) noexcept { return Colour::from_rgba8(rgba.r, rgba.g, rgba.b, rgba.a); }

Colour colour(std::size_t role) noexcept { return to_colour(current()[role]); }

Scope::Scope(const Theme& theme) noexcept : previous_(thread_theme()) { thread_theme() = theme; }

Scope::~Scope() { thread_theme() = previous_; }

void draw_close(PixmapMut pixmap, const Rect& rect, bool hovered, const Transform& transform) {
  if (hovered) {
    dialog::fill_rounded(pixmap, transform, rect, colour(HOVER));
  }
  const float cx = rect.x + rect.width / 2;
  const float cy = rect.y + rect.height / 2;
  // Half the cross's extent is a fifth of the shorter side but at least 2.5: a 20 by 16 rect gives
  // 3.2, a 10 by 10 one 2.5.
  const float a = std::max(0.2f * std::min(rect.width, rect.height), 2.5f);
  Path cross;
  cross.move_to(cx - a, cy - a).line_to(cx + a, cy + a);
  cross.move_to(cx + a, cy - a).line_to(cx - a, cy + a);
  stroke_path(pixmap, cross, Paint::solid(colour(hovered ? TEXT : CLOSE)),
              Stroke{1.4f, 4.0f, LineCap::Round, LineJoin::Miter}, transform);
}

}  // namespace ondrel::theme
