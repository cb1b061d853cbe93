/*
 * Opens Shell windows inside a parent window on a test X server and checks drawing, input, drops,
 * clipboard, scaling and clean-up. A second connection, client, plays the host: it makes the
 * parent, sends input and reads pixels back, while a Recorder behind the shell keeps the events,
 * draws and timer calls it receives. Events reach the Recorder when a test pumps the shell. The
 * server handles the two connections independently, so a test calls sync() before the other side
 * looks, or pumps until the expected result shows.
 */
#include "ondrel/native/shell.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>

#include "ondrel/native/clipboard.hpp"
#include "ondrel/native/present.hpp"
#include "x11_fixture.hpp"

namespace ondrel::native {
namespace {

using testing::open_recorder;
using testing::pump_until;
using testing::Recorder;
using testing::recorder_of;
using testing::XServerTest;
namespace we = window_event;

using X11Shell = XServerTest;

TEST_F(X11Shell, ChildWindowIsMappedAndDrawnWhenOpenReturns) {
  struct Case {
    std::uint32_t parent_depth;
    bool shared_memory;
    std::uint32_t width, height;
  };
  // 2000 x 660 with plain requests needs several of them (4 MB against a 256 kB request).
  for (const Case c : {Case{24, true, 1000, 330}, Case{24, false, 2000, 660}, Case{32, true, 750, 248},
                       Case{32, false, 301, 77}}) {
    SCOPED_TRACE(::testing::Message() << "depth " << c.parent_depth << " shm " << c.shared_memory << " " << c.width
                                      << "x" << c.height);
    // The parent is larger than the editor, so the geometry check can't pass by picking up the
    // parent's size.
    const std::uint32_t parent = client->create_window(c.width + 100, c.height + 50, 0, 0, c.parent_depth);
    ASSERT_NE(parent, 0u);
    auto shell = open_recorder(parent, c.width, c.height, c.shared_memory);
    ASSERT_TRUE(shell) << shell.error();
    Shell& s = **shell;
    // Without this check a fallback from shared memory to plain requests would go unnoticed, and
    // the case would test the same path twice.
    EXPECT_EQ(recorder_of(s).presenter->transfer(),
              c.shared_memory ? Presenter::Transfer::SharedMemory : Presenter::Transfer::PutImage);
    // No pump since open: the host sees the drawn child straight away.
    EXPECT_EQ(client->children(parent), std::vector<std::uint32_t>{s.window_id()});
    EXPECT_TRUE(client->is_mapped(s.window_id()));
    const auto geometry = client->geometry(s.window_id());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->x, 0);
    EXPECT_EQ(geometry->y, 0);
    EXPECT_EQ(geometry->width, c.width);
    EXPECT_EQ(geometry->height, c.height);
    // The one draw happened while the window was opening, since nothing has pumped it yet.
    EXPECT_EQ(recorder_of(s).draws, 1);
    EXPECT_TRUE(client->read_rgb(s.window_id(), c.width, c.height) ==
                testing::rgb_of(recorder_of(s).frame.view()));
    // The shell closes before the parent is destroyed. The other way round, the child would vanish
    // with its parent and the wait below would prove nothing.
    shell->reset();
    // The server handles the closed connection in its own time.
    EXPECT_TRUE(pump_until([] {}, [&] { return client->children(parent).empty(); }));
    client->destroy_window(parent);
  }
}

TEST_F(X11Shell, PartialPresentsLeaveTheRestAlone) {
  for (const bool shm : {true, false}) {
    const std::uint32_t parent = client->create_window(400, 200);
    auto shell = open_recorder(parent, 400, 200, shm);
    ASSERT_TRUE(shell) << shell.error();
    Recorder& r = recorder_of(**shell);
    Pixmap next = testing::test_pattern(400, 200);
    std::vector<std::uint8_t> expected = testing::rgb_of(r.frame.view());
    // Invert the new frame everywhere, but present only two rects (one sticking out).
    for (std::size_t i = 0; i < std::size_t(400) * 200 * 4; ++i) {
      // The fourth byte of each pixel is left as it is. For the other three, 255 - v never equals
      // v, so each colour byte differs from the pattern's.
      if (i % 4 != 3) {
        next.view_mut().data[i] = static_cast<std::uint8_t>(255 - next.view_mut().data[i]);
      }
    }
    // The second rect covers x 390 to 440 and y 190 to 240 in a 400 x 200 window, so only its 10 x
    // 10 corner can show. The loops below clip the expected picture in the same way.
    const PixelRect rects[] = {{10, 20, 30, 40}, {390, 190, 50, 50}};
    ASSERT_TRUE(r.presenter->present(next.view(), rects));
    for (const PixelRect& rect : rects) {
      for (int y = rect.y; y < std::min(rect.y + rect.height, 200); ++y) {
        for (int x = rect.x; x < std::min(rect.x + rect.width, 400); ++x) {
          for (int ch = 0; ch < 3; ++ch) {
            // The frame has four bytes per pixel and the expected picture three. Pixel (10, 20)
            // has index 20 * 400 + 10 = 8010, so it is copied from byte 32040 to byte 24030.
            expected[(std::size_t(y) * 400 + x) * 3 + ch] = next.view().data[(std::size_t(y) * 400 + x) * 4 + ch];
          }
        }
      }
    }
    (*shell)->sync();
    // The pixels are read over the other connection, so the shell had to sync first; its requests
    // might otherwise still be waiting.
    EXPECT_TRUE(client->read_rgb((*shell)->window_id(), 400, 200) == expected) << "shm " << shm;
  }
}

TEST_F(X11Shell, UnusableParentsFailWithTheHandleText) {
  // This id was valid once, like a handle the host kept too long.
  const std::uint32_t gone = client->create_window(10, 10);
  client->destroy_window(gone);
  for (const std::uint64_t parent : {std::uint64_t{0}, std::uint64_t{gone}, std::uint64_t{0x3fffff},
                                     std::uint64_t{1} << 40, std::uint64_t{client->root()} + 1}) {
    auto shell = open_recorder(static_cast<std::uint32_t>(parent), 100, 100);
    ASSERT_FALSE(shell) << parent;
    // Zero, a destroyed window and an id that names no window must all give the same text.
    EXPECT_EQ(shell.error(), NO_USABLE_HANDLE) << parent;
  }
}

// The parent is real and client stays connected throughout, so these failures come from DISPLAY
// alone.
TEST_F(X11Shell, NoDisplayOrNoServerIsAClearFailure) {
  const std::uint32_t parent = client->create_window(10, 10);
  unsetenv("DISPLAY");
  auto no_display = open_recorder(parent, 10, 10);
  ASSERT_FALSE(no_display);
  EXPECT_EQ(no_display.error(), "no X display is set");
  setenv("DISPLAY", ":4095", 1);  // nobody listens there
  auto refused = open_recorder(parent, 10, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not connect to the X display :4095");
  // With no server to ask, the scale falls back to 1.0.
  EXPECT_EQ(display_backing_scale(), 1.0);
  // DISPLAY belongs to the whole process, and opening a shell reads it, so it has to point to the
  // test server again.
  setenv("DISPLAY", server->display().c_str(), 1);
}

TEST_F(X11Shell, TheServerGoingAwayStopsTheShellQuietly) {
  const std::uint32_t parent = client->create_window(500, 200);
  auto shell = open_recorder(parent, 500, 200);
  ASSERT_TRUE(shell) << shell.error();
  Shell& s = **shell;
  // The host's connection goes first, so that only the shell is left to notice the server
  // stopping.
  client.reset();
  server->stop();
  // Requests that now write into a closed socket must not raise SIGPIPE in the host.
  s.request_redraw();
  s.set_cursor(Cursor::Hand);
  s.resize(600, 300);
  // The loss is noticed while pumping, so is_open() may stay true until then.
  EXPECT_TRUE(pump_until([&] { s.pump(); }, [&] { return !s.is_open(); }));
  // The handler is gone once the shell has stopped, so recorder_of() must not be used from here
  // on.
  EXPECT_EQ(s.handler(), nullptr);
  EXPECT_EQ(s.fd(), -1);
  // A host may go on calling a stopped shell. These calls must do nothing, and sync() reports
  // false.
  s.pump();
  s.show();
  s.hide();
  EXPECT_FALSE(s.sync());
  shell->reset();
}

TEST_F(X11Shell, HostDestroyingItsWindowFirstStopsTheShell) {
  const std::uint32_t parent = client->create_window(500, 200);
  auto shell = open_recorder(parent, 500, 200);
  ASSERT_TRUE(shell) << shell.error();
  // X destroys child windows along with their parent, so the editor's window is gone before the
  // shell has closed it.
  client->destroy_window(parent);
  EXPECT_TRUE(pump_until([&] { (*shell)->pump(); }, [&] { return !(*shell)->is_open(); }));
  shell->reset();
  // The connection is fine: another window opens.
  const std::uint32_t again = client->create_window(500, 200);
  EXPECT_TRUE(open_recorder(again, 500, 200));
}

TEST_F(X11Shell, PointerButtonsAndWheel) {
  const std::uint32_t parent = client->create_window(600, 300, 0, 0);
  auto shell = open_recorder(parent, 400, 200);
  ASSERT_TRUE(shell) << shell.error();
  Shell& s = **shell;
  Recorder& r = recorder_of(s);
  // The test moves the pointer in screen coordinates. Adding the window's origin turns a point in
  // the editor into one on the screen.
  const auto [ox, oy] = client->root_position(s.window_id());
  client->move_to(ox + 50, oy + 60);
  client->press(1);
  client->move_to(ox + 55, oy + 40);
  client->release(1);
  // X reports wheel steps as clicks of buttons 4 to 7: up, down, left and right. Button 8 is an
  // ordinary extra button.
  client->click(ox + 55, oy + 40, 3);
  client->click(ox + 55, oy + 40, 2);
  client->click(ox + 55, oy + 40, 8);
  client->click(ox + 55, oy + 40, 4);
  client->click(ox + 55, oy + 40, 5);
  client->click(ox + 55, oy + 40, 6);
  client->click(ox + 55, oy + 40, 7);
  client->move_to(ox + 500, oy + 250);  // out of the editor, still in the host's window
  // Leaving is the last thing sent and events arrive in order, so once it is recorded all the
  // earlier ones are too.
  ASSERT_TRUE(pump_until([&] { s.pump(); }, [&] { return !r.all<we::PointerLeft>().empty(); }));

  const auto moves = r.all<we::PointerMoved>();
  ASSERT_GE(moves.size(), 2u);
  EXPECT_EQ(moves[0].position, (DevicePoint{50.0, 60.0}));
  EXPECT_EQ(moves[1].position, (DevicePoint{55.0, 40.0}));
  std::vector<int> pressed;
  for (const auto& p : r.all<we::ButtonPressed>()) {
    pressed.push_back(p.button);
  }
  EXPECT_EQ(pressed, (std::vector<int>{1, 3, 2, 8}));
  // Four releases match the four real buttons, so letting go of a wheel button is not reported as
  // a release.
  EXPECT_EQ(r.all<we::ButtonReleased>().size(), 4u);
  std::vector<std::pair<double, double>> wheels;
  for (const auto& w : r.all<we::Wheel>()) {
    EXPECT_FALSE(w.precise);
    wheels.emplace_back(w.dx, w.dy);
  }
  // Up gives dy 1 and left gives dx 1. One entry per click shows that a press and its release
  // together make one step.
  EXPECT_EQ(wheels, (std::vector<std::pair<double, double>>{{0, 1}, {0, -1}, {1, 0}, {-1, 0}}));
}

TEST_F(X11Shell, KeysGoToTheHostUnlessKeyInputIsOn) {
  const std::uint32_t parent = client->create_window(600, 300);
  client->select_keys(parent);
  auto shell = open_recorder(parent, 400, 200);
  ASSERT_TRUE(shell) << shell.error();
  Shell& s = **shell;
  Recorder& r = recorder_of(s);
  const auto [ox, oy] = client->root_position(s.window_id());
  // With the pointer over the editor, its window is where a key could be caught, yet the host must
  // still receive it.
  client->move_to(ox + 20, oy + 20);

  ASSERT_TRUE(client->key('a', true));
  client->key('a', false);
  s.pump();
  EXPECT_TRUE(r.all<we::Key>().empty());
  // Only presses are listed. Taking them also empties the list, so the later checks see just what
  // came after.
  EXPECT_EQ(client->take_key_presses(parent), std::vector<std::uint32_t>{'a'});

  s.set_key_input(true);
  // The keys come over the other connection. Without the sync the server could handle them before
  // it knows that the shell wants keys.
  s.sync();
  client->key(0xffe1, true);  // Shift
  client->key('b', true);
  client->key('b', false);
  client->key(0xffe1, false);
  // Shift and B, each pressed and released, make four events.
  ASSERT_TRUE(pump_until([&] { s.pump(); }, [&] { return r.all<we::Key>().size() >= 4; }));
  const auto keys = r.all<we::Key>();
  EXPECT_EQ(keys[0].name, "Shift");
  EXPECT_EQ(keys[1].name, "B");
  EXPECT_TRUE(keys[1].modifiers.shift);
  EXPECT_TRUE(keys[1].down);
  EXPECT_EQ(keys[2].name, "B");
  EXPECT_FALSE(keys[2].down);
  EXPECT_TRUE(client->take_key_presses(parent).empty());

  s.set_key_input(false);
  s.sync();
  client->key('c', true);
  client->key('c', false);
  s.pump();
  // The count is still four from before, so the last key went to the host alone.
  EXPECT_EQ(r.all<we::Key>().size(), 4u);
  EXPECT_EQ(client->take_key_presses(parent), std::vector<std::uint32_t>{'c'});
}

TEST_F(X11Shell, FileDropsArriveAsPaths) {
  const std::uint32_t parent = client->create_window(600, 300);
  auto shell = open_recorder(parent, 400, 200);
  ASSERT_TRUE(shell) << shell.error();
  Shell& s = **shell;
  Recorder& r = recorder_of(s);
  const auto [ox, oy] = client->root_position(s.window_id());
  const auto pump = [&] { s.pump(); };

  {
    // The list has one address per line, ended by CR LF, and %20 stands for a space. The drop
    // position is reported relative to the editor, not the screen.
    xserver::DragSource drag(server->display(), s.window_id(), ox + 30, oy + 40,
                             "file:///tmp/My%20Lead.preset\r\nfile:///tmp/b.presetbank\r\n");
    // The source and the shell run in the same thread, so wait() is given the pump to let the
    // shell answer during the drag.
    const auto outcome = drag.wait(pump);
    EXPECT_TRUE(outcome.accepted);
    EXPECT_TRUE(outcome.finished_ok);
    const auto drops = r.all<we::FilesDropped>();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].position, (DevicePoint{30.0, 40.0}));
    EXPECT_EQ(drops[0].paths, (std::vector<std::string>{"/tmp/My Lead.preset", "/tmp/b.presetbank"}));
    EXPECT_EQ(r.all<we::FileDragEntered>().size(), 1u);
  }
  {
    // More than three offered types travel in XdndTypeList.
    xserver::DragSource drag(server->display(), s.window_id(), ox + 5, oy + 5, "file:///x.preset\r\n",
                             {"text/plain", "UTF8_STRING", "STRING", "text/uri-list"});
    // text/uri-list is fourth in the offer, beyond the three types that the enter message can
    // carry, so the shell must read the longer list to find it.
    EXPECT_TRUE(drag.wait(pump).finished_ok);
    EXPECT_EQ(r.all<we::FilesDropped>().size(), 2u);
  }
  {
    // A drag without files is refused without bothering the handler.
    xserver::DragSource drag(server->display(), s.window_id(), ox + 5, oy + 5, "", {"text/plain"});
    const auto outcome = drag.wait(pump);
    // A refusal still has to be answered, as the source waits for a status. The Recorder's counts
    // run on through all the blocks, so two entries means that this drag added none.
    EXPECT_TRUE(outcome.status_seen);
    EXPECT_FALSE(outcome.accepted);
    EXPECT_EQ(r.all<we::FileDragEntered>().size(), 2u);
  }
  {
    // The handler decides.
    r.drag_answer = EventStatus::Captured;
    xserver::DragSource drag(server->display(), s.window_id(), ox + 5, oy + 5, "file:///y.preset\r\n");
    const auto outcome = drag.wait(pump);
    EXPECT_TRUE(outcome.status_seen);
    EXPECT_FALSE(outcome.accepted);
    // Captured makes the shell refuse the drag, and the file list is then not even requested.
    EXPECT_FALSE(outcome.data_requested);
    EXPECT_EQ(r.all<we::FilesDropped>().size(), 2u);
  }
}

