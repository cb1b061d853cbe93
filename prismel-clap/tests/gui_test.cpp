// The editor in a host window: Prismel's gui, timer and posix-fd extensions under a private X
// server, with the mouse and keyboard played through XTest and files dropped through XDND.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "editor_fixture.hpp"
#include "ondrel/native/shell.hpp"
#include "ondrel/native/window.hpp"
#include "ondrel/panel.hpp"

namespace prismel {
namespace {

using ondrel::host::AudioPort;
using ondrel::host::InputEvents;
using ondrel::host::OutputEvents;
using ondrel::host::Plugin;
using testing::EditorTest;
namespace fs = std::filesystem;

using Gui = EditorTest;

std::string last_error(const ondrel::host::Host& host) {
  const auto errors = host.messages(CLAP_LOG_ERROR);
  return errors.empty() ? std::string("<no error logged>") : errors.back();
}

std::pair<std::uint32_t, std::uint32_t> size_of(const clap_plugin_gui* gui, const clap_plugin* plugin) {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  EXPECT_TRUE(gui->get_size(plugin, &w, &h));
  return {w, h};
}

TEST_F(Gui, ApisAndSizes) {
  const clap_plugin* p = plugin->clap();
  EXPECT_TRUE(gui->is_api_supported(p, "x11", false));
  EXPECT_FALSE(gui->is_api_supported(p, "x11", true));
  EXPECT_FALSE(gui->is_api_supported(p, "cocoa", false));
  EXPECT_FALSE(gui->is_api_supported(p, "wayland", false));
  EXPECT_FALSE(gui->is_api_supported(p, nullptr, false));
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui->get_preferred_api(p, &api, &floating));
  EXPECT_STREQ(api, "x11");
  EXPECT_FALSE(floating);
  // Refused requests leave the plug-in usable: the valid create that follows still succeeds.
  EXPECT_FALSE(gui->create(p, "x11", true));
  EXPECT_FALSE(gui->create(p, "win32", false));
  ASSERT_TRUE(gui->create(p, "x11", false));
  // The call is accepted, yet the size checked below is still that of zoom 1; on X11 the display's
  // own setting gives the scale.
  EXPECT_TRUE(gui->set_scale(p, 2.0));
  EXPECT_TRUE(gui->can_resize(p));
  EXPECT_EQ(size_of(gui, p), (std::pair<std::uint32_t, std::uint32_t>{1000, 330}));
  clap_gui_resize_hints hints{};
  ASSERT_TRUE(gui->get_resize_hints(p, &hints));
  EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically && hints.preserve_aspect_ratio);
  EXPECT_EQ(hints.aspect_ratio_width, 1000u);
  EXPECT_EQ(hints.aspect_ratio_height, 330u);

  struct Case {
    std::uint32_t w, h;
    std::uint32_t snapped_w, snapped_h;
  };
  // Sizes snap to a zoom step between 0.75 and 2 of 1000x330. 1200x400 becomes 1.25, and 330 *
  // 1.25 = 412.5 rounds up to 413; 10x10 and 0x0 end at 0.75 (247.5, so 248), 5000x5000 at 2.
  for (const Case c : {Case{1200, 400, 1250, 413}, Case{10, 10, 750, 248}, Case{5000, 5000, 2000, 660},
                       Case{1500, 495, 1500, 495}, Case{0, 0, 750, 248}}) {
    std::uint32_t w = c.w;
    std::uint32_t h = c.h;
    ASSERT_TRUE(gui->adjust_size(p, &w, &h));
    EXPECT_EQ(w, c.snapped_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.snapped_h) << c.w << "x" << c.h;
    // set_size gets the raw size, not the adjusted one, and must come to the same result by
    // itself.
    ASSERT_TRUE(gui->set_size(p, c.w, c.h));
    EXPECT_EQ(size_of(gui, p), (std::pair{c.snapped_w, c.snapped_h}));
  }
  // Without a window every call still answers.
  EXPECT_TRUE(gui->show(p));
  EXPECT_TRUE(gui->hide(p));
  EXPECT_TRUE(gui->set_transient(p, nullptr));
  gui->suggest_title(p, "Prismel on track 3");
  gui->destroy(p);
}

