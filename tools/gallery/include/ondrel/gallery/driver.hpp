#pragma once
// Drives the gallery's editor as a window and a person would: an editor view over the
// gallery's state, raw pointer and key events on an editor clock that moves on with every
// event, timer ticks every 16 ms, and frames rendered offscreen. Tests and the gallery tool
// share it, so what a test proves is what the pictures show.
//
// Main thread only.

#include <filesystem>
#include <string_view>

#include "ondrel/core/input.hpp"
#include "ondrel/core/raster.hpp"
#include "ondrel/gallery/gallery.hpp"
#include "ondrel/view.hpp"

namespace ondrel::gallery {

class Driver {
 public:
  // The gallery over a store under `home`, its view at `zoom` with the gallery's panels.
  explicit Driver(const std::filesystem::path& home, float zoom = 1.0f);

  Gallery& gallery() noexcept { return gallery_; }
  EditorState& state() noexcept { return gallery_.state(); }
  EditorView& view() noexcept { return view_; }
  double now() const noexcept { return now_ms_; }

  // Each event moves the clock on by a few milliseconds first (a double click needs two
  // clicks within its interval; use `wait` to keep clicks apart).
  void move(Point p, Modifiers modifiers = {});
  void press(Point p, MouseButton button = MouseButton::left(), Modifiers modifiers = {});
  void release(Point p, MouseButton button = MouseButton::left(), Modifiers modifiers = {});
  // Move there, press and release, then wait long enough that the next click is a new one.
  void click(Point p, MouseButton button = MouseButton::left(), Modifiers modifiers = {});
  void wheel(Point p, float lines);
  // A key pressed and released.
  void key(Key::Code code, Modifiers modifiers = {});
  // One character key per code point of `text` (UTF-8).
  void type(std::string_view text, Modifiers modifiers = {});
  // Timer ticks every 16 ms over `ms`.
  void wait(double ms);
  void tick();

  // Renders what changed into the frame and returns it.
  const Pixmap& render();
  const Pixmap& frame() const noexcept { return frame_; }

 private:
  void handle(RawKind kind);

  Gallery gallery_;
  EditorView view_;
  Pixmap frame_;
  double now_ms_ = 0.0;
};

}  // namespace ondrel::gallery
