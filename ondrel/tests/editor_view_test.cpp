// The editor view driven end to end with raw events and ticks, as a window drives it.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ondrel/core/assets.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/live.hpp"
#include "ondrel/view.hpp"
#include "ondrel/widget.hpp"
#include "memory_store.hpp"

namespace ondrel {
namespace {

using Tag = ControlKind::Tag;

// These index PARAMS, so the order of both must match. The ids 1 to 3 in the specs are a separate
// numbering.
enum : std::uint32_t { GAIN, BYPASS, SHAPE, PARAM_COUNT };
// The value of the stepped parameter is an index into these names: 0 is "Sine" and 2 is "Square".
constexpr std::array<std::string_view, 3> SHAPES{"Sine", "Saw", "Square"};
constexpr std::array<ParamSpec, PARAM_COUNT> PARAMS{
    ParamSpec::continuous("Gain", 0, 100, 50).id(1).unit("%"),
    ParamSpec::toggle("Bypass", false).id(2),
    ParamSpec::stepped("Shape", SHAPES, 0).id(3),
};

// An enumerator is at once a control's id, its index in CONTROLS and the position of its binding
// in bindings(). A control added in one place must be added in the others at the same position.
enum : ControlId {
  KNOB,
  BUTTON,
  DROPDOWN,
  CANVAS,
  METER,
  SCOPE,
  SAVE,
  STEP,
  FIRST_TAB,
  SECOND_TAB,
  FINE,
  CONTROL_COUNT
};
// The tests rely on this geometry. FINE lies inside the page region and belongs to page 1, while
// the tabs lie to the right of the region, so a page change must damage them separately. The gap
// between the knob's lower edge at 50 and the canvas at 60 is where a tooltip pixel is read.
constexpr std::array<Control, CONTROL_COUNT> CONTROLS{{
    {{10, 10, 40, 40}, "gain", nullptr, ControlKind::of(Tag::Knob), KNOB, {}},
    {{60, 10, 30, 20}, "bypass", nullptr, ControlKind::of(Tag::Button), BUTTON, {}},
    {{100, 10, 60, 16}, "shape", nullptr, ControlKind::of(Tag::Dropdown), DROPDOWN, {}},
    {{10, 60, 100, 40}, "display", nullptr, ControlKind::of(Tag::Canvas), CANVAS, {}},
    {{170, 10, 10, 60}, "levels", nullptr, ControlKind::of(Tag::Meter), METER, {}},
    {{120, 60, 60, 30}, "scope", nullptr, ControlKind::of(Tag::Scope), SCOPE, {}},
    {{120, 95, 40, 12}, "save", nullptr, ControlKind::of(Tag::Action), SAVE, {}},
    {{165, 95, 30, 12}, "next", nullptr, ControlKind::of(Tag::Action), STEP, {}},
    {{100, 30, 30, 10}, "first", nullptr, ControlKind::tab(0, "pages"), FIRST_TAB, {}},
    {{130, 30, 30, 10}, "second", nullptr, ControlKind::tab(1, "pages"), SECOND_TAB, {}},
    {{65, 35, 20, 20}, "fine", nullptr, ControlKind::of(Tag::Knob), FINE, ControlPage{0, 1}},
}};
// Its size, 200 by 110, is the frame size at scale 1 and the rect expected from a full repaint.
constexpr Layer FACEPLATE{LayerSource::Embedded, {}, {200, 110}};
// Two pages without pictures: both show the page background over the region.
constexpr std::array<Layer, 2> PAGES{FACEPLATE, FACEPLATE};
constexpr std::array<PageGroup, 1> GROUPS{{{"pages", PAGES, {60, 34, 38, 24}}}};
constexpr Layout LAYOUT{CONTROLS, GROUPS, {200, 110}};

// The middle of the control in logical units, for example (30, 30) for KNOB. The id must be below
// CONTROL_COUNT, as it indexes the table directly.
Point centre(ControlId id) {
  const Rect& r = CONTROLS[id].rect;
  return {r.x + r.width / 2, r.y + r.height / 2};
}

// The time in these events is in milliseconds on the same clock as tick(), so a test has to
// advance both together.
RawEvent press(Point p, double t) { return {raw::Press{{}, p, MouseButton::left()}, t}; }
RawEvent release(Point p, double t) { return {raw::Release{{}, p, MouseButton::left()}, t}; }
RawEvent move(Point p, double t) { return {raw::Move{{}, p}, t}; }
RawEvent key(Key::Code code, bool down, double t) { return {raw::Key{Key::of(code), {}, down}, t}; }

// An engine whose block results the test sets: meter pairs and a frame of any length.
class ScriptedEngine final : public Engine {
 public:
  void process(std::span<const std::span<float>>) noexcept override {}
  void reset() noexcept override {}
  void frame(FunctionRef<void(std::span<const float>)> sink) noexcept override { sink(frame_words); }
  // Reports one level for both values of slot 0; the other slots get nothing.
  void meters(FunctionRef<void(std::size_t, float, float)> sink) noexcept override { sink(0, meter, meter); }
  void set_param(std::size_t, float) noexcept override {}