TEST_F(Gui, WindowPixelsEqualTheOffscreenRender) {
  // A host with a 30 ms timer (as some are) must see the same picture.
  for (const auto& [zoom, size, period] :
       {std::tuple{1.0f, std::pair{1000u, 330u}, 16}, std::tuple{2.0f, std::pair{2000u, 660u}, 30}}) {
    SCOPED_TRACE(::testing::Message() << "zoom " << zoom);
    ASSERT_TRUE(gui->create(plugin->clap(), "x11", false));
    // The size is set before there is a window, so set_parent has to create it at the right zoom.
    ASSERT_TRUE(gui->set_size(plugin->clap(), size.first, size.second));
    clap_window w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = parent;
    ASSERT_TRUE(gui->set_parent(plugin->clap(), &w));
    // Drawn and visible when set_parent returns: some hosts never call show.
    const std::uint32_t editor = editor_window();
    ASSERT_NE(editor, 0u);
    const auto geometry = client->geometry(editor);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, size.first);
    EXPECT_EQ(geometry->height, size.second);
    // Read before the loop has run, to catch a window that is filled only by a later tick.
    const std::vector<std::uint8_t> first = client->read_rgb(editor, size.first, size.second);
    run(200, period);
    const std::vector<std::uint8_t> shown = client->read_rgb(editor, size.first, size.second);
    // offscreen_rgb needs the window closed; the pixels above were copied out before that.
    close();
    const std::vector<std::uint8_t> expected = offscreen_rgb(zoom);
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);
    EXPECT_TRUE(first == expected) << "the window set_parent left behind";
  }
}

TEST_F(Gui, HostThatAsksSizesAndShowsAfterSetParent) {
  // A host that only asks whether "x11" works, gives set_parent its own top-level window
  // before any question about sizes, asks them afterwards, fits its window, then shows; it
  // never sets a scale and its timer fires every 30 ms.
  const clap_plugin* p = plugin->clap();
  ASSERT_TRUE(gui->is_api_supported(p, "x11", false));
  ASSERT_TRUE(gui->create(p, "x11", false));
  clap_window w{};
  w.api = CLAP_WINDOW_API_X11;
  w.x11 = parent;
  ASSERT_TRUE(gui->set_parent(p, &w));
  EXPECT_EQ(size_of(gui, p), (std::pair{1000u, 330u}));
  EXPECT_TRUE(gui->can_resize(p));
  clap_gui_resize_hints hints{};
  ASSERT_TRUE(gui->get_resize_hints(p, &hints));
  std::uint32_t width = 1000;
  std::uint32_t height = 330;
  ASSERT_TRUE(gui->adjust_size(p, &width, &height));
  EXPECT_EQ(std::pair(width, height), (std::pair{1000u, 330u}));
  client->resize_window(parent, width, height);
  ASSERT_TRUE(gui->set_size(p, width, height));
  ASSERT_TRUE(gui->show(p));
  run(100, 30);
  // Host automation reaches the picture at the host's pace.
  InputEvents automation;
  automation.param_value(0, PARAMS[FOCUS].id(), 80.0);
  OutputEvents ignored;
  // Flush instead of process: this fixture does not activate the plug-in, so there is no audio
  // block to carry the event.
  ASSERT_TRUE(plugin->flush(automation, ignored));
  run(100, 30);
  const auto g = client->geometry(editor_window());
  ASSERT_TRUE(g);
  EXPECT_EQ((std::array{g->x, g->y}), (std::array{0, 0}));
  EXPECT_EQ(std::pair(g->width, g->height), (std::pair{1000u, 330u}));
  const std::vector<std::uint8_t> shown = client->read_rgb(editor_window(), 1000, 330);
  close();
  EXPECT_FLOAT_EQ(value(FOCUS), 80.0f);
  // The offscreen render uses the state after the automation, so a match shows that FOCUS at 80
  // was drawn.
  EXPECT_TRUE(shown == offscreen_rgb(1.0f));
}

