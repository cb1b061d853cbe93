// The strongest check of a compositor: whatever sequence of changes it was told about, its
// partial repaint must leave the frame exactly as a full repaint of the same state would.
// Random sequences of control changes, overlay pushes and pops, page switches, scale changes
// and stray damage run against one long-lived compositor that, like the editor view, computes
// control states only for the controls `will_draw` names; after every frame its target is
// compared pixel for pixel with a fresh compositor's full repaint.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor_fixture.hpp"
#include "ondrel/core/compositor.hpp"

namespace ondrel {
namespace {

using test::make_overlay;
using test::OverlaySpec;
using test::test_editor;

constexpr ControlId TABS[] = {7, 8};
constexpr float SCALES[] = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

// What the screen should show.
struct World {
  float scale = 1.0f;
  std::uint16_t page = 0;
  std::vector<ControlState> truth;
  std::vector<OverlaySpec> overlays;
  std::optional<OverlaySpec> top;
};

// Relative weights of the operations in one table row.
struct Mix {
  int control = 0;
  int push = 0;
  int hug = 0;  // an opaque overlay just around a control: does the control still show?
  int pop = 0;
  int replace = 0;
  int top = 0;
  int page = 0;
  int scale = 0;
  int damage = 0;
};

class Harness {
 public:
  explicit Harness(std::uint32_t seed)
      : rng_(seed),
        compositor_(Compositor::with_widgets(test_editor().layout, test_editor().widgets())),
        raster_(test_editor().raster()),
        target_(*Pixmap::create(240, 130)),
        states_(test_editor().controls.size()) {
    world_.truth.resize(test_editor().controls.size());
    set_selected();
  }

  void step(const Mix& mix) {
    const int total =
        mix.control + mix.push + mix.hug + mix.pop + mix.replace + mix.top + mix.page + mix.scale + mix.damage;
    int pick = std::uniform_int_distribution<int>(0, total - 1)(rng_);
    const auto take = [&](int weight) {
      if (pick < weight) {
        return true;
      }
      pick -= weight;
      return false;
    };
    if (take(mix.control)) {
      change_control();
    } else if (take(mix.push)) {
      const OverlaySpec spec = random_overlay();
      log_ << "push " << describe(spec) << "; ";
      world_.overlays.push_back(spec);
      compositor_.push_overlay(make_overlay(spec));
    } else if (take(mix.hug)) {
      const Control& c = test_editor().controls[std::size_t(int_in(0, int(test_editor().controls.size()) - 1))];
      // Flush with the control (its edge pixels are then only partly covered at most zooms),
      // or a little larger.
      const float grow[] = {0.0f, 0.0f, 0.25f, 1.0f};
      const float g = grow[int_in(0, 3)];
      OverlaySpec spec = random_overlay();
      spec.rect = Rect{c.rect.x - g, c.rect.y - g, c.rect.width + 2 * g, c.rect.height + 2 * g};
      spec.opaque = true;
      log_ << "push " << describe(spec) << "; ";
      world_.overlays.push_back(spec);
      compositor_.push_overlay(make_overlay(spec));
    } else if (take(mix.pop)) {
      log_ << "pop; ";
      if (!world_.overlays.empty()) {
        world_.overlays.pop_back();
      }
      compositor_.pop_overlay();
    } else if (take(mix.replace)) {
      const int n = std::uniform_int_distribution<int>(0, 3)(rng_);
      world_.overlays.clear();
      std::vector<std::unique_ptr<Overlay>> list;
      log_ << "set_overlays [";
      for (int i = 0; i < n; ++i) {
        world_.overlays.push_back(random_overlay());
        list.push_back(make_overlay(world_.overlays.back()));
        log_ << describe(world_.overlays.back()) << " ";
      }
      log_ << "]; ";
      compositor_.set_overlays(std::move(list));
    } else if (take(mix.top)) {
      if (coin(0.3)) {
        log_ << "top none; ";
        world_.top.reset();
        compositor_.set_top(nullptr);
      } else {
        world_.top = random_overlay();
        log_ << "top " << describe(*world_.top) << "; ";
        compositor_.set_top(make_overlay(*world_.top));
      }
    } else if (take(mix.page)) {
      const auto page = std::uint16_t(std::uniform_int_distribution<int>(0, 1)(rng_));
      log_ << "page " << page << "; ";
      world_.page = page;
      compositor_.show_page(0, page);
      // The view repaints the tabs of a group whose page changed (their selected look).
      set_selected();
      for (ControlId tab : TABS) {
        compositor_.damage_control(tab);
      }
    } else if (take(mix.scale)) {
      const float scale = SCALES[std::uniform_int_distribution<int>(0, 4)(rng_)];
      log_ << "scale " << scale << "; ";
      world_.scale = scale;
      compositor_.set_scale(scale);
      const auto [w, h] = compositor_.frame_size();
      target_ = *Pixmap::create(w, h);
    } else {
      const auto [w, h] = compositor_.frame_size();
      const PixelRect r{int_in(-20, int(w)), int_in(-20, int(h)), int_in(-5, 60), int_in(-5, 60)};
      log_ << "damage " << r.x << "," << r.y << "," << r.width << "," << r.height << "; ";
      compositor_.damage(r);
    }
  }