  // Four words match the telemetry_with_frame(4) of the link below. A test may set another length
  // to see how a mismatch is handled.
  std::vector<float> frame_words = std::vector<float>(4, 0.0f);
  float meter = 0.0f;
};

// Drops what the editor sends, because these tests look at the model, the view and the pixels
// instead. Host values are queued in host and telemetry is written through ends.
class FakeLink final : public EngineLink {
 public:
  void send(const Message&) override {}
  void poll_host(FunctionRef<void(std::size_t, float)> callback) override {
    for (const auto& [index, value] : host) {
      callback(index, value);
    }
    // Without this a queued value would be applied again on each later tick and undo any edit made
    // in between.
    host.clear();
  }
  void load(std::span<const float>) override {}
  TelemetryReader& telemetry() override { return ends.reader; }

  std::vector<std::pair<std::size_t, float>> host;
  TelemetryEnds ends = telemetry_with_frame(4);
};

// The product's own canvas widget: counts its updates and reports a change when told to.
struct CanvasProbe {
  int updates = 0;
  // Works once: update() returns it and sets it back to false, so one request gives one repaint.
  bool change = false;
};
// The view gets its widget from a factory, so the test never holds the widget itself. The probe is
// shared between them to let the test count updates and ask for a change.
class ProbeWidget final : public EditorWidget {
 public:
  explicit ProbeWidget(std::shared_ptr<CanvasProbe> probe) : probe_(std::move(probe)) {}
  bool update(EditorState&) override {
    ++probe_->updates;
    return std::exchange(probe_->change, false);
  }
  void draw(PixmapMut pixmap, const Rect& rect, const Transform& transform, const ControlState&) override {
    fill_rect(pixmap, rect.x, rect.y, rect.width, rect.height, Paint::solid({0, 0, 1, 1}), transform);
  }

 private:
  std::shared_ptr<CanvasProbe> probe_;
};

// A panel that records what reaches it and answers with the reply the test queues.
struct PanelLog {
  std::vector<RawEvent> inputs;
  int polls = 0;
  // Raised by the panel's destructor, which shows that a closed or replaced panel is really
  // destroyed. The log is shared so that it can still be read afterwards.
  int drops = 0;
};
class TestPanel final : public Panel {
 public:
  TestPanel(Rect rect, std::shared_ptr<PanelLog> log, bool text = false)
      : rect_(rect), log_(std::move(log)), text_(text) {}
  ~TestPanel() override { ++log_->drops; }

  Rect rect() const override { return rect_; }
  void draw(PixmapMut pixmap, const Transform& transform) override {
    // Solid green, so that a pixel of {0, 255, 0, 255} shows the panel was painted there.
    fill_rect(pixmap, rect_.x, rect_.y, rect_.width, rect_.height, Paint::solid({0, 1, 0, 1}), transform);
  }
  Cursor cursor(Point) const override { return Cursor::Text; }
  Reply input(const RawEvent& event, EditorState&) override {
    log_->inputs.push_back(event);
    // The queued reply is moved out and replaced by an empty one, so it answers a single event.
    // Moving also matters because a reply can carry a new panel.
    return std::exchange(next, Reply::nothing());
  }
  bool takes_text() const override { return text_; }
  Reply poll(EditorState&, double) override {
    ++log_->polls;
    return Reply::nothing();
  }

  // The answer to the next input. Set it before the event that should trigger it.
  Reply next;

 private:
  Rect rect_;
  std::shared_ptr<PanelLog> log_;
  bool text_;
};

// Listed in the order of the ControlId enumerators. KNOB and FINE share GAIN, so a change of gain
// concerns both, although FINE is hidden until page 1 is shown.
std::vector<std::unique_ptr<Binding>> bindings() {
  std::vector<std::unique_ptr<Binding>> b;
  b.push_back(std::make_unique<ParamKnob>(GAIN));
  b.push_back(std::make_unique<ParamToggle>(BYPASS));
  b.push_back(opens_dropdown(DROPDOWN, SHAPE));
  b.push_back(std::make_unique<Unbound>());
  b.push_back(std::make_unique<Unbound>());
  b.push_back(std::make_unique<Unbound>());
  b.push_back(raises_on_click(request::SavePreset{}));
  b.push_back(raises_on_click(request::StepPreset{true}));
  b.push_back(raises_on_click(request::ShowTab{FIRST_TAB}));
  b.push_back(raises_on_click(request::ShowTab{SECOND_TAB}));
  b.push_back(std::make_unique<ParamKnob>(GAIN));
  return b;
}

struct Rig {
  // The raw pointer is taken before l is moved into the state, which holds because link is
  // declared above state.
  explicit Rig(std::unique_ptr<FakeLink> l = std::make_unique<FakeLink>())
      : link(l.get()), state(LAYOUT, PARAMS, bindings(), std::move(l)), probe(std::make_shared<CanvasProbe>()) {
    // Must come before the view is created: a canvas without a widget stops the view's
    // construction with a message. The lambda keeps its own reference to the probe.
    state.set_widget(CANVAS, [p = probe](EditorState&) { return std::make_unique<ProbeWidget>(p); });
    view.emplace(state, std::make_unique<EmbeddedRaster>(FACEPLATE, Colour{0.1f, 0.1f, 0.1f, 1}));
    resize();
  }