TEST_F(X11Shell, ClipboardTextWithABoundedWait) {
  const std::uint32_t parent = client->create_window(200, 100);
  auto shell = open_recorder(parent, 200, 100);
  ASSERT_TRUE(shell) << shell.error();
  SystemClipboard clipboard(**shell);
  EXPECT_EQ(clipboard.text(), std::nullopt) << "no owner";
  {
    xserver::ClipboardOwner owner(server->display(), "Warm pad \xe2\x80\x93 2");
    EXPECT_EQ(clipboard.text(), "Warm pad \xe2\x80\x93 2");
  }
  {
    xserver::ClipboardOwner owner(server->display(), "");
    // An empty clipboard text counts as no text.
    EXPECT_EQ(clipboard.text(), std::nullopt) << "empty text";
  }
  {
    // This owner holds the clipboard but never replies, so only the time limit ends the call.
    xserver::ClipboardOwner silent(server->display(), std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard.text(), std::nullopt) << "an owner that never answers";
    const auto waited = std::chrono::steady_clock::now() - start;
    // The extra 500 ms leave room for a slow machine; the check is that the wait has an end.
    EXPECT_LT(waited, std::chrono::milliseconds(CLIPBOARD_WAIT_MS + 500));
  }
  shell->reset();
  // The clipboard object outlives its shell here and must answer with nothing.
  EXPECT_EQ(clipboard.text(), std::nullopt) << "after the window closed";
}

