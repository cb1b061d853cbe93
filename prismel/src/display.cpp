#include "prismel/display.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <variant>

#include "display_area.hpp"
#include "display_shapes.hpp"
#include "ondrel/editor.hpp"

namespace prismel {
namespace {

using area::div255;
using ondrel::Colour;
using ondrel::Paint;
using ondrel::Path;
using shape::fill_under;
using shape::stroke_curve;
using shape::unit;

constexpr double LOW_HZ = 40.0;
constexpr double HIGH_HZ = 16000.0;
constexpr double TOP_DB = 6.0;
constexpr double RANGE_DB = 84.0;  // -78 ... +6
constexpr float INSET = 4.0f;
// Positions travel as the low 24 bits of the engine's sample count.
constexpr std::uint64_t POSITION_WRAP = std::uint64_t{1} << 24;
constexpr std::uint64_t POSITION_HALF = std::uint64_t{1} << 23;
constexpr double HOLD_FALL_DB_PER_S = 60.0;

const double LOG_SPAN = std::log(HIGH_HZ / LOW_HZ);

constexpr Colour BACKGROUND = Colour::from_rgba8(11, 13, 16);
constexpr Colour GRID_BRIGHT = Colour::from_rgba8(42, 47, 55);
constexpr Colour GRID_DIM = Colour::from_rgba8(26, 30, 36);
constexpr Colour PEAK = Colour::from_rgba8(127, 156, 191);
constexpr Colour INPUT = Colour::from_rgba8(210, 58, 44);
constexpr Colour BOOST = Colour::from_rgba8(242, 163, 58);
constexpr Colour CUT = Colour::from_rgba8(138, 36, 28);
constexpr Colour OUTPUT = Colour::from_rgba8(242, 163, 58);
constexpr Colour SINGING = Colour::from_rgba8(255, 236, 200);

// Opacities are drawn in whole steps of 1/255.
float opacity(double v) noexcept { return static_cast<float>(std::round(unit(v) * 255.0) / 255.0); }

// The inner rectangle the axes span.
struct Axes {
  float x, y, w, h;