  void resize() {
    // The frame must have the size the view reports, so this has to be called again after each
    // change of scale.
    const auto [w, h] = view->frame_size();
    frame = *Pixmap::create(w, h);
  }
  void handle(const RawEvent& e) { view->handle(state, e); }
  void click(ControlId id, double& t) {
    // The 500 ms before the press keep successive clicks well apart. As t is a reference, the
    // caller's clock moves on by 510 ms per click.
    handle(press(centre(id), t += 500));
    handle(release(centre(id), t += 10));
  }
  void tick(double t) { view->tick(state, t); }
  std::vector<PixelRect> render() {
    const auto painted = view->render(state, frame.view_mut());
    // Copies the rects out, so that a test can keep them while it goes on rendering.
    return {painted.begin(), painted.end()};
  }
  // A knob drag from its centre by `dys` (logical units, negative is up), one move per step.
  void drag(ControlId id, std::initializer_list<float> dys, double& t) {
    // Steps add up: {-5, 80} from the knob's centre at y = 30 goes to 25 and then to 105. The
    // button stays down at the end, so the gesture is open until the caller releases or cancels
    // it.
    Point p = centre(id);
    handle(press(p, t));
    for (float dy : dys) {
      p.y += dy;
      handle(move(p, t += 10));
    }
  }
  std::shared_ptr<PanelLog> open_panel(Rect rect, TestPanel** out = nullptr) {
    auto log = std::make_shared<PanelLog>();
    auto panel = std::make_unique<TestPanel>(rect, log);
    if (out != nullptr) {
      *out = panel.get();
    }
    // The panel moves to the view but stays at the same address, so the pointer given out above
    // holds until the panel is closed or replaced.
    view->open_panel(state, std::move(panel));
    return log;
  }