TEST_F(X11Shell, BackingScaleFollowsXftDpi) {
  struct Case {
    const char* resources;
    double scale;
  };
  // The scale is the dpi divided by 96: 192 gives 2.0 and 120 gives 1.25. A missing value, one
  // that is not a number and one far out of range all give 1.0.
  for (const Case c : {Case{"Xft.dpi:\t192\n", 2.0}, Case{"Xft.dpi: 120\n", 1.25}, Case{"", 1.0},
                       Case{"Xft.dpi: lots\n", 1.0}, Case{"Xft.dpi: 100000\n", 1.0}}) {
    client->set_resources(c.resources);
    EXPECT_EQ(display_backing_scale(), c.scale) << c.resources;
    const std::uint32_t parent = client->create_window(100, 100);
    auto shell = open_recorder(parent, 100, 100);
    ASSERT_TRUE(shell) << shell.error();
    // The shell is opened after the resources are set, and its own info must agree with the free
    // function.
    EXPECT_EQ((*shell)->info().backing_scale, c.scale) << c.resources;
  }
}

TEST_F(X11Shell, ResizeShowHideAndTheTimer) {
  const std::uint32_t parent = client->create_window(800, 400);
  auto shell = open_recorder(parent, 200, 100);
  ASSERT_TRUE(shell) << shell.error();
  Shell& s = **shell;
  Recorder& r = recorder_of(s);
  s.resize(300, 150);
  // The new size reaches the handler as an event, so it shows only after pumping.
  ASSERT_TRUE(pump_until([&] { s.pump(); }, [&] { return !r.resizes.empty(); }));
  EXPECT_EQ(r.resizes.back(), (WindowInfo{300, 150, 1.0}));

  s.hide();
  // The mapped state is asked for over the other connection, so the server must have handled the
  // hide first.
  s.sync();
  EXPECT_FALSE(client->is_mapped(s.window_id()));
  const int draws = r.draws;
  s.request_redraw();
  s.pump();
  EXPECT_EQ(r.draws, draws) << "a hidden window is not drawn";
  s.show();
  // Showing the window brings the next draw without another request from the test.
  ASSERT_TRUE(pump_until([&] { s.pump(); }, [&] { return r.draws > draws; }));
  EXPECT_TRUE(client->is_mapped(s.window_id()));

  // Pumped every millisecond for 100 ms: the timer fires every 16 ms, no more often.
  const int timers = r.timers;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
    s.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // 100 ms hold 100 / 16 = 6.25 periods, so six ticks, plus one that may already be due at the
  // start, make seven. The lower limit of four allows for late wake-ups.
  EXPECT_GE(r.timers - timers, 4);
  EXPECT_LE(r.timers - timers, 7);
}