TEST_F(Gui, HostThatNeverShowsAndResizesItsOwnWindow) {
  // A host that never calls show and resizes its own window without set_size: the editor
  // stays at its zoom, whole, at the top-left corner, and follows set_size when it comes.
  const clap_plugin* p = plugin->clap();
  ASSERT_TRUE(gui->create(p, "x11", false));
  // Zoom 1.5 is chosen before the parent is known and has to hold through all the host window
  // sizes below.
  ASSERT_TRUE(gui->set_size(p, 1500, 495));
  clap_window w{};
  w.api = CLAP_WINDOW_API_X11;
  w.x11 = parent;
  ASSERT_TRUE(gui->set_parent(p, &w));
  ASSERT_NE(editor_window(), 0u);
  // set_parent alone must map the window, since this host does not call show.
  EXPECT_TRUE(client->is_mapped(editor_window()));
  run(50);
  const std::vector<std::uint8_t> picture = client->read_rgb(editor_window(), 1500, 495);
  // The part of the picture inside a `width` x `height` corner.
  const auto corner = [&](std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < height; ++y) {
      // A row of the full picture is 1500 * 3 = 4500 bytes; for a 900x300 corner, 2700 bytes are
      // taken from each of 300 rows.
      const auto row = picture.begin() + std::ptrdiff_t(y) * 1500 * 3;
      out.insert(out.end(), row, row + std::ptrdiff_t(width) * 3);
    }
    return out;
  };
  struct Case {
    std::uint32_t width, height;  // the host's window
  };
  for (const Case c : {Case{1800, 700}, Case{900, 300}, Case{1500, 495}, Case{2200, 800}}) {
    SCOPED_TRACE(::testing::Message() << "host window " << c.width << " x " << c.height);
    client->resize_window(parent, c.width, c.height);
    run(50);
    const auto g = client->geometry(editor_window());
    ASSERT_TRUE(g);
    EXPECT_EQ((std::array{g->x, g->y}), (std::array{0, 0}));
    EXPECT_EQ(std::pair(g->width, g->height), (std::pair{1500u, 495u}));
    EXPECT_EQ(size_of(gui, p), (std::pair{1500u, 495u}));
    // The host window clips its child, so just the overlap is read: 1500x495 for a host window of
    // 1800x700, but 900x300 for one of 900x300.
    const std::uint32_t seen_w = std::min(c.width, 1500u);
    const std::uint32_t seen_h = std::min(c.height, 495u);
    EXPECT_TRUE(client->read_rgb(editor_window(), seen_w, seen_h) == corner(seen_w, seen_h));
  }
  ASSERT_TRUE(gui->set_size(p, 1000, 330));
  run(50);
  const auto g = client->geometry(editor_window());
  ASSERT_TRUE(g);
  EXPECT_EQ(std::pair(g->width, g->height), (std::pair{1000u, 330u}));
  const std::vector<std::uint8_t> shown = client->read_rgb(editor_window(), 1000, 330);
  close();
  EXPECT_TRUE(picture == offscreen_rgb(1.5f));
  EXPECT_TRUE(shown == offscreen_rgb(1.0f));
}

TEST_F(Gui, XftDpiSetsTheBackingScale) {
  // A 2x display: host sizes are pixels, twice the logical size at every zoom.
  client->set_resources("Xft.dpi:\t192\n");
  ASSERT_TRUE(gui->create(plugin->clap(), "x11", false));
  EXPECT_EQ(size_of(gui, plugin->clap()), (std::pair{2000u, 660u}));
  std::uint32_t w = 1500;
  std::uint32_t h = 495;
  // On this display zoom 1 is 2000 wide, so 1500x495 is the smallest step and comes back
  // unchanged.
  ASSERT_TRUE(gui->adjust_size(plugin->clap(), &w, &h));
  EXPECT_EQ(std::pair(w, h), (std::pair{1500u, 495u})) << "zoom 0.75 on a 2x display";
  clap_window window{};
  window.api = CLAP_WINDOW_API_X11;
  window.x11 = parent;
  ASSERT_TRUE(gui->set_parent(plugin->clap(), &window));
  run(100);
  const auto g = client->geometry(editor_window());
  ASSERT_TRUE(g);
  EXPECT_EQ(std::pair(g->width, g->height), (std::pair{2000u, 660u}));
  const std::vector<std::uint8_t> shown = client->read_rgb(editor_window(), 2000, 660);
  close();
  EXPECT_TRUE(shown == offscreen_rgb(2.0f)) << "zoom 1 drawn at physical scale 2";
}

class GuiWithAudio : public EditorTest {
 protected:
  // The base sets up the plug-in that is activated here; processing must be started before
  // process() is called.
  void SetUp() override {
    EditorTest::SetUp();
    ASSERT_TRUE(plugin->activate(48000.0, 1, 256));
    ASSERT_TRUE(plugin->start_processing());
  }

  // One block of silence; the host's events in, the plug-in's events collected.
  void process(const InputEvents& in = {}) {
    // `out` is a member and is not cleared between blocks, so a test can check the whole sequence
    // of events at the end.
    AudioPort a(2, 256);
    AudioPort b(2, 256);
    ASSERT_NE(plugin->process(a, b, in, out), CLAP_PROCESS_ERROR);
  }

  // The plug-in's events for `param`, by type.
  std::vector<std::uint16_t> types_for(Param param) const {
    std::vector<std::uint16_t> types;
    for (const auto& e : out.events()) {
      if (e.param_id == PARAMS[param].id()) {
        types.push_back(e.type);
      }
    }
    return types;
  }

  OutputEvents out;
};