  float x_of(double frequency) const noexcept {
    return static_cast<float>(x + w * unit(std::log(frequency / LOW_HZ) / LOG_SPAN));
  }
  float y_of(double db) const noexcept {
    return static_cast<float>(y + h - h * unit((db + RANGE_DB - TOP_DB) / RANGE_DB));
  }
};

Axes axes_of(const ondrel::Rect& r) noexcept {
  return Axes{r.x + INSET, r.y + INSET, r.width - 2 * INSET, r.height - 2 * INSET};
}

// The output level over an input level: the response in dB, floored at -120 dB. A response
// that is not a number (a damaged frame) shows no effect rather than a wall of cut.
double output_db(double input_db, float response) noexcept {
  if (std::isnan(response)) {
    return input_db;
  }
  return input_db + 20.0 * std::log10(std::max(static_cast<double>(response), 1e-6));
}

bool is_audible(double frequency) noexcept { return frequency >= LOW_HZ && frequency <= HIGH_HZ; }

Paint solid(Colour colour, float alpha) {
  Paint p = Paint::solid(colour);
  p.opacity = alpha;
  return p;
}

}  // namespace

bool ScopeDisplay::update(ondrel::EditorState& state) {
  const ondrel::Live& live = state.live();
  return update_from(live.frame(), live.frame_sequence(), state.now_ms);
}

bool ScopeDisplay::update_from(std::span<const float> frame, std::uint64_t sequence, double now_ms) {
  bool changed = false;
  if (sequence != 0 && sequence != last_sequence_) {
    last_sequence_ = sequence;
    if (auto parsed = Observation::from_frame(frame)) {
      take_hold(*parsed);
      observation_ = *parsed;
      received_at_ = now_ms;
      ++generation_;
      changed = true;
    }
  }
  const bool was_live = live_;
  live_ = observation_.has_value() && now_ms - received_at_ < LIVE_MS;
  return changed || live_ != was_live;
}

void ScopeDisplay::take_hold(const Observation& o) {
  const std::uint64_t position = o.total;
  if (!last_total_ || (position < *last_total_ && *last_total_ - position <= POSITION_HALF)) {
    // First observation, or the stream went back (a reset or a jump): start over.
    last_total_ = position;
    hold_ = o.spectrum;
    has_hold_ = true;
    return;
  }
  // Elapsed samples, across the wrap of the 24-bit position.
  const std::uint64_t elapsed =
      position >= *last_total_ ? position - *last_total_ : position + POSITION_WRAP - *last_total_;
  last_total_ = position;
  if (!has_hold_) {
    hold_ = o.spectrum;
    has_hold_ = true;
    return;
  }
  // 60 dB per second of audio: the hold stands still while the host is stopped.
  const double drop =
      static_cast<double>(elapsed) / std::fmax(static_cast<double>(o.sample_rate), 1.0) * HOLD_FALL_DB_PER_S;
  for (std::size_t i = 0; i < SPECTRUM_POINTS; ++i) {
    const float fallen = static_cast<float>(hold_[i] - drop);
    const float fresh = o.spectrum[i];
    if (!std::isfinite(fresh)) {
      // Nothing measured here: the hold keeps falling.
      hold_[i] = fallen;
    } else if (!std::isfinite(hold_[i])) {
      // A non-finite hold would never fall back into range; the next real value replaces it.
      hold_[i] = fresh;
    } else {
      hold_[i] = std::max(fallen, fresh);
    }
  }
}

float ScopeDisplay::held_db(double frequency) const noexcept {
  const double t = unit(std::log(frequency / LOW_HZ) / LOG_SPAN) * double(SPECTRUM_POINTS - 1);
  const auto k = std::min(static_cast<std::size_t>(t), SPECTRUM_POINTS - 2);
  return static_cast<float>(hold_[k] + (double(hold_[k + 1]) - hold_[k]) * (t - double(k)));
}

void ScopeDisplay::compute_points(const ondrel::Rect& inner) {
  const Axes a{inner.x, inner.y, inner.width, inner.height};
  const auto columns = static_cast<std::size_t>(std::max(1.0f, std::ceil(a.w)));
  points_.resize(columns + 1);
  for (std::size_t c = 0; c <= columns; ++c) {
    const double along = std::min(double(c), double(a.w));
    const double f = LOW_HZ * std::pow(HIGH_HZ / LOW_HZ, along / a.w);
    const double s = held_db(f);
    const double o = output_db(s, observation_->response(f));
    points_[c] = Point{static_cast<float>(a.x + along), a.y_of(s), a.y_of(o)};
  }
}

namespace {

// Background and grid: everything drawn before the observation.
void paint_backdrop(ondrel::PixmapMut pixmap, const ondrel::Rect& rect, const ondrel::Transform& transform) {
  ondrel::fill_rect(pixmap, rect.x, rect.y, rect.width, rect.height, Paint::solid(BACKGROUND), transform);
  const Axes a = axes_of(rect);
  if (!(a.w > 0.0f) || !(a.h > 0.0f) || !std::isfinite(a.w) || !std::isfinite(a.h)) {
    return;
  }
  // Decades brighter than their 2x and 5x lines; 0 dB brighter than the 12 dB steps.
  for (double decade = 10.0; decade <= 10000.0; decade *= 10.0) {
    for (const double m : {1.0, 2.0, 5.0}) {
      const double f = m * decade;
      if (is_audible(f)) {
        const float x = a.x_of(f);
        line(pixmap, transform, Paint::solid(m == 1.0 ? GRID_BRIGHT : GRID_DIM), x, a.y, x, a.y + a.h);
      }
    }
  }
  for (int db = 0; db >= -72; db -= 12) {
    const float y = a.y_of(db);
    line(pixmap, transform, Paint::solid(db == 0 ? GRID_BRIGHT : GRID_DIM), a.x, y, a.x + a.w, y);
  }
}

// The whole-pixel offset of a transform that only scales by `scale` and moves by whole pixels
// (every transform the compositor passes); none for any other.
std::optional<std::array<std::int64_t, 2>> whole_pixel_shift(const ondrel::Transform& t, float scale) noexcept {
  if (t.kx != 0.0f || t.ky != 0.0f || t.sx != scale || t.sy != scale || !(std::fabs(t.tx) < 1e9f) ||
      !(std::fabs(t.ty) < 1e9f) || t.tx != std::floor(t.tx) || t.ty != std::floor(t.ty)) {
    return std::nullopt;
  }
  return std::array<std::int64_t, 2>{static_cast<std::int64_t>(t.tx), static_cast<std::int64_t>(t.ty)};
}

}  // namespace

void ScopeDisplay::draw_backdrop(ondrel::PixmapMut pixmap, const ondrel::Rect& rect,
                                 const ondrel::Transform& transform) {
  const float scale = transform.sx;
  const auto shift = whole_pixel_shift(transform, scale);
  if (!shift) {
    paint_backdrop(pixmap, rect, transform);
    return;
  }
  if (!backdrop_ || !(backdrop_->rect == rect) || backdrop_->scale != scale) {
    // Painted once per rect and scale, placed on the frame's pixel grid, so that copying it
    // gives exactly the pixels drawing it would.
    const ondrel::PixelRect at = rect.to_physical(scale);
    auto pixels = ondrel::Pixmap::create(static_cast<std::uint32_t>(std::max(at.width, 1)),
                                         static_cast<std::uint32_t>(std::max(at.height, 1)));
    if (!pixels) {
      paint_backdrop(pixmap, rect, transform);
      return;
    }
    paint_backdrop(
        pixels->view_mut(), rect,
        ondrel::Transform{scale, 0.0f, 0.0f, scale, -static_cast<float>(at.x), -static_cast<float>(at.y)});
    // Each row's run of opaque pixels, copied whole; only the pixels around it blend.
    std::vector<std::array<std::uint32_t, 2>> opaque(pixels->height(), {0, 0});
    for (std::uint32_t y = 0; y < pixels->height(); ++y) {
      const std::uint8_t* row = pixels->bytes().data() + std::size_t{y} * pixels->width() * 4;
      std::uint32_t begin = 0;
      while (begin < pixels->width() && row[begin * 4 + 3] != 255) {
        ++begin;
      }
      std::uint32_t end = begin;
      while (end < pixels->width() && row[end * 4 + 3] == 255) {
        ++end;
      }
      opaque[y] = {begin, end};
    }
    backdrop_ = Backdrop{std::move(*pixels), at, rect, scale, std::move(opaque)};
  }
  const Backdrop& b = *backdrop_;
  // The backdrop's pixel (0, 0) lands on target pixel (x0, y0).
  const std::int64_t x0 = b.at.x + (*shift)[0];
  const std::int64_t y0 = b.at.y + (*shift)[1];
  const std::int64_t left = std::max<std::int64_t>(x0, 0);
  const std::int64_t right = std::min<std::int64_t>(x0 + b.pixels.width(), pixmap.width);
  const std::int64_t top = std::max<std::int64_t>(y0, 0);
  const std::int64_t bottom = std::min<std::int64_t>(y0 + b.pixels.height(), pixmap.height);
  const auto over = [](const std::uint8_t* s, std::uint8_t* d) {
    const std::uint32_t a = s[3];
    if (a == 255) {
      std::memcpy(d, s, 4);
    } else if (a != 0) {
      const std::uint32_t keep = 255 - a;
      d[0] = static_cast<std::uint8_t>(s[0] + div255(d[0] * keep));
      d[1] = static_cast<std::uint8_t>(s[1] + div255(d[1] * keep));
      d[2] = static_cast<std::uint8_t>(s[2] + div255(d[2] * keep));
      d[3] = static_cast<std::uint8_t>(a + div255(d[3] * keep));
    }
  };
  for (std::int64_t y = top; y < bottom; ++y) {
    const std::uint8_t* source = b.pixels.bytes().data() + static_cast<std::size_t>(y - y0) * b.pixels.width() * 4;
    std::uint8_t* target = pixmap.data + static_cast<std::size_t>(y) * pixmap.width * 4;
    // The opaque run (in target columns, clipped), then the anti-aliased pixels around it.
    const auto [begin, end] = b.opaque[static_cast<std::size_t>(y - y0)];
    const std::int64_t run0 = std::clamp<std::int64_t>(x0 + begin, left, right);
    const std::int64_t run1 = std::clamp<std::int64_t>(x0 + end, run0, right);
    if (run1 > run0) {
      std::memcpy(target + run0 * 4, source + (run0 - x0) * 4, static_cast<std::size_t>(run1 - run0) * 4);
    }
    for (std::int64_t x = left; x < run0; ++x) {
      over(source + (x - x0) * 4, target + x * 4);
    }
    for (std::int64_t x = run1; x < right; ++x) {
      over(source + (x - x0) * 4, target + x * 4);
    }
  }
}

void ScopeDisplay::draw(ondrel::PixmapMut pixmap, const ondrel::Rect& rect, const ondrel::Transform& transform,
                        const ondrel::ControlState&) {
  draw_backdrop(pixmap, rect, transform);
  const Axes a = axes_of(rect);
  if (!(a.w > 0.0f) || !(a.h > 0.0f) || !std::isfinite(a.w) || !std::isfinite(a.h)) {
    return;
  }
  if (!observation_ || !has_hold_) {
    return;
  }
  const Observation& o = *observation_;
  const double lit = live_ ? 1.0 : DIM;

  for (std::size_t i = 0; i < std::min<std::size_t>(o.peak_count, OBSERVED_PEAKS); ++i) {
    const double f = o.peaks[i].frequency;
    if (is_audible(f)) {
      const float x = a.x_of(f);
      line(pixmap, transform, solid(PEAK, opacity((0.15 + 0.45 * unit(o.peaks[i].salience)) * lit)), x, a.y, x,
           a.y + a.h);
    }
  }

  const ondrel::Rect inner{a.x, a.y, a.w, a.h};
  if (points_generation_ != generation_ || !(points_rect_ == inner)) {
    compute_points(inner);
    points_generation_ = generation_;
    points_rect_ = inner;
  }
  const float bottom = a.y + a.h;

  {
    fill_under(
        pixmap, transform, solid(INPUT, opacity(0.07 * lit)), points_.size(),
        [this](std::size_t i) {
          return std::array<float, 2>{points_[i].x, points_[i].input_y};
        },
        a.x, a.x + a.w, bottom);
  }

  const float boost_near = opacity(lit);
  const float boost_far = opacity(0.2 * lit);
  const float cut_near = opacity(0.4 * lit);
  const float cut_far = opacity(0.05 * lit);
  for (std::size_t c = 0; c + 1 < points_.size(); ++c) {
    const Point& p = points_[c];
    const float width = points_[c + 1].x - p.x;
    if (p.input_y - p.output_y > 0.5f) {
      gradient_column(pixmap, transform, BOOST, p.x, width, p.output_y, p.input_y, boost_near, boost_far);
    } else if (p.output_y - p.input_y > 0.5f) {
      gradient_column(pixmap, transform, CUT, p.x, width, p.input_y, p.output_y, cut_near, cut_far);
    }
  }

  stroke_curve(pixmap, transform, solid(INPUT, opacity(0.9 * lit)), 1.0f, points_.size(), [this](std::size_t i) {
    return std::array<float, 2>{points_[i].x, points_[i].input_y};
  });

  {
    // The output only where it differs visibly (half a dB) from the input, with one point of
    // margin on each side so that each piece leaves and rejoins the input line.
    const float visible = a.h / 168.0f;
    const auto differs = [&](std::size_t c) {
      return std::fabs(points_[c].input_y - points_[c].output_y) > visible;
    };
    const Paint paint = solid(OUTPUT, opacity(lit));
    std::size_t start = 0;  // the first point of the current piece
    std::size_t run = 0;    // points in it
    for (std::size_t c = 0; c <= points_.size(); ++c) {
      const bool member = c < points_.size() &&
                          (differs(c) || (c > 0 && differs(c - 1)) || (c + 1 < points_.size() && differs(c + 1)));
      if (member) {
        start = run == 0 ? c : start;
        ++run;
        continue;
      }
      if (run > 1) {
        stroke_curve(pixmap, transform, paint, 1.5f, run, [this, start](std::size_t i) {
          return std::array<float, 2>{points_[start + i].x, points_[start + i].output_y};
        });
      }
      run = 0;
    }
  }

  for (const Observation::VoiceView& v : o.voices) {
    if (v.state == 0 || !is_audible(v.frequency)) {
      continue;
    }
    const double l = unit(v.level);
    float radius = 1.5f;
    Colour colour = OUTPUT;
    double alpha = 0.2 + 0.4 * l;
    if (v.state == 1) {
      radius = static_cast<float>(1.5 + l);
      alpha = 0.35 + 0.65 * l;
    } else if (v.state == 2) {
      radius = static_cast<float>(2.5 + l);
      colour = SINGING;
      alpha = 0.7 + 0.3 * l;
    }
    const double f = v.frequency;
    const float y = a.y_of(output_db(held_db(f), o.response(f)));
    ondrel::fill_path(pixmap, Path::circle(a.x_of(f), y, radius), solid(colour, opacity(alpha * lit)),
                      ondrel::FillRule::NonZero, transform);
  }
}

}  // namespace prismel