  FakeLink* link;
  EditorState state;
  std::shared_ptr<CanvasProbe> probe;
  // Optional so that it can be created in the constructor's body, after the canvas widget is set.
  std::optional<EditorView> view;
  Pixmap frame = *Pixmap::create(1, 1);
};

// True when a single rect contains r whole, shared edges included. An r split between two rects
// does not count as covered.
bool covers(const std::vector<PixelRect>& rects, const PixelRect& r) {
  for (const PixelRect& d : rects) {
    if (d.x <= r.x && d.y <= r.y && d.x + d.width >= r.x + r.width && d.y + d.height >= r.y + r.height) {
      return true;
    }
  }
  return false;
}

TEST(EditorView, AKnobDragIsOneUndoStepWithATooltipThatFollowsTheValue) {
  Rig rig;
  rig.tick(0);
  // Uses up the damage of the first frame, so the later renders show just what the drag changed.
  rig.render();
  double t = 100;
  rig.drag(KNOB, {-10}, t);  // past the drag threshold: 10 units up is 5 % of the travel
  EXPECT_EQ(rig.state.model().value(GAIN), 55.0f);
  ASSERT_NE(rig.view->tooltip(), nullptr) << "a drag shows its control's tooltip at once";
  EXPECT_EQ(*rig.view->tooltip(), "Gain  55 %");

  // The drag has brought the pointer to y = 20, so this is another 10 units up and adds the same 5
  // % again.
  rig.handle(move({30, 10}, t += 10));
  EXPECT_FLOAT_EQ(rig.state.model().value(GAIN), 60.0f);
  ASSERT_NE(rig.view->tooltip(), nullptr);
  EXPECT_EQ(*rig.view->tooltip(), "Gain  60 %") << "the tooltip follows the value";
  const std::vector<PixelRect> painted = rig.render();
  EXPECT_TRUE(covers(painted, CONTROLS[KNOB].rect.to_physical(1))) << "the knob is repainted";

  // The tooltip box lies below the knob and is painted with the theme's background.
  EXPECT_EQ(rig.frame.pixel(30, 55), (Rgba8{24, 24, 27, 255})) << "tooltip background below the knob";

  rig.handle(release({30, 10}, t += 10));
  EXPECT_EQ(rig.view->tooltip(), nullptr) << "released: the drag's tooltip goes";
  EXPECT_EQ(rig.state.model().history().steps().size(), 1u) << "the whole drag is one undo step";
  rig.render();
  EXPECT_NE(rig.frame.pixel(30, 55), (Rgba8{24, 24, 27, 255})) << "the tooltip is painted away";

  // Resting on the knob afterwards brings the tooltip back after the delay.
  rig.tick(t + 400);
  // The release came at t, so 400 ms of rest are too few and the 520 ms below are enough.
  EXPECT_EQ(rig.view->tooltip(), nullptr);
  rig.tick(t + 520);
  ASSERT_NE(rig.view->tooltip(), nullptr);
  EXPECT_EQ(*rig.view->tooltip(), "Gain  60 %");
  rig.handle(move({31, 10}, t + 530));
  EXPECT_EQ(rig.view->tooltip(), nullptr) << "moving hides a resting tooltip";

  // One undo takes back both moves, from 60 straight to the 50 before the drag.
  ASSERT_TRUE(rig.state.undo());
  EXPECT_EQ(rig.state.model().value(GAIN), 50.0f);
}

TEST(EditorView, PressingOutsideAPanelClosesItWithoutReachingTheControlBelow) {
  Rig rig;
  rig.tick(0);
  // The panel spans x 100 to 160 and y 30 to 70. The point (120, 40) is inside it; the centres of
  // the knob and the button are outside.
  auto log = rig.open_panel({100, 30, 60, 40});
  ASSERT_EQ(rig.view->panel_count(), 1u);

  rig.handle(move({120, 40}, 10));
  rig.handle(press({120, 40}, 20));
  rig.handle(release({120, 40}, 30));
  rig.handle({raw::Wheel{{}, {30, 30}, {0, 1}}, 35});  // over the knob, outside the panel
  EXPECT_EQ(log->inputs.size(), 3u)
      << "move, press inside and release reach the panel; the wheel outside does not";
  EXPECT_EQ(rig.state.model().value(GAIN), 50.0f);

  const Point button = centre(BUTTON);
  rig.handle(press(button, 40));
  EXPECT_EQ(rig.view->panel_count(), 0u) << "a press outside closes the panel";
  EXPECT_EQ(log->drops, 1);
  // The controls never saw the press that closed the panel, so this release has nothing to
  // complete and the bypass stays off.
  rig.handle(release(button, 50));
  EXPECT_EQ(rig.state.model().value(BYPASS), 0.0f) << "the closing press is not a click on the button";
  EXPECT_TRUE(rig.state.model().history().steps().empty());

  // Once closed, the same click works.
  rig.handle(press(button, 500));
  rig.handle(release(button, 510));
  EXPECT_EQ(rig.state.model().value(BYPASS), 1.0f);
}

TEST(EditorView, EscapeClosesOnlyTheTopPanel) {
  Rig rig;
  auto bottom = rig.open_panel({20, 20, 100, 60});
  auto top = rig.open_panel({40, 30, 40, 20});
  ASSERT_EQ(rig.view->panel_count(), 2u);
  // Just the press of Escape closes a panel. Its release is an ordinary key event and is logged by
  // the top panel.
  rig.handle(key(Key::Code::Escape, false, 10));
  EXPECT_EQ(rig.view->panel_count(), 2u) << "a released Escape goes to the panel";
  EXPECT_EQ(top->inputs.size(), 1u);
  rig.handle(key(Key::Code::Escape, true, 20));
  EXPECT_EQ(rig.view->panel_count(), 1u);
  EXPECT_EQ(top->drops, 1);
  EXPECT_EQ(bottom->drops, 0);
  rig.handle(key(Key::Code::Enter, true, 30));
  EXPECT_EQ(bottom->inputs.size(), 1u) << "other keys go to the panel now on top";
  rig.handle(key(Key::Code::Escape, true, 40));
  EXPECT_EQ(rig.view->panel_count(), 0u);
}

TEST(EditorView, PanelRepliesDriveTheStackAndTheDamage) {
  Rig rig;
  rig.tick(0);
  rig.render();
  TestPanel* first = nullptr;
  auto log = rig.open_panel({20, 20, 60, 40}, &first);
  EXPECT_TRUE(covers(rig.render(), Rect{20, 20, 60, 40}.to_physical(1))) << "a pushed panel is painted";
  // The point (50, 40) is in the middle of the panel, so the green shows it was painted and not
  // merely reported as damage.
  EXPECT_EQ(rig.frame.pixel(50, 40), (Rgba8{0, 255, 0, 255}));

  first->next = Reply::damage({{22, 22, 4, 4}});
  rig.handle(move({30, 30}, 10));
  // The reply gives logical rects, which equal pixels at scale 1. An exact comparison is needed to
  // show that the rest of the panel is left alone.
  EXPECT_EQ(rig.render(), (std::vector<PixelRect>{{22, 22, 4, 4}})) << "only the rects the panel names";

  auto pushed_log = std::make_shared<PanelLog>();
  // The new panel takes text and the one below does not, so takes_text() tells which of the two is
  // asked.
  first->next = Reply::push(std::make_unique<TestPanel>(Rect{100, 40, 30, 30}, pushed_log, true));
  rig.handle(press({30, 30}, 20));
  EXPECT_EQ(rig.view->panel_count(), 2u);
  EXPECT_TRUE(rig.view->takes_text()) << "the top panel decides";
  rig.tick(30);
  EXPECT_EQ(pushed_log->polls, 1) << "only the top panel is polled";
  EXPECT_EQ(log->polls, 0);

  auto replaced_log = std::make_shared<PanelLog>();
  // No pointer to the pushed panel was kept, so it is reached through the view. The borrow ends
  // with this statement, before handle() passes the next event to the same panel.
  static_cast<TestPanel&>(**rig.view->top_panel().try_borrow()).next =
      Reply::replace(std::make_unique<TestPanel>(Rect{0, 0, 10, 10}, replaced_log));
  // The press must land inside the top panel, here x 100 to 130 and y 40 to 70, because one
  // outside would close it without asking for its reply.
  rig.handle(press({110, 50}, 40));
  // A replacement takes the old panel's place, so the depth stays at 2 while the old panel is
  // destroyed.
  EXPECT_EQ(rig.view->panel_count(), 2u);
  EXPECT_EQ(pushed_log->drops, 1);
  EXPECT_FALSE(rig.view->takes_text());

  static_cast<TestPanel&>(**rig.view->top_panel().try_borrow()).next = Reply::close();
  // The point (5, 5) lies inside the replacement, which answers with the close reply; the first
  // panel is left.
  rig.handle(press({5, 5}, 50));
  EXPECT_EQ(rig.view->panel_count(), 1u);
}

TEST(EditorView, ADropDownRequestOpensTheMenuTheBuilderMakes) {
  Rig rig;
  std::vector<std::pair<ControlId, std::uint32_t>> asked;
  auto log = std::make_shared<PanelLog>();
  const Point field = centre(DROPDOWN);
  rig.handle(press(field, 10));
  rig.handle(release(field, 20));
  EXPECT_EQ(rig.view->panel_count(), 0u) << "no menu builder yet: the request does nothing";

  // The view passes on the control and parameter that opens_dropdown() was given in bindings().
  // Recording them also shows that one click asks for one menu.
  rig.view->panel_builders().dropdown_menu = [&](EditorState&, ControlId c, std::uint32_t p, float) {
    asked.emplace_back(c, p);
    return std::make_unique<TestPanel>(Rect{100, 28, 60, 60}, log);
  };
  rig.handle(press(field, 1000));
  rig.handle(release(field, 1010));
  EXPECT_EQ(asked, (std::vector<std::pair<ControlId, std::uint32_t>>{{DROPDOWN, SHAPE}}));
  EXPECT_EQ(rig.view->panel_count(), 1u);
  // The pointer is at (130, 18), above the menu's top edge at 28. Without a panel a drop-down
  // shows the hand, so an open panel also keeps the controls below from choosing the cursor.
  EXPECT_EQ(rig.view->cursor(rig.state), Cursor::Arrow) << "the pointer is over the field, outside the menu";
  rig.handle(move({120, 50}, 1020));
  EXPECT_EQ(rig.view->cursor(rig.state), Cursor::Text) << "inside the menu the panel decides";
}

TEST(EditorView, PresetRequestsFlashTheirOutcomeOrAskForTheSaveAsDialog) {
  Rig rig;
  double t = 0;
  rig.click(STEP, t);
  EXPECT_EQ(rig.state.presets().flash, "no presets") << "a step that fails flashes why";

  rig.click(SAVE, t);
  EXPECT_EQ(rig.view->panel_count(), 0u) << "an unnamed preset needs the save-as dialog, not built here";
  std::vector<Rect> asked;
  auto log = std::make_shared<PanelLog>();
  rig.view->panel_builders().save_as = [&](EditorState&, const Rect& rect) {
    asked.push_back(rect);
    return std::make_unique<TestPanel>(rect, log);
  };
  rig.click(SAVE, t);
  // The margin of 16 is the total per axis: 200 - 16 = 184 and 110 - 16 = 94, which leaves 8 on
  // each side.
  EXPECT_EQ(asked, (std::vector<Rect>{{8, 8, 184, 94}})) << "the faceplate less 16, centred";
  EXPECT_EQ(rig.view->panel_count(), 1u);
  // The dialog covers the save button's centre at (140, 101), so it has to be closed before the
  // next click can reach the button.
  rig.handle(key(Key::Code::Escape, true, t += 10));

  rig.state.presets().set_presets(std::make_unique<testing::MemoryStore>(), {});
  // Writing the preset gives the current one a name and a place, so the next save goes ahead
  // without the dialog.
  ASSERT_TRUE(rig.state.presets().write_user_preset("Bright", std::nullopt).ok());
  rig.click(SAVE, t);
  EXPECT_EQ(rig.state.presets().flash, "Saved \u201cBright\u201d");
  EXPECT_EQ(rig.view->panel_count(), 0u);
}

TEST(EditorView, ATabShowsItsPage) {
  Rig rig;
  rig.tick(0);
  rig.render();
  double t = 0;
  // FINE's centre, (75, 45), is inside the page region. A hidden control must not be hit even
  // though the pointer is within its rect.
  rig.handle(move(centre(FINE), t += 10));
  EXPECT_EQ(rig.view->cursor(rig.state), Cursor::Arrow) << "the page-1 knob is hidden on page 0";

  rig.click(SECOND_TAB, t);
  EXPECT_EQ(rig.state.shown_pages()[0], 1);
  const std::vector<PixelRect> painted = rig.render();
  // A page change damages three separate areas: the region itself and the two tabs, whose look
  // depends on the page shown.
  EXPECT_TRUE(covers(painted, GROUPS[0].region.to_physical(1))) << "the page region";
  EXPECT_TRUE(covers(painted, CONTROLS[FIRST_TAB].rect.to_physical(1))) << "the tab that lost its page";
  EXPECT_TRUE(covers(painted, CONTROLS[SECOND_TAB].rect.to_physical(1))) << "and the one that shows it";

  rig.handle(move(centre(FINE), t += 10));
  EXPECT_EQ(rig.view->cursor(rig.state), Cursor::ResizeUpDown) << "now it can be hit";
  rig.click(SECOND_TAB, t);
  EXPECT_FALSE(covers(rig.render(), GROUPS[0].region.to_physical(1))) << "the page already shown changes nothing";
}

TEST(EditorView, AFlashGoesOneAndAHalfSecondsAfterItFirstAppeared) {
  Rig rig;
  rig.tick(1000);
  rig.state.presets().flash_preset("Saved \u201cBright\u201d");
  rig.tick(1016);
  ASSERT_NE(rig.view->flash(), nullptr);
  // The flash was set between two ticks, so its time starts at the tick that first saw it: 1016 +
  // 1500 = 2516.
  EXPECT_EQ(rig.view->flash_expiry_ms(), 2516);

  rig.handle(move({1, 1}, 2000));
  // Repeating the text must not extend it. Were the time restarted at 2000, the flash would still
  // be there at 2516.
  rig.state.presets().flash_preset("Saved \u201cBright\u201d");  // the same text again
  rig.tick(2000);
  rig.tick(2500);
  EXPECT_TRUE(rig.state.presets().flash.has_value());
  // The expiry time itself already counts as expired; at 2500 the flash was still shown.
  rig.tick(2516);
  EXPECT_FALSE(rig.state.presets().flash.has_value()) << "expired from its first appearance";
  EXPECT_EQ(rig.view->flash(), nullptr);

  rig.state.presets().flash_preset("Another");
  rig.tick(3000);
  EXPECT_EQ(rig.view->flash_expiry_ms(), 4500) << "a new text starts its own 1.5 s";
}

TEST(EditorView, ANewScaleRepaintsTheWholeFrameAndDropsTheTooltip) {
  Rig rig;
  rig.tick(0);
  rig.handle(move(centre(KNOB), 10));
  // 590 ms after the pointer came to rest, long enough for the tooltip to appear.
  rig.tick(600);
  ASSERT_NE(rig.view->tooltip(), nullptr);
  rig.render();

  rig.view->set_scale(1.5f);
  EXPECT_EQ(rig.view->tooltip(), nullptr);
  // 200 by 110 times 1.5. The frame is then created anew before rendering, as the old pixmap no
  // longer fits.
  EXPECT_EQ(rig.view->frame_size(), (std::pair<std::uint32_t, std::uint32_t>{300, 165}));
  rig.resize();
  EXPECT_EQ(rig.render(), (std::vector<PixelRect>{{0, 0, 300, 165}}));
  EXPECT_EQ(rig.view->tooltip(), nullptr) << "the rest that asked for it belonged to the old scale";
  // The full repaint used up the damage, so a second render with no change paints nothing.
  EXPECT_TRUE(rig.render().empty());
}

TEST(EditorView, CursorFollowsTheKindOfControlUnderThePointer) {
  Rig rig;
  // The point (195, 105) is on the right edge of the step button, since 165 + 30 = 195. The edge
  // counts as outside, so nothing is hit there.
  const struct {
    Point at;
    Cursor expected;
    const char* what;
  } cases[] = {
      {centre(KNOB), Cursor::ResizeUpDown, "knob"},       {centre(BUTTON), Cursor::Hand, "button (key)"},
      {centre(DROPDOWN), Cursor::Hand, "drop-down"},      {centre(CANVAS), Cursor::Arrow, "display canvas"},
      {centre(METER), Cursor::Arrow, "meter: never hit"}, {{195, 105}, Cursor::Arrow, "nothing"},
  };
  double t = 0;
  for (const auto& c : cases) {
    rig.handle(move(c.at, t += 10));
    EXPECT_EQ(rig.view->cursor(rig.state), c.expected) << c.what;
  }
  // During a drag the dragged control keeps its cursor wherever the pointer goes.
  rig.drag(KNOB, {-5, 80}, t);
  // The drag ends at (30, 105), well below the knob, so the cursor comes from the dragged control
  // and not from what is under the pointer.
  EXPECT_EQ(rig.view->cursor(rig.state), Cursor::ResizeUpDown);
}

TEST(EditorView, AnIdleTickDamagesNothing) {
  Rig rig;
  rig.tick(0);
  EXPECT_FALSE(rig.render().empty()) << "the first frame";
  // One more tick and render let the view settle, so that the loop below starts from an idle
  // state.
  rig.tick(16);
  rig.render();
  const int updates = rig.probe->updates;
  for (double t = 32; t < 200; t += 16) {
    rig.tick(t);
    EXPECT_TRUE(rig.render().empty()) << "tick at " << t;
  }
  // Asking a widget to update and repainting it are separate: the count has to grow although no
  // tick in the loop painted anything.
  EXPECT_GT(rig.probe->updates, updates) << "editor widgets are still asked every tick";

  rig.probe->change = true;
  rig.tick(300);
  // The whole list is compared, so damage to any other control would fail too.
  EXPECT_EQ(rig.render(), (std::vector<PixelRect>{CONTROLS[CANVAS].rect.to_physical(1)}))
      << "a widget that reports a change repaints its control only";
  // A lone hover move over empty faceplate neither syncs nor paints.
  rig.handle(move({195, 105}, 310));
  EXPECT_TRUE(rig.render().empty());
}

TEST(EditorView, HostChangesRepaintTheirControls) {
  Rig rig;
  rig.tick(0);
  rig.render();
  // Goes through the link's queue, which the next tick polls, as a value from the host would.
  rig.link->host.emplace_back(GAIN, 80.0f);
  rig.tick(16);
  EXPECT_EQ(rig.state.model().value(GAIN), 80.0f);
  const std::vector<PixelRect> painted = rig.render();
  EXPECT_TRUE(covers(painted, CONTROLS[KNOB].rect.to_physical(1)));
  EXPECT_FALSE(covers(painted, CONTROLS[DROPDOWN].rect.to_physical(1))) << "nor any control of another param";
  EXPECT_FALSE(covers(painted, CONTROLS[BUTTON].rect.to_physical(1)));
  // Given straight to the state with no tick in between, so render() has to find the change
  // itself. The 2 selects "Square".
  rig.state.handle_host(host::Value{SHAPE, 2});
  EXPECT_EQ(rig.render(), (std::vector<PixelRect>{CONTROLS[DROPDOWN].rect.to_physical(1)}))
      << "render itself notices changes made outside the view";
}

TEST(EditorView, AThemeChangeRepaintsEverything) {
  Rig rig;
  rig.tick(0);
  rig.render();
  // Written directly into the public theme, with no call to tell the view. The view must notice
  // the difference by itself when it renders.
  rig.state.theme[0] = Rgba8{40, 40, 40, 255};
  EXPECT_EQ(rig.render(), (std::vector<PixelRect>{{0, 0, 200, 110}}));
}

TEST(EditorView, TheFirstTickMixesItsTimeIntoTheSeed) {
  Rig rig;
  rig.state.presets().random_state = 0x1234;
  rig.tick(987.25);
  // The bits of the time are combined with the state by XOR, so the result depends on both and can
  // be worked out exactly here. The second tick must leave it as it is.
  EXPECT_EQ(rig.state.presets().random_state, 0x1234u ^ std::bit_cast<std::uint64_t>(987.25));
  rig.tick(1000);
  EXPECT_EQ(rig.state.presets().random_state, 0x1234u ^ std::bit_cast<std::uint64_t>(987.25)) << "only the first";
}

TEST(EditorView, PointerAndTimeReachTheState) {
  Rig rig;
  rig.handle(move({3, 4}, 77));
  ASSERT_TRUE(rig.state.pointer.has_value());
  EXPECT_EQ(*rig.state.pointer, (Point{3, 4}));
  EXPECT_EQ(rig.state.now_ms, 77);
  // Leaving clears the position instead of keeping the last one, so code that uses the pointer
  // must handle an empty optional.
  rig.handle({raw::Leave{}, 80});
  EXPECT_FALSE(rig.state.pointer.has_value());
}

TEST(EditorView, CancelEndsADragInProgress) {
  Rig rig;
  double t = 0;
  // drag() leaves the button down, so the gesture is still open when it is cancelled.
  rig.drag(KNOB, {-20}, t);
  EXPECT_TRUE(rig.state.model().any_gesture_open());
  rig.view->cancel(rig.state);
  EXPECT_FALSE(rig.state.model().any_gesture_open());
  EXPECT_EQ(rig.view->tooltip(), nullptr);
  // Cancelling closes the gesture but does not discard it: the drag stays in the history as one
  // step that can be undone.
  EXPECT_EQ(rig.state.model().history().steps().size(), 1u);
}

TEST(EditorView, BadTelemetryNeverStopsTheView) {
  Rig rig;
  ScriptedEngine engine;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // One channel mixes NaN with a negative infinity at each third sample, and the other is positive
  // infinity throughout, so both peaks and sums meet values that are not finite.
  std::vector<float> left(512, nan);
  std::vector<float> right(512, inf);
  for (std::size_t i = 0; i < left.size(); i += 3) {
    left[i] = -inf;
  }
  std::array<std::span<float>, 2> channels{left, right};
  // The link's channel is made for frames of 4 words. The blocks bring 4 bad words, none, 3000 and
  // 2, so too short and too long are covered along with bad values.
  const struct {
    std::vector<float> frame;
    float meter;
  } blocks[] = {
      {{nan, inf, -inf, 1e30f}, nan},
      {{}, inf},                               // an empty frame
      {std::vector<float>(3000, nan), -1.0f},  // far longer than the channel holds
      {{1, 2}, 0.5f},
  };
  double t = 0;
  for (const auto& block : blocks) {
    engine.frame_words = block.frame;
    engine.meter = block.meter;
    rig.link->ends.tap.write_block(engine, channels, 2);
    rig.tick(t += 16);
    rig.render();
  }
  // Telemetry that stops: the view keeps ticking and stays idle.
  rig.tick(t += 16);
  rig.render();
  // Five seconds pass without a new block, so whatever the view does with old levels also runs
  // over long steps of time.
  for (int i = 0; i < 5; ++i) {
    rig.tick(t += 1000);
  }
  // There is no value to check. The test passes by getting here without a crash or a stop.
  SUCCEED();
}

TEST(EditorView, LiveWidgetsRepaintWhenTheDigestMovesOn) {
  Rig rig;
  ScriptedEngine engine;
  rig.tick(0);
  rig.render();
  std::vector<float> samples(512);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // A sine with a peak of 0.5 and about 31 samples per cycle, so the 512 samples hold some 16
    // cycles for the scope and a clear level for the meter.
    samples[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.2));
  }
  std::array<std::span<float>, 2> channels{samples, samples};
  // The engine's own meter value stays 0 here, so the levels must come from the samples in the
  // block. The tick after it brings them into the state.
  rig.link->ends.tap.write_block(engine, channels, 2);
  rig.tick(16);
  const std::vector<PixelRect> painted = rig.render();
  EXPECT_TRUE(covers(painted, CONTROLS[METER].rect.to_physical(1))) << "the meter shows the new peak";
  EXPECT_TRUE(covers(painted, CONTROLS[SCOPE].rect.to_physical(1))) << "the scope shows the new window";
  EXPECT_FALSE(covers(painted, CONTROLS[KNOB].rect.to_physical(1)));
}

