#include "ondrel/core/telemetry_widgets.hpp"

#include <algorithm>
#include <cmath>

#include "ondrel/base/invariant.hpp"

namespace ondrel {
namespace {

Colour colour_of(Rgba8 c) noexcept { return Colour::from_rgba8(c.r, c.g, c.b, c.a); }

bool is_valid(const Colour& c) noexcept {
  const auto ok = [](float v) { return v >= 0.0f && v <= 1.0f; };  // false for NaN
  return ok(c.r) && ok(c.g) && ok(c.b) && ok(c.a);
}

Colour mix(const Colour& from, const Colour& to, float t) noexcept {
  return Colour{from.r + t * (to.r - from.r), from.g + t * (to.g - from.g), from.b + t * (to.b - from.b),
                from.a + t * (to.a - from.a)};
}

// The zone colour at `db`: the first stop's below it, the last one's above it, interpolated
// between neighbouring stops.
Colour zone_colour(const MeterStyle& style, float db) noexcept {
  const auto& zones = style.zones;
  if (db <= zones.front().db) {
    return colour_of(zones.front().colour);
  }
  for (std::size_t i = 1; i < zones.size(); ++i) {
    if (db <= zones[i].db) {
      const float t = (db - zones[i - 1].db) / (zones[i].db - zones[i - 1].db);
      return mix(colour_of(zones[i - 1].colour), colour_of(zones[i].colour), t);
    }
  }
  return colour_of(zones.back().colour);
}

}  // namespace

Meter::Meter(Shared<MeterReading> reading, const MeterStyle& style)
    : reading_(std::move(reading)), style_(style) {}

void Meter::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState&) {
  // The reading is only ever borrowed for a copy; finding it busy means a re-entrant draw,
  // which skips rather than shows a half-written reading.
  const auto borrowed = reading_.try_borrow();
  if (!borrowed) {
    return;
  }
  const MeterReading reading = *borrowed;
  const float n = float(std::max<std::uint16_t>(style_.segments, 1));
  const float gap = style_.gap;
  const float segment_h = (rect.height - (n - 1.0f) * gap) / n;
  const float step = (style_.ceiling_db - style_.floor_db) / n;
  const float column_w = (rect.width - gap) / 2.0f;
  const Colour background = colour_of(style_.background);
  const std::uint8_t channels = std::min<std::uint8_t>(reading.channels, 2);

  for (int column = 0; column < 2; ++column) {
    // A mono reading shows its one channel in both columns.
    const int channel = channels == 1 ? 0 : column;
    const bool exists = channel < channels;
    const float bar = exists ? reading.bar_db[std::size_t(channel)] : 0.0f;
    const float peak = exists ? reading.peak_db[std::size_t(channel)] : 0.0f;
    const float x = rect.x + float(column) * (column_w + gap);
    for (int i = 0; float(i) < n; ++i) {
      const float lower = style_.floor_db + float(i) * step;
      const float centre = lower + step / 2.0f;
      const Colour zone = zone_colour(style_, centre);
      const bool lit = exists && (lower < bar || (lower < peak && lower + step >= peak));
      Colour colour = lit ? zone : mix(background, zone, style_.unlit);
      if (!is_valid(colour)) {
        colour = background;
      }
      const float y = rect.y + rect.height - float(i + 1) * segment_h - float(i) * gap;
      fill_rect(pixmap, x, y, column_w, segment_h, Paint::solid(colour), transform);
    }
  }
}

Scope::Scope(SampleList samples, const ScopeStyle& style) : samples_(std::move(samples)), style_(style) {}

void Scope::draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState&) {
  const float range = style_.range;
  // The clamp below needs a lower bound not above its upper bound.
  ensure(-range <= range, "a scope's range is a number not below zero");
  const float cy = rect.y + rect.height / 2.0f;
  thread_local Path path;
  path.clear();
  const auto borrowed = samples_.try_borrow();
  const std::size_t n = borrowed ? borrowed->size() : 0;
  if (n == 0) {
    path.move_to(rect.x, cy).line_to(rect.x + rect.width, cy);
  } else {
    const float k = std::max(rect.height / 2.0f - style_.trace_width, 0.0f) / range;
    const float dx = n >= 3 ? rect.width / float(n - 1) : rect.width;
    const std::vector<float>& v = *borrowed;
    for (std::size_t i = 0; i < n; ++i) {
      // A NaN from the audio side draws as silence; a range of 0 as a flat line.
      const float sample = std::isnan(v[i]) ? 0.0f : std::clamp(v[i], -range, range);
      const float px = rect.x + float(i) * dx;
      const float py = cy - (sample == 0.0f ? 0.0f : sample * k);
      if (i == 0) {
        path.move_to(px, py);
      } else {
        path.line_to(px, py);
      }
    }
  }
  // The round caps reach half a trace width past the rect; the trace moves with the samples.
  const auto clip = control_clip(rect, transform);
  stroke_path(pixmap, path, Paint::solid(colour_of(style_.trace)),
              Stroke{style_.trace_width, 4.0f, LineCap::Round, LineJoin::Round}, transform, clip);
  if (style_.baseline) {
    path.clear();
    path.move_to(rect.x, cy).line_to(rect.x + rect.width, cy);
    stroke_path(pixmap, path, Paint::solid(colour_of(style_.baseline->colour)),
                Stroke{style_.baseline->width, 4.0f, LineCap::Butt, LineJoin::Miter}, transform, clip);
  }
}

}  // namespace ondrel
