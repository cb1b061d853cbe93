#include "prismel/display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "ondrel/bridge/link.hpp"
#include "ondrel/editor.hpp"
#include "prismel/faceplate.hpp"
#include "prismel/params.hpp"
#include "prismel/wiring.hpp"

namespace prismel {
namespace {

constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr ondrel::Rect DISPLAY_RECT = faceplate::CONTROLS[faceplate::DISPLAY_CONTROL].rect;

// An engine that publishes whatever frame it is given.
class FrameEngine final : public ondrel::Engine {
 public:
  explicit FrameEngine(std::vector<float> frame) : frame_(std::move(frame)) {}
  void process(std::span<const std::span<float>>) noexcept override {}
  void reset() noexcept override {}
  void frame(ondrel::FunctionRef<void(std::span<const float>)> sink) noexcept override { sink(frame_); }
  void set_param(std::size_t, float) noexcept override {}

 private:
  std::vector<float> frame_;
};

// The product's editor state over a real bridge whose telemetry carries frames up to 400
// words (so that frames of the wrong length can travel), and a display reading its digest the
// way the editor view ticks it.
struct Feed {
  Feed() : Feed(ondrel::bridge_with_frame(default_values(), PARAM_COUNT, 1024, 400)) {}
  explicit Feed(ondrel::BridgeEnds ends) : engine(std::move(ends.engine)), editor(state(std::move(ends.ui))) {}

  // The audio side publishes `frame`; the editor ticks at `now_ms`.
  bool send(std::vector<float> frame, double now_ms) {
    FrameEngine source(std::move(frame));
    engine.telemetry().write_engine(source);
    return tick(now_ms);
  }
  bool send(const Observation& o, double now_ms) { return send(frame_of(o), now_ms); }
  bool tick(double now_ms) {
    editor.update_live(now_ms);
    editor.now_ms = now_ms;
    return display.update(editor);
  }

  static std::vector<float> frame_of(const Observation& o) {
    std::vector<float> frame(FRAME_WORDS);
    o.to_frame(frame);
    return frame;
  }