  // One frame as the editor view renders it: states only for the controls that will be drawn.
  void render() {
    log_ << "render; ";
    compositor_.prepare();
    for (const Control& c : test_editor().controls) {
      if (compositor_.will_draw(c.control_id)) {
        states_[c.control_id] = world_.truth[c.control_id];
      }
    }
    const auto painted = compositor_.render(target_.view_mut(), *raster_, states_);
    painted_.assign(painted.begin(), painted.end());
    const auto [w, h] = compositor_.frame_size();
    for (const PixelRect& r : painted) {
      ASSERT_FALSE(r.is_empty());
      ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.width <= int(w) && r.y + r.height <= int(h));
    }
  }

  // The same world drawn from scratch.
  Pixmap full_repaint() const {
    Compositor fresh = Compositor::with_widgets(test_editor().layout, test_editor().widgets());
    if (world_.scale != 1.0f) {
      fresh.set_scale(world_.scale);
    }
    fresh.show_page(0, world_.page);
    std::vector<std::unique_ptr<Overlay>> list;
    for (const OverlaySpec& spec : world_.overlays) {
      list.push_back(make_overlay(spec));
    }
    fresh.set_overlays(std::move(list));
    if (world_.top) {
      fresh.set_top(make_overlay(*world_.top));
    }
    const auto [w, h] = fresh.frame_size();
    Pixmap target = *Pixmap::create(w, h);
    fresh.render(target.view_mut(), *reference_raster_, world_.truth);
    return target;
  }

  // Empty when equal; else where and how they differ, with the operations that led there.
  std::string compare() const {
    const Pixmap full = full_repaint();
    if (full == target_) {
      return {};
    }
    std::ostringstream out;
    if (full.width() != target_.width() || full.height() != target_.height()) {
      out << "frame sizes differ";
    } else {
      int shown = 0;
      std::size_t count = 0;
      for (std::uint32_t y = 0; y < full.height(); ++y) {
        for (std::uint32_t x = 0; x < full.width(); ++x) {
          const Rgba8 a = target_.pixel(x, y);
          const Rgba8 b = full.pixel(x, y);
          if (a != b) {
            ++count;
            if (shown++ < 5) {
              out << "(" << x << "," << y << ") partial " << int(a.r) << "," << int(a.g) << "," << int(a.b) << ","
                  << int(a.a) << " full " << int(b.r) << "," << int(b.g) << "," << int(b.b) << "," << int(b.a)
                  << "\n";
            }
          }
        }
      }
      out << count << " pixels differ\n";
    }
    out << "last frame painted:";
    for (const PixelRect& r : painted_) {
      out << " (" << r.x << "," << r.y << "," << r.width << "," << r.height << ")";
    }
    out << "\nafter: " << log_.str();
    return out.str();
  }

