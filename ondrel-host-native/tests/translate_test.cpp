/*
 * Checks how window system input becomes the editor's raw events. Translator::translate returns an
 * optional raw event and relies on state from earlier calls: the scales given to set_scale and the
 * last pointer position, which button events reuse because they carry none of their own. The
 * X11Input tests cover the free functions that turn modifier masks, keysyms and dropped URI lists
 * into flags, key names and local paths. They work from tables or single calls and need no
 * translator.
 */
#include "ondrel/native/translate.hpp"

#include <gtest/gtest.h>

namespace ondrel::native {
namespace {

namespace we = window_event;

TEST(Translator, PositionsAreDevicePixelsOverThePhysicalScale) {
  Translator t;
  // Zoom 1.25 on a 2x display.
  t.set_scale(2.5, 2.0);
  // Until the first move the position is (-1, -1), which is also what a scale change brings back
  // below.
  EXPECT_EQ(t.last_position(), (Point{-1.0f, -1.0f}));
  const auto moved = t.translate(we::PointerMoved{{250.0, 100.0}, {}});
  ASSERT_TRUE(moved);
  // 250 / 2.5 = 100 and 100 / 2.5 = 40: the first argument of set_scale divides positions, not the
  // display's own 2.0.
  EXPECT_EQ(std::get<raw::Move>(*moved).position, (Point{100.0f, 40.0f}));
  // Presses and wheels happen where the pointer last moved.
  const auto pressed = t.translate(we::ButtonPressed{3, Modifiers{false, true, false, true}});
  ASSERT_TRUE(pressed);
  const auto& press = std::get<raw::Press>(*pressed);
  EXPECT_EQ(press.position, (Point{100.0f, 40.0f}));
  EXPECT_EQ(press.button, MouseButton::right());
  EXPECT_EQ(press.modifiers, (Modifiers{false, true, false, true}));
  // A scale change forgets the position.
  t.set_scale(1.0, 1.0);
  // The release is still delivered, but without the old point, since (100, 40) was worked out
  // under the previous scale.
  const auto released = t.translate(we::ButtonReleased{3, {}});
  EXPECT_EQ(std::get<raw::Release>(*released).position, (Point{-1.0f, -1.0f}));
}

TEST(Translator, WheelDeltasAreLines) {
  struct Case {
    we::Wheel wheel;
    double backing;
    Point lines;
    const char* label;
  };
  // Precise deltas are device pixels: 32 / 2.0 gives 16 logical pixels, which make one line, and
  // -8 at 1x gives -0.5. The others are lines already, so a scale of 2.0 leaves 3.0 as it is.
  const Case cases[] = {
      {{0.0, 32.0, true, {}}, 2.0, {0.0f, 1.0f}, "precise 32 px on a 2x display is one line"},
      {{0.0, 3.0, false, {}}, 2.0, {0.0f, 3.0f}, "line deltas pass unchanged"},
      {{0.0, -1.0, false, {}}, 1.0, {0.0f, -1.0f}, "button 5: one line down"},
      {{1.0, 0.0, false, {}}, 1.0, {1.0f, 0.0f}, "button 6: one line left"},
      {{-8.0, 16.0, true, {}}, 1.0, {-0.5f, 1.0f}, "precise at 1x: 16 px per line"},
  };
  for (const Case& c : cases) {
    Translator t;
    t.set_scale(c.backing, c.backing);
    const auto out = t.translate(c.wheel);
    ASSERT_TRUE(out) << c.label;
    EXPECT_EQ(std::get<raw::Wheel>(*out).delta, c.lines) << c.label;
  }
}

TEST(Translator, ButtonsKeysAndTheRest) {
  EXPECT_EQ(button_of(1), MouseButton::left());
  EXPECT_EQ(button_of(2), MouseButton::middle());
  EXPECT_EQ(button_of(3), MouseButton::right());
  // A button without a name of its own keeps its number.
  EXPECT_EQ(button_of(8), MouseButton::other(8));

  Translator t;
  // Modifier keys alone give nothing; Shift+A gives "A" with shift.
  EXPECT_FALSE(t.translate(we::Key{"Shift", {true, false, false, false}, true}));
  const auto a = t.translate(we::Key{"A", {true, false, false, false}, true});
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<raw::Key>(*a).key, Key::character(U'A'));
  EXPECT_TRUE(std::get<raw::Key>(*a).modifiers.shift);
  // The last field is false for a key going up; releases are translated as well.
  const auto up = t.translate(we::Key{"Escape", {}, false});
  ASSERT_TRUE(up);
  EXPECT_EQ(std::get<raw::Key>(*up).key, Key::of(Key::Code::Escape));
  EXPECT_FALSE(std::get<raw::Key>(*up).down);

  EXPECT_TRUE(std::holds_alternative<raw::Leave>(*t.translate(we::PointerLeft{})));
  EXPECT_TRUE(std::holds_alternative<raw::Blur>(*t.translate(we::FocusLost{})));
  // These give an empty optional, and so does a drop that brings no files.
  EXPECT_FALSE(t.translate(we::PointerEntered{}));
  EXPECT_FALSE(t.translate(we::FocusGained{}));
  EXPECT_FALSE(t.translate(we::FileDragEntered{{1.0, 1.0}}));
  EXPECT_FALSE(t.translate(we::FileDragMoved{{1.0, 1.0}}));
  EXPECT_FALSE(t.translate(we::FilesDropped{{1.0, 1.0}, {}}));