TEST_F(GuiWithAudio, DraggingAKnobGivesTheHostAGesture) {
  ASSERT_TRUE(open());
  const float before = value(RESONANCE);
  const auto [x, y] = centre(14, 1.0f);  // resonance
  client->move_to(x, y);
  client->press(1);
  for (int step = 1; step <= 5; ++step) {
    // Eight pixels further up per step, 40 in all; an upward drag raises the value.
    client->move_to(x, y - 8 * step);
    run(20);
    process();
  }
  client->release(1);
  // The loop must read the release before the last block, or the gesture's end would not be
  // collected.
  run(40);
  process();
  EXPECT_GT(value(RESONANCE), before);
  const std::vector<std::uint16_t> types = types_for(RESONANCE);
  // Begin, at least one value, end; this also keeps the iterators begin() + 1 and end() - 1 below
  // in order.
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(types.back(), CLAP_EVENT_PARAM_GESTURE_END);
  EXPECT_TRUE(std::all_of(types.begin() + 1, types.end() - 1, [](auto t) { return t == CLAP_EVENT_PARAM_VALUE; }));
  double last = 0.0;
  for (const auto& e : out.events()) {
    if (e.param_id == PARAMS[RESONANCE].id() && e.type == CLAP_EVENT_PARAM_VALUE) {
      last = e.value;
    }
  }
  // The host must end with the value the plug-in reports, so the last event counts, not just the
  // presence of some.
  EXPECT_FLOAT_EQ(static_cast<float>(last), value(RESONANCE));
  // One drag, one undo step.
  auto state = editor_state().try_borrow();
  ASSERT_TRUE(state);
  // A single undo must return to the value before the whole drag, not to that of an intermediate
  // step.
  EXPECT_TRUE(state->undo());
  EXPECT_FLOAT_EQ(state->model().value(RESONANCE), before);
}

TEST_F(GuiWithAudio, WheelAndGridKeys) {
  ASSERT_TRUE(open());
  const float speed = value(SPEED);
  const auto [sx, sy] = centre(17, 1.0f);
  // X reports the wheel as buttons; 4 is up.
  client->click(sx, sy, 4);  // one notch up
  run(40);
  // Measured on the normalized scale, where a notch is 0.01 whatever the taper of SPEED.
  EXPECT_NEAR(PARAMS[SPEED].normalize(value(SPEED)) - PARAMS[SPEED].normalize(speed), 0.01f, 1e-5f);

  ASSERT_NE(value(GRID), GRID_TET);
  const auto [gx, gy] = centre(13, 1.0f);  // grid_tet
  client->click(gx, gy);
  run(40);
  EXPECT_EQ(value(GRID), GRID_TET);
  // The click has changed the value in the editor; the event for the host comes out with the next
  // block.
  process();
  const std::vector<std::uint16_t> grid = types_for(GRID);
  EXPECT_NE(std::find(grid.begin(), grid.end(), CLAP_EVENT_PARAM_VALUE), grid.end());
}