TEST_F(X11Shell, TwoHundredOpenAndCloseCyclesLeakNothing) {
  const std::uint32_t parent = client->create_window(1100, 400);
  // A failed ASSERT inside this lambda leaves only the lambda; the test itself goes on after the
  // call.
  const auto cycle = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // Even rounds use shared memory and odd rounds plain requests, so a leak in either path adds
      // up.
      auto shell = open_recorder(parent, 1000, 330, i % 2 == 0);
      ASSERT_TRUE(shell) << shell.error();
      (*shell)->set_cursor(Cursor::Hand);
      (*shell)->pump();
    }
  };
  // Warm up the process-wide caches (locale, xcb's extension cache, malloc arenas).
  cycle(3);
  client->sync();
  // The counts are compared with this state and not with zero, because client and its parent
  // window stay open.
  const xserver::ResourceCounts before = client->resources();
  const std::size_t heap_before = mallinfo2().uordblks;
  cycle(200);
  // Closing a connection is asynchronous for the server: wait until it has let go.
  ASSERT_TRUE(pump_until([] {}, [&] { return client->resources() == before; }))
      << "clients " << client->resources().clients << " windows " << client->resources().windows << " pixmaps "
      << client->resources().pixmaps << " shm " << client->resources().shm_segments;
  // These are the segments this process holds, counted apart from the server's, which may let go
  // at a different time.
  EXPECT_TRUE(pump_until([] {}, [] { return xserver::own_shm_segments() == 0; }));
  const std::size_t heap_after = mallinfo2().uordblks;
  // The limit is 65536 bytes over 200 rounds, so a steady leak of 328 bytes per round is enough to
  // fail.
  EXPECT_LT(heap_after, heap_before + 64 * 1024) << "heap grew by " << (heap_after - heap_before) << " bytes";
  EXPECT_TRUE(client->children(parent).empty());
}

}  // namespace
}  // namespace ondrel::native