  t.set_scale(2.0, 1.0);
  const auto drop = t.translate(we::FilesDropped{{200.0, 60.0}, {"/tmp/a.preset"}});
  ASSERT_TRUE(drop);
  const auto& d = std::get<raw::Drop>(*drop);
  // 200 / 2.0 = 100 and 60 / 2.0 = 30. A drop uses the position it carries; this translator has
  // seen no pointer move, so the remembered one would be (-1, -1).
  EXPECT_EQ(d.position, (Point{100.0f, 30.0f}));
  EXPECT_EQ(d.payload, (DropPayload{std::vector<std::string>{"/tmp/a.preset"}}));
}

TEST(X11Input, ModifierMasks) {
  // Shift 0x1, Lock 0x2, Control 0x4, Mod1 0x8, Mod2 (NumLock) 0x10, Mod4 0x40, Button1 0x100.
  EXPECT_EQ(modifiers_of(0x1), (Modifiers{true, false, false, false}));
  // The flags do not follow the bit order: Mod1 (0x8) sets the second and Control (0x4) the third.
  EXPECT_EQ(modifiers_of(0x8), (Modifiers{false, true, false, false}));
  EXPECT_EQ(modifiers_of(0x4), (Modifiers{false, false, true, false}));
  EXPECT_EQ(modifiers_of(0x40), (Modifiers{false, false, false, true}));
  // Locks and held buttons must drop out, or NumLock alone would make a plain key look modified.
  EXPECT_EQ(modifiers_of(0x2 | 0x10 | 0x100), Modifiers{});
}

TEST(X11Input, KeyNamesOfKeysyms) {
  struct Case {
    std::uint32_t keysym;
    const char* name;
  };
  // Several keysyms can share a name: 0xff8d is the keypad's Enter, and 0xfe20 is what Shift+Tab
  // commonly sends. Latin-1 keysyms equal their code point, so 0xe9 becomes the UTF-8 bytes C3 A9;
  // Unicode ones add 0x1000000, so 0x10020ac is U+20AC. Keypad digits count up from 0xffb0, which
  // makes 0xffb7 the 7. An empty name means the key has none.
  const Case cases[] = {
      {0xff0d, "Enter"},
      {0xff8d, "Enter"},
      {0xff1b, "Escape"},
      {0xff08, "Backspace"},
      {0xffff, "Delete"},
      {0xff09, "Tab"},
      {0xfe20, "Tab"},
      {0xff52, "ArrowUp"},
      {0xff54, "ArrowDown"},
      {0xff51, "ArrowLeft"},
      {0xff53, "ArrowRight"},
      {0xff50, "Home"},
      {0xff57, "End"},
      {0xff55, "PageUp"},
      {0xff56, "PageDown"},
      {0xffe1, "Shift"},
      {0xffe4, "Control"},
      {0xffe9, "Alt"},
      {0xffeb, "Meta"},
      {0xfe03, "AltGraph"},
      {0xffe5, "CapsLock"},
      {'a', "a"},
      {'Z', "Z"},
      {' ', " "},
      {0xe9, "\xc3\xa9"},           // é, a Latin-1 keysym
      {0x10020ac, "\xe2\x82\xac"},  // €, a Unicode keysym
      {0xffb7, "7"},                // keypad 7
      {0xffbe, ""},                 // F1: no name the editor knows
      {0x1000000 | 0xd800, ""},     // a surrogate is no character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_name(c.keysym), c.name) << std::hex << c.keysym;
  }
}

TEST(X11Input, UriListsBecomeLocalPaths) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
    const char* label;
  };
  // A refused line simply adds no path. In "/100%25%zz" the %25 becomes "%", while %zz is not
  // hexadecimal and stays, which gives "/100%%zz". A decoded NUL would cut the path short in C
  // calls.
  const Case cases[] = {
      {"file:///tmp/Lead.preset\r\n", {"/tmp/Lead.preset"}, "CRLF-terminated line"},
      {"file:///home/me/My%20Presets/Warm%C3%A9.preset",
       {"/home/me/My Presets/Warm\xc3\xa9.preset"},
       "percent-decoded, UTF-8 bytes kept"},
      {"# comment\r\nfile:///a.preset\r\nfile:///b.presetbank\r\n",
       {"/a.preset", "/b.presetbank"},
       "comments skipped, order kept"},
      {"file://localhost/x/y.preset", {"/x/y.preset"}, "localhost"},
      {"FILE:///x", {"/x"}, "scheme without case"},
      {"file:/x/y", {"/x/y"}, "no authority"},
      {"file://thishost/x", {"/x"}, "our own host name"},
      {"file://elsewhere/x", {}, "another machine's file"},
      {"http://example.com/x.preset", {}, "not a file"},
      {"file:///x%00y", {}, "an embedded NUL is refused"},
      {"file:///100%25%zz", {"/100%%zz"}, "a broken escape stays"},
      {"file:///a?b#c", {"/a"}, "query and fragment are not the path"},
      {"", {}, "empty"},
  };
  for (const Case& c : cases) {
    // The host name is passed in, so the results do not depend on the machine running the test.
    EXPECT_EQ(paths_of_uri_list(c.list, "thishost"), c.paths) << c.label;
  }
}

}  // namespace
}  // namespace ondrel::native