TEST_F(GuiWithAudio, AHostThatNeverReportsTheConnectionStillDeliversInput) {
  // Timer ticks leave reading the connection to the descriptor the host watches; a host that
  // takes the descriptor and never reports it gets the click late, not never.
  ASSERT_TRUE(open());
  ASSERT_FALSE(host->fds().empty());
  ASSERT_NE(value(GRID), GRID_TET);
  const auto [gx, gy] = centre(13, 1.0f);  // grid_tet
  client->click(gx, gy);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (value(GRID) != GRID_TET && std::chrono::steady_clock::now() < end) {
    // Timers are fired without poll_fds(), so the input can come in only through the tick itself.
    plugin->fire_timers();
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  EXPECT_EQ(value(GRID), GRID_TET);
}

TEST_F(GuiWithAudio, HostAutomationRedrawsTheKnob) {
  ASSERT_TRUE(open());
  run(50);
  const ondrel::Rect r = faceplate::CONTROLS[14].rect;
  const auto knob_pixels = [&] {
    const std::vector<std::uint8_t> all = client->read_rgb(editor_window(), 1000, 330);
    std::vector<std::uint8_t> out;
    for (int y = int(r.y); y < int(r.y + r.height); ++y) {
      // Cuts the knob's rows out of a frame 1000 pixels wide with 3 bytes per pixel, so that
      // changes elsewhere in the window do not count.
      out.insert(out.end(), all.begin() + (y * 1000 + int(r.x)) * 3,
                 all.begin() + (y * 1000 + int(r.x + r.width)) * 3);
    }
    return out;
  };
  const auto before = knob_pixels();
  InputEvents automation;
  automation.param_value(0, PARAMS[RESONANCE].id(), 90.0);
  // The change arrives as a host event in an audio block; the loop then has to bring it to the
  // screen.
  process(automation);
  run(60);
  EXPECT_FLOAT_EQ(value(RESONANCE), 90.0f);
  EXPECT_NE(knob_pixels(), before);
  // Host changes are not the user's: nothing to undo, nothing echoed.
  EXPECT_TRUE(types_for(RESONANCE).empty());
  auto state = editor_state().try_borrow();
  EXPECT_FALSE(state->undo());
}

TEST_F(GuiWithAudio, WithoutAHostTimerATimerDescriptorDrivesTheEditor) {
  // Set before open(), during which the editor registers its timer with the host.
  host->options().accept_timer = false;
  ASSERT_TRUE(open());
  EXPECT_TRUE(host->timers().empty());
  ASSERT_EQ(host->fds().size(), 2u) << "the X connection and a 16 ms timer descriptor";
  run(50);
  const auto before = client->read_rgb(editor_window(), 1000, 330);
  InputEvents automation;
  automation.param_value(0, PARAMS[FOCUS].id(), 80.0);
  process(automation);
  // No timer fires and no X event arrives: only the timer descriptor can bring this in.
  run(100);
  EXPECT_NE(client->read_rgb(editor_window(), 1000, 330), before);
  close();
  EXPECT_TRUE(host->fds().empty());
}

TEST_F(Gui, TimersWakingWithin8MsTickTheEditorOnce) {
  // The host's timer (or, without one, the timer descriptor), the window's own 16 ms timer
  // and the connection's descriptor may all wake the editor at about the same moment.
  struct Case {
    const char* wakes;
    bool host_timer;
  };
  for (const Case c : {Case{"host timer", true}, Case{"timer descriptor", false}}) {
    SCOPED_TRACE(c.wakes);
    // Decided before open(): the refusal is what makes the window offer a timer descriptor.
    host->options().accept_timer = c.host_timer;
    ASSERT_TRUE(open());
    ASSERT_EQ(host->timers().empty(), !c.host_timer);
    // The callbacks are called directly rather than through poll_fds(), so the test controls their
    // number and order.
    const auto* fds = plugin->extension_as<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
    ondrel::native::EmbeddedWindow& window = *main().window;
    const int connection = window.fd();
    const int timer = c.host_timer ? -1 : window.timer_fd();
    const auto wake = [&] {
      if (c.host_timer) {
        plugin->fire_timers();
      } else {
        fds->on_fd(plugin->clap(), timer, CLAP_POSIX_FD_READ);
      }
    };
    // Judged only when the wake-ups really came within 8 ms (a loaded machine may stall).
    bool judged = false;
    for (int attempt = 0; attempt < 20 && !judged; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the window's timer is due too
      const double start = ondrel::native::editor_clock_ms();
      const std::uint64_t before = window.view_ticks();
      // Three wake-ups in a row, timer, connection, timer, of which one may tick the view.
      wake();
      fds->on_fd(plugin->clap(), connection, CLAP_POSIX_FD_READ);
      wake();
      const std::uint64_t ticks = window.view_ticks() - before;
      // Time is taken after the count. A slower attempt is discarded and tried again, up to 20
      // times, since more than one tick would then be legitimate.
      if (ondrel::native::editor_clock_ms() - start < 8.0) {
        EXPECT_EQ(ticks, 1u);
        judged = true;
      }
    }
    EXPECT_TRUE(judged) << "the wake-ups never came within 8 ms of each other";
    // Later wake-ups tick again.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // 10 ms have passed, more than the 8 ms within which wake-ups are merged, so this one has to
    // tick.
    const std::uint64_t before = window.view_ticks();
    wake();
    EXPECT_EQ(window.view_ticks(), before + 1);
    close();
  }
}

TEST_F(Gui, SetSizeFollowsTheZoomStepsWithTheWindowOpen) {
  ASSERT_TRUE(open());
  // 1480 is not a step; the nearest is 1.5, so the window becomes 1500x495, whose height also
  // differs from the 500 asked for.
  ASSERT_TRUE(gui->set_size(plugin->clap(), 1480, 500));
  run(50);
  auto g = client->geometry(editor_window());
  ASSERT_TRUE(g);
  EXPECT_EQ(std::pair(g->width, g->height), (std::pair{1500u, 495u}));
  EXPECT_EQ(size_of(gui, plugin->clap()), (std::pair{1500u, 495u}));
  std::uint32_t w = 1200;
  std::uint32_t h = 400;
  ASSERT_TRUE(gui->adjust_size(plugin->clap(), &w, &h));
  EXPECT_EQ(std::pair(w, h), (std::pair{1250u, 413u}));
  // A host that resizes the editor's window itself, without set_size: the editor keeps its
  // zoom and its picture, anchored at the top-left corner.
  const std::vector<std::uint8_t> picture = client->read_rgb(editor_window(), 1500, 495);
  // A larger window with an unchanged zoom: get_size still reports the zoom's size, not the
  // window's.
  client->resize_window(editor_window(), 1700, 600);
  run(50);
  EXPECT_TRUE(client->read_rgb(editor_window(), 1500, 495) == picture);
  EXPECT_EQ(size_of(gui, plugin->clap()), (std::pair{1500u, 495u}));
  // ... and follows set_size when it comes.
  ASSERT_TRUE(gui->set_size(plugin->clap(), 1000, 330));
  run(50);
  g = client->geometry(editor_window());
  EXPECT_EQ(std::pair(g->width, g->height), (std::pair{1000u, 330u}));
  close();
}

TEST_F(Gui, CloseAndReopenKeepsZoomHistoryAndTimer) {
  ASSERT_TRUE(open());
  ASSERT_EQ(host->timers().size(), 1u);
  EXPECT_EQ(host->timers()[0].period_ms, 16u);
  ASSERT_EQ(host->fds().size(), 1u);
  ASSERT_TRUE(gui->set_size(plugin->clap(), 1500, 495));
  run(30);
  // Positions scale with the zoom, so the centre is computed for 1.5 to match the 1500x495 window.
  const auto [x, y] = centre(17, 1.5f);
  client->click(x, y, 4);
  run(40);
  const float edited = value(SPEED);
  const auto ui_before = editor_state().try_borrow()->ui_state();

  {
    // The window's services: file dialogs and the clipboard, no text prompt on Linux.
    auto state = editor_state().try_borrow();
    EXPECT_NE(state->presets().preset_io, nullptr);
    EXPECT_NE(state->clipboard(), nullptr);
    EXPECT_EQ(state->presets().text_prompt, nullptr);
  }
  close();
  EXPECT_TRUE(host->timers().empty());
  EXPECT_TRUE(host->fds().empty());
  EXPECT_EQ(editor_window(), 0u);
  {
    // The editor state outlives the window, so it can be inspected while closed; the services tied
    // to the window must be gone from it.
    auto state = editor_state().try_borrow();
    EXPECT_EQ(state->presets().preset_io, nullptr) << "withdrawn with the window";
    EXPECT_EQ(state->clipboard(), nullptr);
  }

  ASSERT_TRUE(open());
  EXPECT_EQ(host->timers().size(), 1u);
  EXPECT_EQ(host->fds().size(), 1u);
  // No size is set after reopening: the zoom comes from the kept state.
  EXPECT_EQ(size_of(gui, plugin->clap()), (std::pair{1500u, 495u}));
  auto g = client->geometry(editor_window());
  ASSERT_TRUE(g);
  EXPECT_EQ(std::pair(g->width, g->height), (std::pair{1500u, 495u}));
  EXPECT_EQ(value(SPEED), edited);
  auto state = editor_state().try_borrow();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->ui_state(), ui_before);
  // The wheel notch from before the close can still be undone.
  EXPECT_TRUE(state->undo());
}

