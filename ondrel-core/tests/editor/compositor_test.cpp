/*
 * Pins down which pixels a Compositor queues for redrawing, and that a steady animation draws
 * without allocating. The damage tests start from fresh(), whose list is empty, make changes and
 * look at what the list then holds, order included, or at what render() and will_draw() make of
 * it. Since render() uses up the list, tests with several steps render in between, so the damage
 * of one change can't absorb that of the next. Rects are whole frame pixels with exclusive right
 * and bottom edges; at scale 1 the frame is 240 x 130.
 */
#include "ondrel/core/compositor.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "editor/editor_fixture.hpp"
#include "ondrel/testing/alloc_counter.hpp"

namespace ondrel {
namespace {

using test::make_overlay;
using test::OverlaySpec;
using test::test_editor;

Compositor fresh() {
  const auto& editor = test_editor();
  Compositor c = Compositor::with_widgets(editor.layout, editor.widgets());
  // Start from an empty list (construction damages the whole frame).
  Pixmap target = *Pixmap::create(240, 130);
  auto raster = editor.raster();
  std::vector<ControlState> states(editor.controls.size());
  // The target has to match frame_size() at scale 1 and is thrown away; the render is needed only
  // for emptying the damage list.
  c.render(target.view_mut(), *raster, states);
  return c;
}

std::vector<PixelRect> damage_of(const Compositor& c) {
  return {c.pending_damage().begin(), c.pending_damage().end()};
}

TEST(CompositorDamage, ListRules) {
  struct Case {
    std::vector<PixelRect> before;
    PixelRect added;
    std::vector<PixelRect> after;
    const char* label;
  };
  // {-10, -10, 20, 20} spans -10 to 10, so clipping leaves 0 to 10; {235, 125, 20, 20} loses 15 on
  // each axis. A rect starting at 240, or ending at 0, has no pixel in the frame.
  const Case cases[] = {
      {{{10, 10, 20, 20}}, {12, 12, 5, 5}, {{10, 10, 20, 20}}, "covered by an existing rect: unchanged"},
      {{{10, 10, 20, 20}}, {10, 10, 20, 20}, {{10, 10, 20, 20}}, "an equal rect counts as covered"},
      {{{10, 10, 5, 5}, {50, 50, 5, 5}, {100, 10, 5, 5}},
       {0, 0, 60, 60},
       {{100, 10, 5, 5}, {0, 0, 60, 60}},
       "covering two rects replaces both; the others keep their order"},
      {{}, {-10, -10, 20, 20}, {{0, 0, 10, 10}}, "clipped to the frame"},
      {{}, {235, 125, 20, 20}, {{235, 125, 5, 5}}, "clipped at the far corner"},
      {{}, {240, 0, 10, 10}, {}, "entirely right of the frame: nothing"},
      {{}, {-30, 20, 30, 10}, {}, "entirely left of the frame: nothing"},
      {{}, {20, 20, 0, 10}, {}, "zero width: nothing"},
      {{}, {20, 20, 10, -4}, {}, "negative height: nothing"},
      {{{10, 10, 20, 20}},
       {25, 25, 20, 20},
       {{10, 10, 20, 20}, {25, 25, 20, 20}},
       "partial overlap: both kept, not merged"},
  };
  for (const Case& c : cases) {
    Compositor comp = fresh();
    for (const PixelRect& r : c.before) {
      comp.damage(r);
    }
    comp.damage(c.added);
    EXPECT_EQ(damage_of(comp), c.after) << c.label;
  }
}

TEST(CompositorDamage, ScaleChangeDamagesExactlyTheNewFrame) {
  Compositor comp = fresh();
  comp.damage({1, 1, 4, 4});
  comp.set_scale(2.0f);
  EXPECT_EQ(comp.frame_size(), (std::pair<std::uint32_t, std::uint32_t>{480, 260}));
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{0, 0, 480, 260}}));
  // The 480 x 260 rect is still queued here; it has to be replaced, not clipped or kept beside the
  // new frame.
  comp.set_scale(1.25f);
  EXPECT_EQ(comp.frame_size(), (std::pair<std::uint32_t, std::uint32_t>{300, 163}))
      << "162.5 rounds half away from zero";
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{0, 0, 300, 163}}));
}

TEST(CompositorDamage, EmptyRenderTouchesNothing) {
  const auto& editor = test_editor();
  Compositor comp = fresh();
  Pixmap target = *Pixmap::create(240, 130);
  // The target holds a flat colour instead of the editor's picture, so even a correct redraw of
  // some part would show up.
  target.fill(Colour{0.5f, 0.25f, 0.0f, 1.0f});
  const Pixmap before = target;
  auto raster = editor.raster();
  std::vector<ControlState> states(editor.controls.size());
  EXPECT_TRUE(comp.render(target.view_mut(), *raster, states).empty());
  EXPECT_EQ(target, before);
}