  ondrel::EngineEnd engine;
  ondrel::EditorState editor;
  ScopeDisplay display;
};

// A flat input spectrum at `db`, no voices, no peaks: Mix 100 %, Dry Cut off.
Observation flat(float db, std::uint64_t total = 48000) {
  Observation o = Observation::empty();
  o.total = total;
  o.spectrum.fill(db);
  return o;
}

// The display drawn at scale 1 into a picture of its own size.
ondrel::Pixmap picture(ScopeDisplay& display) {
  auto pixmap = ondrel::Pixmap::create(312, 198);
  pixmap->fill(ondrel::Colour::from_rgba8(90, 90, 90));
  display.draw(pixmap->view_mut(), DISPLAY_RECT,
               ondrel::Transform::from_translate(-DISPLAY_RECT.x, -DISPLAY_RECT.y), {});
  return std::move(*pixmap);
}

// The pixel at faceplate point (x, y).
ondrel::Rgba8 at(const ondrel::Pixmap& p, float x, float y) {
  return p.pixel(static_cast<std::uint32_t>(x - DISPLAY_RECT.x), static_cast<std::uint32_t>(y - DISPLAY_RECT.y));
}

// Axes of the inner rectangle (438, 34, 304, 190).
float x_of(double hz) { return static_cast<float>(438.0 + 304.0 * std::log(hz / 40.0) / std::log(400.0)); }
float y_of(double db) { return static_cast<float>(34.0 + 190.0 - 190.0 * (db + 78.0) / 84.0); }

// Colours of the drawing tell its parts apart: the grid is grey (green <= 47), the input red
// (green 58), the boost and the output orange (green 163).
ondrel::Paint solid_paint(ondrel::Colour colour, float opacity) {
  ondrel::Paint p = ondrel::Paint::solid(colour);
  p.opacity = opacity;
  return p;
}

bool is_orange(ondrel::Rgba8 p) { return p.g > 80 && p.r > p.b + 60; }
bool is_reddish(ondrel::Rgba8 p) { return p.r > p.g + 8; }

TEST(ScopeDisplay, BeforeTheFirstFrameOnlyBackgroundAndGrid) {
  Feed feed;
  EXPECT_FALSE(feed.tick(1000.0)) << "no frame yet: nothing changed";
  EXPECT_FALSE(feed.display.is_live());
  EXPECT_TRUE(feed.display.hold().empty());

  const ondrel::Pixmap p = picture(feed.display);
  for (std::uint32_t y = 0; y < p.height(); ++y) {
    for (std::uint32_t x = 0; x < p.width(); ++x) {
      const ondrel::Rgba8 px = p.pixel(x, y);
      ASSERT_EQ(px.a, 255);
      // Background (11, 13, 16) and grid colours up to (42, 47, 55): grey-blue only.
      ASSERT_LE(px.r, 42) << x << ", " << y;
      ASSERT_LE(px.g, 47) << x << ", " << y;
      ASSERT_LE(px.r, px.b) << x << ", " << y;
    }
  }
  EXPECT_EQ(at(p, 500, 200), (ondrel::Rgba8{11, 13, 16, 255})) << "background between grid lines";
  const ondrel::Rgba8 decade = at(p, x_of(1000), 150);
  const ondrel::Rgba8 half_decade = at(p, x_of(2000), 150);
  EXPECT_GT(decade.b, 16) << "the 1 kHz line";
  EXPECT_GT(decade.b, half_decade.b) << "decades are brighter than 2x lines";
  EXPECT_GT(at(p, 600, y_of(0)).b, at(p, 600, y_of(-12)).b) << "0 dB brighter than -12 dB";

  // The first frame turns it live and draws the spectrum.
  EXPECT_TRUE(feed.send(flat(-30), 1016.0));
  EXPECT_TRUE(feed.display.is_live());
  EXPECT_TRUE(is_reddish(at(picture(feed.display), 500, y_of(-30))));
}

TEST(ScopeDisplay, AFrameIsTakenOnceAndAWrongLengthOneIsSkipped) {
  Feed feed;
  EXPECT_TRUE(feed.send(flat(-30), 1000.0));
  EXPECT_FALSE(feed.tick(1016.0)) << "the same frame again changes nothing";

  // The same sequence number with other contents: not parsed again.
  ScopeDisplay& d = feed.display;
  EXPECT_FALSE(d.update_from(Feed::frame_of(flat(-10)), feed.editor.live().frame_sequence(), 1020.0));
  EXPECT_EQ(d.hold()[80], -30.0f);

  // One word short or long: ignored, the last observation stays, and the next tick does not
  // try the same frame again.
  for (const std::size_t words : {FRAME_WORDS - 1, FRAME_WORDS + 1}) {
    EXPECT_FALSE(feed.send(std::vector<float>(words, -10.0f), 1030.0)) << words;
    EXPECT_EQ(d.hold()[80], -30.0f) << words;
    EXPECT_FALSE(feed.tick(1040.0)) << words;
  }
  EXPECT_TRUE(feed.send(flat(-10, 49000), 1050.0));
  EXPECT_EQ(d.hold()[80], -10.0f);
}

TEST(ScopeDisplay, HoldFallsWithAudioTimeAndRestartsWhenThePositionGoesBack) {
  constexpr std::uint64_t WRAP = std::uint64_t{1} << 24;
  struct Case {
    const char* what;
    std::uint64_t first, second;
    float expected;  // hold after -20 dB then -100 dB at 48 kHz
  };
  const Case cases[] = {
      {"half a second later: 30 dB lower", 48000, 72000, -50.0f},
      {"two seconds later: fallen below the new spectrum", 48000, 144000, -100.0f},
      {"1000 samples back: a reset, the hold restarts", 48000, 47000, -100.0f},
      {"2^23 samples back: still a jump back", WRAP - 100, WRAP - 100 - (WRAP >> 1), -100.0f},
      {"wrapped from 2^24 - 216 to 200: 416 samples", WRAP - 216, 200, -20.0f - 416.0f / 48000.0f * 60.0f},
      {"the same position: no fall", 5000, 5000, -20.0f},
  };
  for (const Case& c : cases) {
    Feed feed;
    ASSERT_TRUE(feed.send(flat(-20, c.first), 1000.0)) << c.what;
    ASSERT_TRUE(feed.send(flat(-100, c.second), 1016.0)) << c.what;
    ASSERT_EQ(feed.display.hold().size(), SPECTRUM_POINTS);
    EXPECT_FLOAT_EQ(feed.display.hold()[17], c.expected) << c.what;
  }
}

TEST(ScopeDisplay, DamagedFramesNeitherStopNorStickTheDisplay) {
  Feed feed;
  ScopeDisplay& d = feed.display;
  Observation first = flat(-20, 48000);
  first.spectrum[4] = INF;
  ASSERT_TRUE(feed.send(first, 1000.0));

  // Points that are not finite are not measurements: the hold keeps falling there. An
  // infinite hold would never fall back into range; the next real value replaces it.
  Observation holes = flat(-100, 72000);
  holes.spectrum[3] = QUIET_NAN;
  holes.spectrum[5] = INF;
  ASSERT_TRUE(feed.send(holes, 1016.0));
  EXPECT_FLOAT_EQ(d.hold()[3], -50.0f);
  EXPECT_EQ(d.hold()[4], -100.0f);
  EXPECT_FLOAT_EQ(d.hold()[5], -50.0f);
  EXPECT_FLOAT_EQ(d.hold()[6], -50.0f);

  // Everything not a number, or infinite: drawn, nothing aborts, and the next good frame
  // brings the picture back.
  for (const float bad : {QUIET_NAN, INF, -INF}) {
    Feed f;
    ASSERT_TRUE(f.send(std::vector<float>(FRAME_WORDS, bad), 1000.0));
    const ondrel::Pixmap p = picture(f.display);
    EXPECT_EQ(p.pixel(0, 0).a, 255);
    ASSERT_TRUE(f.send(flat(-30, 1000), 1016.0));
    EXPECT_TRUE(is_reddish(at(picture(f.display), 500, y_of(-30)))) << bad;
  }
}

TEST(ScopeDisplay, DimsOnce250MillisecondsAfterTheLastFrame) {
  Feed feed;
  ASSERT_TRUE(feed.send(flat(-30), 1000.0));
  const ondrel::Rgba8 lit = at(picture(feed.display), 500, y_of(-30));
  EXPECT_FALSE(feed.tick(1100.0));
  EXPECT_FALSE(feed.tick(1249.0));
  EXPECT_TRUE(feed.tick(1250.0)) << "dimming is a change";
  EXPECT_FALSE(feed.display.is_live());
  EXPECT_FALSE(feed.tick(1266.0)) << "reported once";
  EXPECT_FALSE(feed.tick(5000.0));

  const ondrel::Rgba8 dim = at(picture(feed.display), 500, y_of(-30));
  // The input line at 0.9 opacity over the background, then at 0.9 x 0.45.
  EXPECT_GT(lit.r, 150);
  EXPECT_LT(dim.r, 120);
  EXPECT_GT(dim.r, 60);

  EXPECT_TRUE(feed.send(flat(-30, 96000), 5016.0)) << "a new frame lights it again";
  EXPECT_TRUE(feed.display.is_live());
}

TEST(ScopeDisplay, OutputCurveOnlyWhereTheResponseShows) {
  // No voices, Mix 100 %, Dry Cut off: the response is 1 everywhere, so nothing orange.
  Feed plain;
  ASSERT_TRUE(plain.send(flat(-30), 1000.0));
  const ondrel::Pixmap p = picture(plain.display);
  for (std::uint32_t y = 0; y < p.height(); ++y) {
    for (std::uint32_t x = 0; x < p.width(); ++x) {
      ASSERT_FALSE(is_orange(p.pixel(x, y))) << x << ", " << y;
    }
  }

  // A resonant voice at 1 kHz: the boost and the output curve above the input there, none far
  // away from it.
  Feed boosted;
  Observation o = flat(-30);
  o.voices[0] = {1000.0f, 0.8f, 0.01f, 1};
  ASSERT_TRUE(boosted.send(o, 1000.0));
  const ondrel::Pixmap b = picture(boosted.display);
  EXPECT_TRUE(is_orange(at(b, x_of(1000), y_of(-24))));
  EXPECT_FALSE(is_orange(at(b, x_of(100), y_of(-24))));
  EXPECT_FALSE(is_orange(at(b, x_of(100), y_of(-31))));
}

TEST(ScopeDisplay, DryCutDrawsTheCutUnderTheInput) {
  Feed with_dry, dry_cut;
  ASSERT_TRUE(with_dry.send(flat(-30), 1000.0));
  Observation o = flat(-30);
  o.input_gain = 0.0f;  // Dry Cut on, no voices: the response is 0
  ASSERT_TRUE(dry_cut.send(o, 1000.0));
  const ondrel::Pixmap a = picture(with_dry.display);
  const ondrel::Pixmap b = picture(dry_cut.display);
  for (const float db : {-33.0f, -50.0f, -70.0f}) {
    const ondrel::Rgba8 area = at(a, 500, y_of(db));
    const ondrel::Rgba8 cut = at(b, 500, y_of(db));
    EXPECT_GT(cut.r, area.r + 4) << db;
    EXPECT_TRUE(is_reddish(cut)) << db;
  }
  // Strongest just under the input curve, fading towards the bottom.
  EXPECT_GT(at(b, 500, y_of(-33)).r, at(b, 500, y_of(-70)).r);
  // Above the input nothing changes.
  EXPECT_EQ(at(a, 500, y_of(-10)), at(b, 500, y_of(-10)));
}

TEST(ScopeDisplay, VoiceDotsOnlyWithinTheAxes) {
  // Wet gain 0: voices do not change the response, so a voice shows only as its dot.
  Feed none;
  Observation base = flat(-30);
  base.wet_gain = 0.0f;
  ASSERT_TRUE(none.send(base, 1000.0));
  const ondrel::Pixmap without = picture(none.display);

  struct Case {
    float hz;
    std::uint8_t state;
    bool dot;
  };
  for (const Case c : {Case{30, 1, false}, Case{17000, 2, false}, Case{39.9f, 3, false}, Case{QUIET_NAN, 1, false},
                       Case{1000, 1, true}, Case{40, 2, true}, Case{16000, 3, true}, Case{1000, 0, false}}) {
    Feed feed;
    Observation o = base;
    o.voices[5] = {c.hz, 1.0f, 0.01f, c.state};
    ASSERT_TRUE(feed.send(o, 1000.0));
    EXPECT_EQ(picture(feed.display) != without, c.dot) << c.hz << " Hz, state " << int(c.state);
  }

  // A singing voice is drawn bigger and brighter than an active one.
  Observation active = base, singing = base;
  active.voices[5] = {1000.0f, 1.0f, 0.01f, 1};
  singing.voices[5] = {1000.0f, 1.0f, 0.01f, 2};
  Feed a, s;
  ASSERT_TRUE(a.send(active, 1000.0));
  ASSERT_TRUE(s.send(singing, 1000.0));
  const ondrel::Rgba8 edge_a = at(picture(a.display), x_of(1000) + 3.2f, y_of(-30));
  const ondrel::Rgba8 edge_s = at(picture(s.display), x_of(1000) + 3.2f, y_of(-30));
  EXPECT_GT(edge_s.g, edge_a.g + 40) << "radius 3.5 reaches where radius 2.5 does not";
}

TEST(ScopeDisplay, PeaksAreLinesWhoseStrengthFollowsSalience) {
  Feed feed;
  Observation o = flat(-90);
  o.peak_count = 3;
  o.peaks[0] = {200.0f, 1.0f};
  o.peaks[1] = {3000.0f, 0.0f};
  o.peaks[2] = {20000.0f, 1.0f};  // beyond the axis: not drawn
  o.peaks[3] = {700.0f, 1.0f};    // beyond peak_count: not drawn
  ASSERT_TRUE(feed.send(o, 1000.0));
  const ondrel::Pixmap p = picture(feed.display);
  const float y = y_of(-20);
  const auto line_at = [&](double hz) {
    // The line is anti-aliased across two pixels; take the brighter.
    const float x = std::floor(x_of(hz));
    const ondrel::Rgba8 l = at(p, x, y), r = at(p, x + 1, y);
    return std::max(l.b, r.b);
  };
  EXPECT_GT(line_at(200), line_at(3000) + 30);
  EXPECT_GT(line_at(3000), 16) << "salience 0 still shows faintly";
  EXPECT_LE(line_at(700), 16);
}

TEST(ScopeDisplay, PaintedInPiecesEqualsPaintedWhole) {
  // What the compositor does: the display painted into the scratch of a damage rect that cuts
  // through it must give the pixels of the display painted whole.
  Observation o = flat(-45);
  for (std::size_t i = 0; i < SPECTRUM_POINTS; ++i) {
    o.spectrum[i] = -70.0f + 40.0f * static_cast<float>(std::fabs(std::sin(0.3 * static_cast<double>(i))));
  }
  o.input_gain = 0.5f;
  o.peak_count = 3;
  o.peaks[0] = {300.0f, 0.8f};
  o.peaks[1] = {1200.0f, 0.3f};
  o.peaks[2] = {5000.0f, 0.5f};
  o.voices[0] = {600.0f, 0.7f, 0.004f, 2};
  o.voices[1] = {2500.0f, 0.4f, 0.01f, 1};
  o.voices[2] = {9000.0f, 0.2f, 0.02f, 3};
  for (const float zoom : {0.75f, 1.25f, 2.0f}) {
    Feed feed;
    ASSERT_TRUE(feed.send(o, 1000.0));
    const ondrel::PixelRect whole = DISPLAY_RECT.to_physical(zoom);
    auto full = ondrel::Pixmap::create(static_cast<std::uint32_t>(whole.x + whole.width + 20),
                                       static_cast<std::uint32_t>(whole.y + whole.height + 20));
    full->fill(ondrel::Colour::from_rgba8(90, 80, 70));
    feed.display.draw(full->view_mut(), DISPLAY_RECT, ondrel::Transform::from_scale(zoom, zoom), {});
    for (const ondrel::PixelRect piece : {ondrel::PixelRect{whole.x + 37, whole.y + 23, 101, 77},
                                          ondrel::PixelRect{whole.x - 5, whole.y + whole.height - 40, 60, 50},
                                          ondrel::PixelRect{whole.x + 100, whole.y - 3, 250, 3}}) {
      auto scratch = ondrel::Pixmap::create(static_cast<std::uint32_t>(piece.width),
                                            static_cast<std::uint32_t>(piece.height));
      scratch->fill(ondrel::Colour::from_rgba8(90, 80, 70));
      feed.display.draw(
          scratch->view_mut(), DISPLAY_RECT,
          ondrel::Transform{zoom, 0.0f, 0.0f, zoom, static_cast<float>(-piece.x), static_cast<float>(-piece.y)},
          {});
      // Like the compositor, keep what lies inside the scratch's one-pixel margin. Inside, the
      // rasteriser's fixed-point coverage may round one step differently where a path was cut
      // at the scratch's edge; anything more is a misplaced piece.
      int largest = 0;
      for (std::int32_t y = 1; y + 1 < piece.height; ++y) {
        for (std::int32_t x = 1; x + 1 < piece.width; ++x) {
          const ondrel::Rgba8 a = scratch->pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
          const ondrel::Rgba8 b =
              full->pixel(static_cast<std::uint32_t>(piece.x + x), static_cast<std::uint32_t>(piece.y + y));
          largest = std::max(
              {largest, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
        }
      }
      EXPECT_LE(largest, 1) << "zoom " << zoom << ", piece at " << piece.x << ", " << piece.y;
    }
  }
}

TEST(ScopeDisplay, ShortcutsDrawWhatTheRasteriserDraws) {
  // A transform with a skew too small to move anything by a visible amount takes the general
  // rasteriser for everything; the compositor's transforms take the display's own shortcuts
  // (the cached grid, straight lines, the inside of the area). Both must look the same. (No
  // boost or cut here: columns are not anti-aliased, and the two ways of deciding which pixels
  // a column owns differ where a pixel is split between two columns.)
  Observation o = flat(-45);
  o.wet_gain = 0.0f;
  for (std::size_t i = 0; i < SPECTRUM_POINTS; ++i) {
    o.spectrum[i] = -75.0f + 50.0f * static_cast<float>(std::fabs(std::sin(0.21 * static_cast<double>(i))));
  }
  o.peak_count = 2;
  o.peaks[0] = {450.0f, 0.9f};
  o.peaks[1] = {7000.0f, 0.2f};
  o.voices[0] = {900.0f, 0.6f, 0.01f, 1};
  for (const float zoom : {1.0f, 1.25f, 2.0f}) {
    Feed feed;
    ASSERT_TRUE(feed.send(o, 1000.0));
    const ondrel::PixelRect px = DISPLAY_RECT.to_physical(zoom);
    const ondrel::Transform shortcut{zoom, 0.0f, 0.0f, zoom, static_cast<float>(-px.x), static_cast<float>(-px.y)};
    ondrel::Transform general = shortcut;
    general.kx = 1e-7f;
    auto a = ondrel::Pixmap::create(static_cast<std::uint32_t>(px.width), static_cast<std::uint32_t>(px.height));
    auto b = a;
    feed.display.draw(a->view_mut(), DISPLAY_RECT, shortcut, {});
    feed.display.draw(b->view_mut(), DISPLAY_RECT, general, {});
    int largest = 0;
    std::size_t differing = 0;
    for (std::uint32_t y = 0; y < a->height(); ++y) {
      for (std::uint32_t x = 0; x < a->width(); ++x) {
        const ondrel::Rgba8 p = a->pixel(x, y), q = b->pixel(x, y);
        const int d =
            std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
        largest = std::max(largest, d);
        differing += d > 2 ? 1 : 0;
      }
    }
    EXPECT_LE(largest, 10) << "zoom " << zoom;
    EXPECT_LE(differing, a->width() * a->height() / 1000) << "zoom " << zoom;
  }
}

TEST(Line, StraightLinesMatchTheRasteriser) {
  struct Case {
    float zoom, x0, y0, x1, y1;
  };
  for (const Case c : {Case{1.0f, 10.3f, 2.0f, 10.3f, 30.0f}, Case{2.0f, 4.5f, 3.2f, 4.5f, 20.7f},
                       Case{0.75f, 3.0f, 17.6f, 38.2f, 17.6f}, Case{1.25f, 30.0f, 9.1f, 2.0f, 9.1f},
                       Case{1.5f, 30.0f, -5.0f, 30.0f, 64.0f}}) {
    auto a = ondrel::Pixmap::create(64, 64);
    a->fill(ondrel::Colour::from_rgba8(20, 30, 40));
    auto b = a;
    const ondrel::Paint paint = solid_paint(ondrel::Colour::from_rgba8(200, 150, 90), 0.8f);
    const ondrel::Transform t = ondrel::Transform::from_scale(c.zoom, c.zoom);
    line(a->view_mut(), t, paint, c.x0, c.y0, c.x1, c.y1);
    ondrel::Path path;
    path.move_to(c.x0, c.y0).line_to(c.x1, c.y1);
    ondrel::stroke_path(b->view_mut(), path, paint, ondrel::Stroke{1.0f, 4.0f, ondrel::LineCap::Round}, t);
    int largest = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
      for (std::uint32_t x = 0; x < 64; ++x) {
        const ondrel::Rgba8 p = a->pixel(x, y), q = b->pixel(x, y);
        largest = std::max({largest, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      }
    }
    EXPECT_LE(largest, 10) << c.zoom << ": " << c.x0 << ", " << c.y0 << " to " << c.x1 << ", " << c.y1;
  }
}

TEST(Curve, StrokesAndAreasMatchTheRasteriser) {
  // What the display's curves are made of: a spike and a deep notch one unit apart, steep walls
  // off the pixel grid, points closer than a pixel, and a curve running off the picture.
  using Points = std::vector<std::array<float, 2>>;
  const std::vector<Points> curves = {
      {{2, 30}, {3, 29}, {4, 3}, {5, 28}, {6, 31}, {7, 58}, {8, 30}, {9, 30.4f}, {10, 12}, {11, 12.5f}, {12, 40}},
      {{1.3f, 50}, {2.1f, 8.7f}, {4.6f, 52.2f}, {5.2f, 9.5f}, {9.9f, 33}, {10.4f, 33.1f}, {13.8f, 6}},
      {{3, 20}, {3.25f, 20.4f}, {3.5f, 19.1f}, {3.75f, 25}, {4, 20}, {4.25f, 20}, {6, 21.7f}, {7.5f, 20.2f}},
      {{-4, 10}, {5, 70}, {9, -6}, {30, 40}},
  };
  struct Case {
    float zoom, tx, ty;
  };
  const ondrel::Paint paint = solid_paint(ondrel::Colour::from_rgba8(242, 163, 58), 0.9f);
  for (const Case c : {Case{1.0f, 0.0f, 0.0f}, Case{0.75f, 0.0f, 0.0f}, Case{1.25f, -3.0f, 0.0f},
                       Case{2.0f, -5.0f, -9.0f}, Case{1.0f, 0.3f, 0.6f}}) {
    const ondrel::Transform t{c.zoom, 0.0f, 0.0f, c.zoom, c.tx, c.ty};
    for (std::size_t k = 0; k < curves.size(); ++k) {
      const Points& points = curves[k];
      ondrel::Path path;
      path.move_to(points[0][0], points[0][1]);
      for (std::size_t i = 1; i < points.size(); ++i) {
        path.line_to(points[i][0], points[i][1]);
      }
      const auto compare = [&](const ondrel::Pixmap& a, const ondrel::Pixmap& b, const char* what) {
        int largest = 0;
        for (std::uint32_t y = 0; y < a.height(); ++y) {
          for (std::uint32_t x = 0; x < a.width(); ++x) {
            const ondrel::Rgba8 p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max(
                {largest, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b), std::abs(p.a - q.a)});
          }
        }
        // The rasteriser's fixed-point coordinates round a few levels differently.
        EXPECT_LE(largest, 4) << what << ", curve " << k << ", zoom " << c.zoom << ", shift " << c.tx << ", "
                              << c.ty;
      };
      for (const float width : {1.0f, 1.5f}) {
        auto a = ondrel::Pixmap::create(48, 80);
        a->fill(ondrel::Colour::from_rgba8(11, 13, 16));
        auto b = a;
        curve(a->view_mut(), t, paint, width, points);
        ondrel::stroke_path(b->view_mut(), path, paint,
                            ondrel::Stroke{width, 4.0f, ondrel::LineCap::Round, ondrel::LineJoin::Round}, t);
        compare(*a, *b, width == 1.0f ? "stroke 1" : "stroke 1.5");
      }
      auto a = ondrel::Pixmap::create(48, 80);
      a->fill(ondrel::Colour::from_rgba8(11, 13, 16));
      auto b = a;
      // The display's curves never go below the bottom of the area.
      Points above = points;
      for (auto& point : above) {
        point[1] = std::min(point[1], 60.0f);
      }
      const float left = points.front()[0];
      const float right = points.back()[0];
      area_under(a->view_mut(), t, paint, above, left, right, 60.0f);
      ondrel::Path whole;
      whole.move_to(left, 60.0f);
      for (const auto& [x, y] : above) {
        whole.line_to(x, y);
      }
      whole.line_to(right, 60.0f).close();
      ondrel::fill_path(b->view_mut(), whole, paint, ondrel::FillRule::NonZero, t);
      compare(*a, *b, "area");
    }
  }
}

TEST(GradientColumn, PaintsPixelCentresWithTheOpacityRunningDown) {
  auto p = ondrel::Pixmap::create(12, 12);
  p->fill(ondrel::Colour::from_rgba8(0, 0, 0));
  const ondrel::Colour white = ondrel::Colour::from_rgba8(255, 255, 255);
  // Columns x = 2 ... 4 and 4 ... 6.2 at scale 1: the pixel centred at 4.5 belongs to the second.
  gradient_column(p->view_mut(), ondrel::Transform::identity(), white, 2.0f, 2.0f, 0.0f, 10.0f, 1.0f, 0.0f);
  gradient_column(p->view_mut(), ondrel::Transform::identity(), white, 4.0f, 2.2f, 0.0f, 10.0f, 0.0f, 1.0f);
  EXPECT_EQ(p->pixel(1, 0).r, 0);
  EXPECT_EQ(p->pixel(2, 0).r, 242) << "opacity 0.95 at the first row's centre";
  EXPECT_EQ(p->pixel(3, 9).r, 13);
  EXPECT_EQ(p->pixel(4, 0).r, 13);
  EXPECT_EQ(p->pixel(5, 9).r, 242);
  EXPECT_EQ(p->pixel(6, 5).r, 0) << "6.5 lies beyond 6.2";
  EXPECT_EQ(p->pixel(2, 10).r, 0) << "nothing below the bottom";

  // Scaled by 2: twice the pixels; no height: nothing; a rotated transform still paints.
  auto q = ondrel::Pixmap::create(12, 12);
  q->fill(ondrel::Colour::from_rgba8(0, 0, 0));
  gradient_column(q->view_mut(), ondrel::Transform::from_scale(2, 2), white, 1.0f, 1.0f, 1.0f, 4.0f, 0.5f, 0.5f);
  EXPECT_EQ(q->pixel(2, 2).r, 128);
  EXPECT_EQ(q->pixel(3, 7).r, 128);
  EXPECT_EQ(q->pixel(4, 2).r, 0);
  EXPECT_EQ(q->pixel(2, 8).r, 0);
  const ondrel::Pixmap before = *q;
  gradient_column(q->view_mut(), ondrel::Transform::identity(), white, 8.0f, 2.0f, 5.0f, 5.0f, 1.0f, 1.0f);
  EXPECT_EQ(*q, before);
  gradient_column(q->view_mut(), ondrel::Transform::from_rotate_at(90.0f, 6.0f, 6.0f), white, 5.0f, 2.0f, 0.0f,
                  2.0f, 1.0f, 1.0f);
  EXPECT_NE(*q, before);
}

}  // namespace
}  // namespace prismel