// Whatever happens, repainting only what the view damaged must give the picture a full
// repaint of the same state gives: a missed damage (a hover, a page, a tooltip, a panel)
// shows up as a pixel difference.
TEST(EditorView, PartialRepaintsEqualAFullRepaintAfterAnySequenceOfInput) {
  // The seeds are fixed, so the same steps run each time and a failure can be repeated from the
  // seed and step it prints.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    Rig rig;
    auto log = std::make_shared<PanelLog>();
    rig.view->panel_builders().dropdown_menu = [&](EditorState&, ControlId, std::uint32_t, float) {
      return std::make_unique<TestPanel>(Rect{100, 28, 60, 50}, log);
    };
    // The generator below never leaves zero once it is there, so its start must not be zero.
    // Multiplying a seed from 1 to 12 by an odd number modulo 2^64 cannot give zero.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull;
    const auto next = [&](std::uint32_t n) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // Gives a number from 0 to n - 1, so n must not be 0.
      return static_cast<std::uint32_t>(x % n);
    };
    // Besides the centres of controls, these include a point inside the menu, one over empty
    // faceplate, and points near the edges of the knob and the button.
    const Point spots[] = {centre(KNOB),      centre(BUTTON),     centre(DROPDOWN), centre(CANVAS),
                           centre(FIRST_TAB), centre(SECOND_TAB), centre(FINE),     {120, 40},
                           {195, 105},        {30, 12},           {75, 28}};
    double t = 0;
    for (int step = 0; step < 120; ++step) {
      const Point p = spots[next(std::size(spots))];
      switch (next(9)) {
        case 0:
        case 1:
          // Shifts the point by 0 to 4 units right and 0 to 29 up, so a held knob really turns.
          // Braces evaluate from left to right, which keeps the order of the two random draws
          // fixed.
          rig.handle(move({p.x + static_cast<float>(next(5)), p.y - static_cast<float>(next(30))}, t += 7));
          break;
        case 2:
          rig.handle(press(p, t += 7));
          break;
        case 3:
          rig.handle(release(p, t += 7));
          break;
        case 4:
          rig.handle({raw::Wheel{{}, p, {0, 1}}, t += 7});
          break;
        case 5:
          rig.handle(key(Key::Code::Escape, true, t += 7));
          break;
        case 6:
          // A long step, so that a resting pointer can bring up its tooltip; two in a row pass the
          // delay.
          rig.tick(t += 300);
          break;
        case 7:
          // Values up to 99 are far beyond the ranges of BYPASS and SHAPE, so out-of-range host
          // values are part of the mix.
          rig.state.handle_host(host::Value{next(PARAM_COUNT), static_cast<float>(next(100))});
          break;
        case 8:
          rig.handle({raw::Leave{}, t += 7});
          break;
      }
      // Ticks after about a third of the steps, so that rendering is also tested right after input
      // that no tick has followed.
      if (next(3) == 0) {
        rig.tick(t += 16);
      }
      rig.render();
      // Copied after the partial render, then repainted in full from the same state. Both pictures
      // must match, so a pixel that the partial render missed shows up as a difference.
      Pixmap full = rig.frame;
      rig.view->damage_all();
      const auto painted = rig.view->render(rig.state, full.view_mut());
      // Makes sure the reference really is one full repaint and not another partial one.
      ASSERT_EQ(painted.size(), 1u);
      ASSERT_EQ(full, rig.frame) << "seed " << seed << ", step " << step;
    }
  }
}

