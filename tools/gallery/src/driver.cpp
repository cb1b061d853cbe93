/*
 * Plays input into the gallery's editor view on a simulated clock, so results do not depend on
 * real time. Every event goes through `handle`, which moves the clock and passes the event on with
 * its time. `wait` and `tick` let the editor run between events, and `render` draws its present
 * state into a frame kept for reuse.
 */
#include "ondrel/gallery/driver.hpp"

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/text.hpp"
#include "ondrel/core/assets.hpp"
#include "ondrel/standard_panels.hpp"

namespace ondrel::gallery {

namespace {

constexpr double EVENT_STEP_MS = 5.0;
constexpr double TICK_MS = 16.0;
// Longer than any double-click interval: clicks this far apart are single clicks.
constexpr double CLICK_GAP_MS = 600.0;
constexpr Colour FACEPLATE_COLOUR{0.16f, 0.16f, 0.18f, 1.0f};

Pixmap frame_for(const EditorView& view) {
  const auto [width, height] = view.frame_size();
  auto frame = Pixmap::create(width, height);
  ensure(frame.has_value(), "the gallery frame could not be made");
  return std::move(*frame);
}

}  // namespace

// The 1 x 1 frame is only a placeholder: the true size depends on the zoom, which is set in the
// body. The closing tick runs the editor once at time 0, before any event.
Driver::Driver(const std::filesystem::path& home, float zoom)
    : gallery_(home),
      view_(gallery_.state(), std::make_unique<EmbeddedRaster>(faceplate_layer(), FACEPLATE_COLOUR)),
      frame_(*Pixmap::create(1, 1)) {
  view_.panel_builders() = standard_panel_builders();
  view_.set_scale(zoom);
  frame_ = frame_for(view_);
  tick();
}

void Driver::handle(RawKind kind) {
  now_ms_ += EVENT_STEP_MS;
  view_.handle(state(), RawEvent{std::move(kind), now_ms_});
}

void Driver::move(Point p, Modifiers modifiers) { handle(raw::Move{modifiers, p}); }

void Driver::press(Point p, MouseButton button, Modifiers modifiers) { handle(raw::Press{modifiers, p, button}); }

void Driver::release(Point p, MouseButton button, Modifiers modifiers) {
  handle(raw::Release{modifiers, p, button});
}

void Driver::click(Point p, MouseButton button, Modifiers modifiers) {
  move(p, modifiers);
  press(p, button, modifiers);
  release(p, button, modifiers);
  // The three events take 15 ms; the gap then separates this click from the next.
  wait(CLICK_GAP_MS);
}

void Driver::wheel(Point p, float lines) { handle(raw::Wheel{{}, p, {0, lines}}); }

void Driver::key(Key::Code code, Modifiers modifiers) {
  handle(raw::Key{Key::of(code), modifiers, true});
  handle(raw::Key{Key::of(code), modifiers, false});
}

// Each character costs two events, so the clock moves on 10 ms. Bytes that are not UTF-8 are
// skipped without an event.
void Driver::type(std::string_view text, Modifiers modifiers) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    at += c.length;
    if (c.code) {
      handle(raw::Key{Key::character(*c.code), modifiers, true});
      handle(raw::Key{Key::character(*c.code), modifiers, false});
    }
  }
}

void Driver::wait(double ms) {
  const double until = now_ms_ + ms;
  // Only whole steps tick: 600 ms gives 37 ticks, up to 592 ms, and the last 8 ms pass without
  // one. A wait under 16 ms ticks not at all.
  while (now_ms_ + TICK_MS <= until) {
    now_ms_ += TICK_MS;
    tick();
  }
  now_ms_ = until;
}

void Driver::tick() {
  gallery_.feed_tone();
  view_.tick(state(), now_ms_);
}

const Pixmap& Driver::render() {
  // The view's size may have changed since the last call, for instance through its scale.
  if (const auto [width, height] = view_.frame_size(); width != frame_.width() || height != frame_.height()) {
    frame_ = frame_for(view_);
  }
  view_.render(state(), frame_.view_mut());
  return frame_;
}

}  // namespace ondrel::gallery