TEST_F(Gui, StateLoadZoomAsksTheHostFirst) {
  ASSERT_TRUE(open());
  // Saved at zoom 1, then the zoom is changed to 2, so loading this state calls for a resize to
  // 1000x330.
  const auto saved_at_1 = plugin->save_state();
  ASSERT_TRUE(saved_at_1);
  ASSERT_TRUE(gui->set_size(plugin->clap(), 2000, 660));
  run(30);
  host->options().accept_resize = false;
  ASSERT_TRUE(plugin->load_state(*saved_at_1));
  EXPECT_EQ(host->resize_requests().back(), (std::pair{1000u, 330u}));
  EXPECT_EQ(size_of(gui, plugin->clap()), (std::pair{2000u, 660u})) << "refused: the zoom stays";
  host->options().accept_resize = true;
  // The same state again, with the host's answer as the sole difference.
  ASSERT_TRUE(plugin->load_state(*saved_at_1));
  // The host asked get_size from inside the accepted request: it got the size asked for.
  EXPECT_TRUE(host->reentry_failures().empty()) << testing::joined(host->reentry_failures());
  EXPECT_EQ(size_of(gui, plugin->clap()), (std::pair{1000u, 330u}));
  run(30);
  auto g = client->geometry(editor_window());
  ASSERT_TRUE(g);
  EXPECT_EQ(std::pair(g->width, g->height), (std::pair{1000u, 330u}));
  close();
}