 private:
  bool coin(double p) { return std::bernoulli_distribution(p)(rng_); }
  int int_in(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  // Positions on a quarter-unit grid, so edges fall between pixels at every zoom.
  float quarter(int lo, int hi) { return float(int_in(lo * 4, hi * 4)) / 4.0f; }

  OverlaySpec random_overlay() {
    OverlaySpec spec;
    spec.rect = Rect{quarter(-10, 230), quarter(-10, 120), quarter(4, 90), quarter(4, 60)};
    spec.opaque = coin(0.5);
    spec.colour = Colour{float(int_in(0, 255)) / 255.0f, 0.4f, float(int_in(0, 255)) / 255.0f, 1.0f};
    return spec;
  }

  static std::string describe(const OverlaySpec& s) {
    std::ostringstream out;
    out << (s.opaque ? "opaque" : "translucent") << "(" << s.rect.x << "," << s.rect.y << "," << s.rect.width
        << "," << s.rect.height << ")";
    return out.str();
  }

  void set_selected() {
    for (ControlId tab : TABS) {
      world_.truth[tab].selected = test_editor().controls[tab].kind.number == world_.page;
    }
  }

  void change_control() {
    const auto id = ControlId(int_in(0, int(test_editor().controls.size()) - 1));
    ControlState& s = world_.truth[id];
    // Values beyond [0, 1] and NaN must draw like their clamp.
    const float odd_values[] = {-0.5f, 1.5f, std::numeric_limits<float>::quiet_NaN()};
    s.value = coin(0.1) ? odd_values[int_in(0, 2)] : float(int_in(0, 1000)) / 1000.0f;
    s.origin = coin(0.3) ? 0.5f : 0.0f;
    s.steps = std::uint16_t(coin(0.5) ? int_in(0, 6) : 0);
    s.hovered = coin(0.3);
    s.pressed = coin(0.2);
    s.focused = coin(0.2);
    s.dimmed = coin(0.25);
    log_ << "control " << id << " v=" << s.value << (s.dimmed ? " dimmed" : "") << "; ";
    compositor_.damage_control(id);
  }

  std::mt19937 rng_;
  World world_;
  Compositor compositor_;
  std::unique_ptr<RasterSource> raster_;
  // The faceplate for the full repaints: a raster of its own, whose cache only saves time.
  std::unique_ptr<RasterSource> reference_raster_ = test_editor().raster();
  Pixmap target_;
  std::vector<ControlState> states_;
  std::vector<PixelRect> painted_;
  std::ostringstream log_;
};

TEST(CompositorRepaint, PartialRepaintEqualsFullRepaint) {
  struct Row {
    const char* label;
    std::uint32_t seed;
    Mix mix;
    int frames;
  };
  const Row rows[] = {
      // Only controls change: each repaint is a handful of small rects.
      {"controls only", 1, Mix{.control = 10, .damage = 1}, 60},
      // Panels come and go over changing controls: merge passes and opaque hiding.
      {"overlays over changing controls", 2,
       Mix{.control = 8, .push = 3, .hug = 3, .pop = 3, .replace = 1, .top = 3, .scale = 1, .damage = 2}, 100},
      // Opaque panels flush with controls that keep changing under them: the panel's edge
      // pixels are only partly covered, so what changes there must still be repainted.
      {"opaque overlays hugging controls", 6, Mix{.control = 10, .hug = 3, .pop = 1, .scale = 1}, 100},
      // Pages switch under overlays at every zoom.
      {"pages and zoom", 3, Mix{.control = 5, .push = 2, .pop = 2, .top = 2, .page = 3, .scale = 2}, 60},
      {"everything", 4,
       Mix{.control = 6,
           .push = 2,
           .hug = 1,
           .pop = 2,
           .replace = 1,
           .top = 2,
           .page = 2,
           .scale = 1,
           .damage = 2},
       100},
      {"everything, another seed", 5,
       Mix{.control = 6, .push = 2, .pop = 2, .replace = 1, .top = 2, .page = 2, .scale = 1, .damage = 2}, 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Harness h(row.seed);
    std::mt19937 burst(row.seed * 7919u);
    h.render();  // the first frame is a full one
    for (int frame = 0; frame < row.frames; ++frame) {
      const int ops = std::uniform_int_distribution<int>(1, 5)(burst);
      for (int i = 0; i < ops; ++i) {
        h.step(row.mix);
      }
      h.render();
      const std::string diff = h.compare();
      ASSERT_TRUE(diff.empty()) << "frame " << frame << ": " << diff;
    }
  }
}

}  // namespace
}  // namespace ondrel