TEST(CompositorDamage, OverlayMergesTheDamageUnderIt) {
  Compositor comp = fresh();
  comp.push_overlay(make_overlay(OverlaySpec{Rect{40, 40, 60, 40}}));
  comp.prepare();  // the push's own damage is one rect: nothing to merge
  comp.damage({30, 30, 20, 20});
  // Already inside the push's own {40, 40, 60, 40}, so it adds no entry. The rest join up: 30 to
  // 50 and 40 to 100 across, 30 to 50 and 40 to 80 down, give 30 to 100 by 30 to 80, added at the
  // end of the list.
  comp.damage({45, 45, 20, 20});
  comp.damage({200, 100, 10, 10});  // away from the overlay: stays apart
  comp.prepare();
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{200, 100, 10, 10}, {30, 30, 70, 50}}))
      << "the two rects and the overlay's own damage under it become their bounding box";
}

TEST(CompositorDamage, MergePassesRepeatUntilEachOverlayMeetsOneRect) {
  // The second overlay's merge makes a box that reaches under the first overlay, which had only
  // one rect under it in the first pass: a second pass merges again.
  Compositor comp = fresh();
  comp.push_overlay(make_overlay(OverlaySpec{Rect{100, 10, 20, 20}}));
  comp.push_overlay(make_overlay(OverlaySpec{Rect{10, 40, 20, 20}}));
  Pixmap target = *Pixmap::create(240, 130);
  auto raster = test_editor().raster();
  std::vector<ControlState> states(test_editor().controls.size());
  // Clears the overlays' own damage, which would otherwise be merged too.
  comp.render(target.view_mut(), *raster, states);
  comp.damage({0, 0, 12, 45});    // under the second overlay
  comp.damage({20, 50, 90, 5});   // under the second overlay, reaching below the first one
  comp.damage({115, 0, 20, 12});  // under the first overlay
  comp.prepare();
  // First pass: the second overlay joins the first two rects into 0..110 x 0..55. That box now
  // reaches under the first overlay at 100, where 115..135 x 0..12 lies too, so the next pass
  // joins both into 0..135 x 0..55.
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{0, 0, 135, 55}}));
}

TEST(CompositorDamage, OpaqueOverlayHidesOnlyWhatLiesAPixelInside) {
  // Control 2 (the key) covers pixels 60..76 x 40..56 at scale 1.
  struct Case {
    Rect opaque;
    bool as_top;
    bool damaged;
    const char* label;
  };
  // {59, 39, 18, 18} spans 59..77 x 39..57, one pixel beyond the control on each side. Starting at
  // 60.5 leaves half of column 60 uncovered, so the control may show there.
  const Case cases[] = {
      {{55, 35, 30, 30}, true, false, "well inside the opaque area: hidden"},
      {{55, 35, 30, 30}, false, false, "the opaque panel below a translucent top hides it too"},
      {{59, 39, 18, 18}, true, false, "one pixel of margin on every side: hidden"},
      {{60.5f, 39, 18, 18}, true, true, "the opaque edge inside the control's first column: damaged"},
      {{60, 40, 16, 16}, true, true, "exactly the control's rect: its edge pixels may show, damaged"},
  };
  for (const Case& c : cases) {
    Compositor comp = fresh();
    const OverlaySpec translucent{Rect{50, 30, 40, 40}};
    const OverlaySpec opaque{c.opaque, true};
    comp.push_overlay(make_overlay(c.as_top ? translucent : opaque));
    comp.set_top(make_overlay(c.as_top ? opaque : translucent));
    Pixmap target = *Pixmap::create(240, 130);
    auto raster = test_editor().raster();
    std::vector<ControlState> states(test_editor().controls.size());
    // Without this, the control's rect would be swallowed by the overlays' queued damage and the
    // count would tell nothing.
    comp.render(target.view_mut(), *raster, states);
    comp.damage_control(2);
    EXPECT_EQ(comp.pending_damage().size(), c.damaged ? 1u : 0u) << c.label;
    if (c.damaged) {
      EXPECT_EQ(comp.pending_damage()[0], (PixelRect{60, 40, 16, 16})) << c.label;
    }
  }
}

TEST(CompositorDamage, OverlayChangesDamageTheirRects) {
  Compositor comp = fresh();
  comp.push_overlay(make_overlay(OverlaySpec{Rect{10.5f, 10, 20, 20}}));
  // 10.5 to 30.5 is rounded outwards to 10..31, so a partly covered column is redrawn too.
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{10, 10, 21, 20}}));
  comp.damage_all();
  Pixmap target = *Pixmap::create(240, 130);
  auto raster = test_editor().raster();
  std::vector<ControlState> states(test_editor().controls.size());
  comp.render(target.view_mut(), *raster, states);

  comp.pop_overlay();
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{10, 10, 21, 20}}));
  EXPECT_EQ(comp.overlay_count(), 0u);
  comp.render(target.view_mut(), *raster, states);
  comp.pop_overlay();
  EXPECT_TRUE(comp.pending_damage().empty()) << "popping an empty stack does nothing";

  comp.push_overlay(make_overlay(OverlaySpec{Rect{0, 0, 5, 5}}));
  comp.render(target.view_mut(), *raster, states);
  std::vector<std::unique_ptr<Overlay>> list;
  list.push_back(make_overlay(OverlaySpec{Rect{100, 100, 5, 5}}));
  comp.set_overlays(std::move(list));
  // set_overlays() damages what goes as well as what comes, old rect first.
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{0, 0, 5, 5}, {100, 100, 5, 5}}));
  comp.render(target.view_mut(), *raster, states);

  comp.set_top(make_overlay(OverlaySpec{Rect{50, 50, 5, 5}}));
  comp.set_top(make_overlay(OverlaySpec{Rect{60, 60, 5, 5}}));
  // The replaced and removed tops damage rects that are already queued, so only two entries
  // remain.
  comp.set_top(nullptr);
  EXPECT_FALSE(comp.has_top());
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{50, 50, 5, 5}, {60, 60, 5, 5}}));
}