TEST_F(Gui, DroppedFilesLoadOrImportPresets) {
  ASSERT_TRUE(open());
  const fs::path dir = home->path() / "drops";
  fs::create_directories(dir);
  std::ofstream(dir / "Glass Choir.preset") << "# ondrel preset\nformat = 1\nproduct = Prismel\nversion = 0.3.0\n"
                                               "name = Glass Choir\np8 = 35  # Resonance\np14 = 2  # Grid: TET\n";
  std::ofstream(dir / "Pack.presetbank")
      << "# ondrel preset library\nlibrary = 1\nproduct = Prismel\nversion = 0.3.0\n\n"
         "[Lead]\n# ondrel preset\nformat = 1\nproduct = Prismel\nversion = 0.3.0\n"
         "name = Lead\n\n[Pads/Warm]\n# ondrel preset\nformat = 1\nproduct = Prismel\n"
         "version = 0.3.0\nname = Warm\np7 = 150\n";
  // Its content looks like a preset's line for RESONANCE (p8), but the file name lacks a preset
  // extension, so nothing may change.
  std::ofstream(dir / "notes.txt") << "p8 = 99\n";
  // Not a structured binding: the lambda below captures it.
  const std::pair<std::int32_t, std::int32_t> target = centre(10, 1.0f);
  const auto drop = [&](const std::string& file) {
    const std::string uri = "file://" + (dir / file).string();
    std::string encoded;
    // Just the space is encoded, which is enough for these file names: Glass Choir.preset becomes
    // Glass%20Choir.preset.
    for (char c : uri) {
      if (c == ' ') {
        encoded += "%20";
      } else {
        encoded += c;
      }
    }
    ondrel::xserver::DragSource source(server->display(), editor_window(), target.first, target.second,
                                       encoded + "\r\n");
    // The source needs the editor's answers, so the loop runs for 2 ms whenever it waits.
    return source.wait([&] { run(2); });
  };

  const float resonance = value(RESONANCE);
  auto outcome = drop("notes.txt");
  // The drag has to complete even for a refused file, or the source would be left waiting.
  EXPECT_TRUE(outcome.finished);
  run(30);
  EXPECT_EQ(value(RESONANCE), resonance);
  EXPECT_FALSE(editor_state().try_borrow()->presets().flash.has_value());

  outcome = drop("Glass Choir.preset");
  EXPECT_TRUE(outcome.finished_ok);
  run(30);
  EXPECT_EQ(value(RESONANCE), 35.0f);
  EXPECT_EQ(value(GRID), GRID_TET);
  {
    auto state = editor_state().try_borrow();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->presets().name, "Glass Choir");
    // The two values changed by the preset go back together, and the undo after it finds nothing,
    // so the ignored file left no step either.
    EXPECT_TRUE(state->undo());
    EXPECT_EQ(state->model().value(RESONANCE), resonance);
    EXPECT_NE(state->model().value(GRID), GRID_TET);
    EXPECT_FALSE(state->undo()) << "the load was one undo step";
  }

  outcome = drop("Pack.presetbank");
  EXPECT_TRUE(outcome.finished_ok);
  run(30);
  const fs::path store = home->path() / "Library/Audio/Presets/Corvane Labs/Prismel";
  // The section names give the path: [Lead] becomes Lead.preset, [Pads/Warm] becomes Warm.preset
  // in the folder Pads.
  EXPECT_TRUE(fs::exists(store / "Lead.preset"));
  EXPECT_TRUE(fs::exists(store / "Pads" / "Warm.preset"));
  const auto flash = editor_state().try_borrow()->presets().flash;
  ASSERT_TRUE(flash.has_value());
  EXPECT_NE(flash->find("2"), std::string::npos) << *flash;
  close();
}

// A panel that takes typed text and keeps what it gets.
class TypingPanel final : public ondrel::Panel {
 public:
  // The vector belongs to the test and must outlive the panel.
  explicit TypingPanel(std::vector<ondrel::Key>* keys) : keys_(keys) {}
  ondrel::Rect rect() const override { return {300, 100, 300, 80}; }
  void draw(ondrel::PixmapMut, const ondrel::Transform&) override {}
  ondrel::Cursor cursor(ondrel::Point) const override { return ondrel::Cursor::Text; }
  ondrel::Reply input(const ondrel::RawEvent& event, ondrel::EditorState&) override {
    // Releases and other events are passed over, so a key pressed and released adds one entry.
    if (const auto* k = std::get_if<ondrel::raw::Key>(&event.kind); k != nullptr && k->down) {
      keys_->push_back(k->key);
    }
    return ondrel::Reply::nothing();
  }
  // This answer is what makes the editor take the keyboard while the panel is open.
  bool takes_text() const override { return true; }

 private:
  std::vector<ondrel::Key>* keys_;
};

TEST_F(Gui, KeysReachTheEditorOnlyWhileATextFieldTakesThem) {
  // The test's client listens for keys on the host window, to see those the editor does not take.
  client->select_keys(parent);
  ASSERT_TRUE(open());
  run(30);
  const auto [x, y] = centre(10, 1.0f);
  client->move_to(x, y);
  client->key('a', true);
  client->key('a', false);
  run(30);
  EXPECT_EQ(client->take_key_presses(parent), std::vector<std::uint32_t>{'a'}) << "the host keeps its shortcuts";

  std::vector<ondrel::Key> typed;
  {
    auto state = editor_state().try_borrow();
    // Registers the factory for panel 0; the request below is carried out later, once the loop
    // runs and the borrow has ended.
    state->set_panel(0, [&](ondrel::EditorState&) { return std::make_unique<TypingPanel>(&typed); });
    state->model().push_request(ondrel::request::OpenPanel{0});
  }
  run(60);
  client->key('b', true);
  client->key('b', false);
  // Polls for the key, for at most three seconds; a fixed wait could be too short on a busy
  // machine.
  ASSERT_TRUE(run_until([&] { return !typed.empty(); }));
  EXPECT_EQ(typed, std::vector<ondrel::Key>{ondrel::Key::character(U'b')});
  EXPECT_TRUE(client->take_key_presses(parent).empty());

  client->key(0xff1b, true);  // Escape closes the panel
  client->key(0xff1b, false);
  run(60);
  client->key('c', true);
  client->key('c', false);
  run(30);
  // Still the b alone: Escape closed the panel without being handed to it, and c came after it had
  // gone.
  EXPECT_EQ(typed.size(), 1u);
  EXPECT_EQ(client->take_key_presses(parent), std::vector<std::uint32_t>{'c'});
  close();
}