TEST(LiveWidgets, CopyTheDigestOnlyWhenItMovedOn) {
  Rig rig;
  ScriptedEngine engine;
  // Made by hand and not through the view, so the test decides exactly when each widget is
  // updated.
  LiveMeter meter(METER, rig.state.live().meter_style);
  LiveScope scope(rig.state.live().scope_style);
  EXPECT_TRUE(meter.update(rig.state)) << "the first update takes whatever the digest holds";
  EXPECT_FALSE(meter.update(rig.state));
  // No block has been written yet, so the first update copies an empty reading.
  EXPECT_EQ(meter.reading().channels, 0);

  std::vector<float> mono(256, 0.0f);
  mono[10] = -0.5f;
  std::array<std::span<float>, 1> channels{mono};
  rig.link->ends.tap.write_block(engine, channels, 1);
  rig.state.update_live(16);
  EXPECT_TRUE(meter.update(rig.state));
  EXPECT_EQ(meter.reading().channels, 1);
  // The peak is taken without its sign: -0.5 counts as 0.5, and 20 * log10(0.5) is about -6.02 dB.
  EXPECT_NEAR(meter.reading().bar_db[0], -6.0206f, 1e-3);
  EXPECT_FALSE(meter.update(rig.state)) << "nothing new";

  // The scope keeps its own record of what it has seen, so the meter's update above does not use
  // up the change.
  EXPECT_TRUE(scope.update(rig.state));
  ASSERT_EQ(scope.samples().size(), Live::SCOPE_WINDOW);
  EXPECT_FALSE(scope.update(rig.state));
  rig.state.update_live(32);
  EXPECT_FALSE(scope.update(rig.state)) << "no new block, the same window";

  // CANVAS is not a meter, so the state holds no record for it. The update must report no change
  // rather than fail.
  LiveMeter stranger(CANVAS, rig.state.live().meter_style);
  EXPECT_FALSE(stranger.update(rig.state)) << "a control without a meter record never changes";
}

// Builds the state without the set_widget() call that Rig makes, so creating the view stops in the
// child process. The message names the control and the call that is needed.
TEST(EditorViewDeathTest, ACanvasWithoutAWidgetStopsWithItsMessage) {
  EXPECT_DEATH(
      {
        EditorState state(LAYOUT, PARAMS, bindings(), std::make_unique<FakeLink>());
        EditorView view(state, std::make_unique<EmbeddedRaster>(FACEPLATE, Colour{}));
      },
      "control \"canvas.display\" has nothing to paint it: give it a widget with EditorState::set_widget");
}

}  // namespace
}  // namespace ondrel