TEST(CompositorDamage, ShowPageDamagesTheRegionOnlyWhenItChanges) {
  Compositor comp = fresh();
  comp.show_page(0, 0);
  EXPECT_TRUE(comp.pending_damage().empty()) << "the page already shown";
  comp.show_page(0, 1);
  // The region ends at 120 + 112.5 = 232.5, rounded out to 233: a width of 113.
  EXPECT_EQ(damage_of(comp), (std::vector<PixelRect>{{120, 8, 113, 52}}));
  EXPECT_EQ(comp.shown_pages()[0], 1);
}

TEST(CompositorDamage, WillDrawFollowsDamageAndShownPages) {
  Compositor comp = fresh();
  comp.damage({130, 20, 2, 2});  // over the lamp on page 0 (and the region)
  EXPECT_TRUE(comp.will_draw(9));
  EXPECT_FALSE(comp.will_draw(10)) << "on page 1, not shown";
  EXPECT_FALSE(comp.will_draw(0)) << "no damage there";
  // The knob spans 10 up to 50 exclusive, so pixel 49 is the last that reaches it.
  comp.damage({49, 49, 1, 1});
  EXPECT_TRUE(comp.will_draw(0)) << "the knob's last pixel";
  EXPECT_TRUE(comp.will_draw(12)) << "the push area over it";
}

// The invariant failures stop the program with their fixed messages.
TEST(CompositorDeathTest, WiringFaultsStopWithTheirMessages) {
  const auto& editor = test_editor();
  // Each block runs in a child process that is expected to die, so it builds its own compositor
  // and the parent stays usable.
  EXPECT_DEATH(
      {
        auto widgets = editor.widgets();
        widgets.pop_back();
        (void)Compositor::with_widgets(editor.layout, std::move(widgets));
      },
      "one widget per control is required");
  EXPECT_DEATH(
      {
        Compositor comp = Compositor::with_widgets(editor.layout, editor.widgets());
        Pixmap target = *Pixmap::create(241, 130);
        std::vector<ControlState> states(editor.controls.size());
        comp.render(target.view_mut(), *editor.raster(), states);
      },
      "render target must match Compositor::frame_size\\(\\)");
  EXPECT_DEATH(
      {
        Compositor comp = Compositor::with_widgets(editor.layout, editor.widgets());
        Pixmap target = *Pixmap::create(240, 130);
        std::vector<ControlState> states(editor.controls.size() - 1);
        comp.render(target.view_mut(), *editor.raster(), states);
      },
      "one state per control");
  EXPECT_DEATH(
      {
        Compositor comp = Compositor::with_widgets(editor.layout, editor.widgets());
        comp.show_page(0, 2);
      },
      "page group pages has no page 2");
}

// A steady animation (one control changing every frame) allocates nothing once the scratch
// buffers and caches have grown.
TEST(CompositorRender, SteadyAnimationAllocatesNothing) {
  const auto& editor = test_editor();
  Compositor comp = Compositor::with_widgets(editor.layout, editor.widgets());
  // The test layers have pictures for scales 1 and 2 only, so 1.5 has to be made by scaling; the
  // first render pays for that.
  comp.set_scale(1.5f);
  const auto [w, h] = comp.frame_size();
  Pixmap target = *Pixmap::create(w, h);
  auto raster = editor.raster();
  std::vector<ControlState> states(editor.controls.size());
  comp.render(target.view_mut(), *raster, states);
  const ControlId animated[] = {0, 1, 6, 13};
  auto frame = [&](int i) {
    for (ControlId id : animated) {
      states[id].value = float(i % 10) / 10.0f;
      states[id].dimmed = i % 3 == 0;
      comp.damage_control(id);
    }
    comp.render(target.view_mut(), *raster, states);
  };
  for (int i = 0; i < 12; ++i) {
    frame(i);  // warm up: every value, every path size
  }
  testing::AllocationScope scope;
  // i % 10 and i % 3 together repeat only after 30 frames, so this loop also meets pairs the
  // warm-up missed, such as 0.1 dimmed at i = 21, and these mustn't allocate either.
  for (int i = 0; i < 30; ++i) {
    frame(i);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace ondrel