// ---- reliability: the plug-in never takes its host down --------------------------------------

TEST_F(GuiWithAudio, UnusableParentWindows) {
  // Created and destroyed to obtain an id that was valid once.
  const std::uint32_t gone = client->create_window(10, 10);
  client->destroy_window(gone);
  for (const unsigned long window : {0ul, static_cast<unsigned long>(gone), 0x7ffffful}) {
    ASSERT_TRUE(gui->create(plugin->clap(), "x11", false));
    clap_window w{};
    w.api = CLAP_WINDOW_API_X11;
    w.x11 = window;
    EXPECT_FALSE(gui->set_parent(plugin->clap(), &w)) << window;
    EXPECT_EQ(last_error(*host), "host window has no usable handle");
    EXPECT_TRUE(host->timers().empty());
    // create succeeded, so destroy is still due before the next round can create again.
    gui->destroy(plugin->clap());
  }
  clap_window cocoa{};
  cocoa.api = CLAP_WINDOW_API_COCOA;
  // A non-null handle, so the refusal must come from the window's kind and not from an empty
  // handle.
  cocoa.cocoa = this;
  ASSERT_TRUE(gui->create(plugin->clap(), "x11", false));
  EXPECT_FALSE(gui->set_parent(plugin->clap(), &cocoa));
  gui->destroy(plugin->clap());
  process();
}

TEST_F(GuiWithAudio, NoDisplayIsAClearFailureAndAudioGoesOn) {
  // First no DISPLAY at all, then one without a server behind it.
  for (const char* display : {static_cast<const char*>(nullptr), ":4094"}) {
    if (display == nullptr) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", display, 1);
    }
    EXPECT_FALSE(open());
    EXPECT_EQ(last_error(*host), "could not open the editor window");
    EXPECT_FALSE(main().window.has_value());
    EXPECT_TRUE(host->timers().empty());
    // A host may close after a failed open; audio must still process and the next pass opens
    // again.
    close();
    process();
  }
  setenv("DISPLAY", server->display().c_str(), 1);
}

TEST_F(GuiWithAudio, HostDestroyingItsWindowFirst) {
  ASSERT_TRUE(open());
  run(30);
  // Destroying a window in X destroys its children too, so the editor loses its window without a
  // call to destroy.
  client->destroy_window(parent);
  run(50);
  process();
  EXPECT_FALSE(main().window.has_value());
  EXPECT_TRUE(host->fds().empty());
  EXPECT_TRUE(host->gui_closed().empty()) << "the host knows: it destroyed the window";
  // The host's own destroy still comes, after the window has gone.
  close();
  process();
}

TEST_F(GuiWithAudio, TheServerGoingAwayClosesTheEditorQuietly) {
  ASSERT_TRUE(open());
  run(30);
  server->stop();
  ASSERT_TRUE(run_until([&] { return !main().window.has_value(); }));
  // The client's connection went with the server; TearDown's later reset finds an empty pointer
  // here, which does nothing.
  client.reset();
  EXPECT_TRUE(host->fds().empty());
  // One notice with true: the plug-in tells the host that the window was destroyed and not just
  // hidden.
  EXPECT_EQ(host->gui_closed(), std::vector<bool>{true});
  process();
  run(30);
  close();
  process();
}

TEST_F(Gui, TwoHundredOpenAndCloseCyclesLeakNothing) {
  const auto cycle = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(open());
      plugin->fire_timers();
      close();
    }
  };
  // A few cycles first, so that memory allocated once and then kept is part of the baseline.
  cycle(3);
  client->sync();
  const ondrel::xserver::ResourceCounts before = client->resources();
  const std::size_t heap_before = mallinfo2().uordblks;
  cycle(200);
  // Polled, because the server releases a closed connection's resources in its own time.
  EXPECT_TRUE(run_until([&] { return client->resources() == before; }))
      << "windows " << client->resources().windows << " pixmaps " << client->resources().pixmaps << " clients "
      << client->resources().clients;
  EXPECT_TRUE(run_until([] { return ondrel::xserver::own_shm_segments() == 0; }));
  const std::size_t heap_after = mallinfo2().uordblks;
  // The margin of 256 KiB over 200 cycles is about 1.3 KiB per cycle, so a larger leak in each one
  // is caught.
  EXPECT_LT(heap_after, heap_before + 256 * 1024) << "heap grew by " << (heap_after - heap_before) << " bytes";
}

}  // namespace
}  // namespace prismel
