// The text field on the editor view's stack, edited with raw key, text and pointer events.

#include <gtest/gtest.h>

#include "ondrel/text_field.hpp"
#include "ondrel/text_prompt.hpp"
#include "panel_rig.hpp"

namespace ondrel {
namespace {

using namespace testing;

constexpr Modifiers SHIFT{true, false, false, false};
constexpr Modifiers CONTROL{false, false, true, false};
constexpr Modifiers COMMAND{false, false, false, true};

// A field at (0, 20), 200 wide, on the view's stack; records what Enter hands its action.
struct FieldRig {
  // The view owns the field; `field` merely observes it and must not be used once the panel has
  // closed. The action captures this rig's address, so a rig must stay where it was built.
  explicit FieldRig(std::string_view text, float width = 200) {
    auto made = std::make_unique<TextField>(
        Rect{0, 20, width, 20}, text,
        [this](std::string t, EditorState&) {
          entered.push_back(std::move(t));
          return Reply::close();
        },
        shared_font());
    field = made.get();
    rig.view->open_panel(rig.state, std::move(made));
  }
  std::string text() const { return field->text(); }
  std::pair<std::size_t, std::size_t> selection() const { return field->selection(); }

  PanelRig rig;
  TextField* field = nullptr;
  std::vector<std::string> entered;
};

TEST(TextField, StartsWithItsTextSelectedSoTypingReplacesIt) {
  FieldRig f("Glass Pad");
  EXPECT_EQ(f.selection(), (std::pair<std::size_t, std::size_t>{0, 9}));
  EXPECT_TRUE(f.rig.view->takes_text());
  f.rig.type(U"Ké");
  EXPECT_EQ(f.text(), "Ké");
  EXPECT_EQ(f.field->caret(), 2u) << "positions count characters, not bytes";
}

TEST(TextField, EditingKeys) {
  // The steps run in sequence on one field, each starting from the text, caret and anchor the
  // previous one left. Equal caret and anchor mean that nothing is selected.
  const struct {
    Key::Code key;
    Modifiers modifiers;
    const char* text;
    std::size_t caret;
    std::size_t anchor;
  } steps[] = {
      {Key::Code::End, {}, "abcd", 4, 4},
      {Key::Code::ArrowLeft, SHIFT, "abcd", 3, 4},  // shift extends
      {Key::Code::ArrowLeft, {}, "abcd", 3, 3},     // collapses to the selection's start
      {Key::Code::Backspace, {}, "abd", 2, 2},
      {Key::Code::Delete, {}, "ab", 2, 2},
      {Key::Code::Delete, {}, "ab", 2, 2},  // nothing after the caret
      {Key::Code::Home, SHIFT, "ab", 0, 2},
      {Key::Code::ArrowRight, {}, "ab", 2, 2},  // to the selection's end
      {Key::Code::ArrowUp, {}, "ab", 0, 0},
      {Key::Code::Backspace, {}, "ab", 0, 0},  // nothing before the caret
      {Key::Code::ArrowDown, SHIFT, "ab", 2, 0},
      {Key::Code::Delete, {}, "", 0, 0},
  };
  FieldRig f("abcd");
  for (const auto& s : steps) {
    f.rig.key(s.key, s.modifiers);
    EXPECT_EQ(f.text(), s.text) << static_cast<int>(s.key);
    EXPECT_EQ(f.field->caret(), s.caret) << static_cast<int>(s.key);
    EXPECT_EQ(f.field->anchor(), s.anchor) << static_cast<int>(s.key);
  }
}

TEST(TextField, ModifiedCharactersAndEnter) {
  FieldRig f("abc");
  f.rig.key(Key::Code::End);
  f.rig.key(Key::character(U'a'), COMMAND);
  EXPECT_EQ(f.selection(), (std::pair<std::size_t, std::size_t>{0, 3})) << "command-A selects all";
  // End drops the selection first; with everything selected, a character that did get through
  // would replace the text instead of adding to it.
  f.rig.key(Key::Code::End);
  f.rig.key(Key::character(U'x'), CONTROL);
  f.rig.key(Key::character(U'z'), COMMAND);
  f.rig.type(U"\u0007");  // a control character typed
  EXPECT_EQ(f.text(), "abc") << "shortcuts and control characters type nothing";
  // Neither key moves the caret: it stays at 3, where End put it.
  f.rig.key(Key::Code::Tab);
  f.rig.key(Key::Code::PageDown);
  EXPECT_EQ(f.field->caret(), 3u);
  f.rig.key(Key::Code::Enter);
  // Enter closes the panel, so from here on the checks use the recorded text and the view, not the
  // field.
  EXPECT_EQ(f.entered, std::vector<std::string>{"abc"});
  EXPECT_EQ(f.rig.view->panel_count(), 0u) << "the action's Close reached the view";
}

TEST(TextField, PasteMakesOneTrimmedLine) {
  // A null `text` stands for 64 times x, the result of the 100-character paste.
  const struct {
    std::optional<std::string> clipboard;
    Modifiers modifiers;
    const char* text;
    const char* why;
  } cases[] = {
      {"  a\tb  ", CONTROL, "a b", "outer space trimmed, a tab becomes a space"},
      {"first line\r\nsecond", COMMAND, "first line  second", "every line break is a space: one line"},
      {std::nullopt, CONTROL, "Name", "an empty clipboard changes nothing"},
      {std::string(100, 'x'), CONTROL, nullptr, "cut at 64 characters"},
  };
  // In the second case \r and \n each become a space, hence the two between "line" and "second".
  for (const auto& c : cases) {
    // A fresh field has its whole text selected, so the paste replaces Name instead of being
    // inserted into it.
    FieldRig f("Name");
    f.rig.clipboard->contents = c.clipboard;
    f.rig.key(Key::character(U'v'), c.modifiers);
    EXPECT_EQ(f.text(), c.text != nullptr ? std::string(c.text) : std::string(64, 'x')) << c.why;
  }
}

TEST(TextField, HoldsAtMostSixtyFourCharacters) {
  FieldRig f(std::string(64, 'a'));
  // The field opens with all 64 characters selected; End drops the selection, so typing would need
  // room for a 65th.
  f.rig.key(Key::Code::End);
  f.rig.type(U"b");
  EXPECT_EQ(f.text(), std::string(64, 'a')) << "full and nothing selected: refused";
  // Shift-left selects the last character; replacing one with one keeps the length at 64.
  f.rig.key(Key::Code::ArrowLeft, SHIFT);
  f.rig.type(U"b");
  EXPECT_EQ(f.text(), std::string(63, 'a') + "b") << "a selection is replaced";
  f.field->set_text(std::string(70, 'c'));
  EXPECT_EQ(f.field->length(), 64u);
}

TEST(TextField, ALongNameScrollsToKeepTheCaretVisible) {
  FieldRig f(std::string(60, 'W'), 100);
  f.rig.key(Key::Code::End);
  const Rect r = f.field->rect();
  // The text starts 6 inside the field and is shifted left by the scroll. With x = 0 and width
  // 100, the caret may lie at most at 94.
  const float caret_x = r.x + 6 - f.field->scroll() + f.field->x_of(f.field->caret());
  EXPECT_GT(f.field->scroll(), 0.0f);
  EXPECT_LE(caret_x, r.x + r.width - 6 + 0.01f) << "the caret at the end stays inside the field";
  f.rig.key(Key::Code::Home);
  EXPECT_EQ(f.field->scroll(), 0.0f);
}

TEST(TextField, PointerPlacesTheCaretAndDragSelects) {
  FieldRig f("iiii");
  const float x0 = f.field->rect().x + 6;
  const float one = f.field->x_of(1);
  const float two = f.field->x_of(2);
  // Height 30 is the middle of the field, which spans 20 to 40.
  f.rig.press({x0 + (one + two) / 2, 30});
  EXPECT_EQ(f.field->caret(), 1u) << "halfway between two characters: the lower index";
  EXPECT_EQ(f.field->anchor(), 1u);
  // The pointer goes 30 past the last character; the caret stops at the text's end, 4.
  f.rig.move({x0 + f.field->x_of(4) + 30, 30});
  f.rig.release({x0 + f.field->x_of(4) + 30, 30});
  EXPECT_EQ(f.selection(), (std::pair<std::size_t, std::size_t>{1, 4}));
  f.rig.move({x0, 30});
  EXPECT_EQ(f.field->caret(), 4u) << "after the release a move selects nothing";
  f.rig.press({x0 + two, 30}, SHIFT);
  EXPECT_EQ(f.selection(), (std::pair<std::size_t, std::size_t>{1, 2})) << "shift-click keeps the anchor";
}

// A platform prompt whose answer the test gives.
class FakePrompt final : public TextPrompt {
 public:
  // Keeps the sending end so that the test can answer later, while the field holds the Prompt. A
  // new request replaces the stored reply, which lets one fake serve three fields in turn.
  Prompt prompt(std::string_view title, std::string_view text) override {
    asked.emplace_back(title, text);
    Prompt p([this] { ++dismissed; });
    reply.emplace(p.reply());
    return p;
  }
  std::vector<std::pair<std::string, std::string>> asked;
  std::optional<PromptReply> reply;
  int dismissed = 0;
};

TEST(TextField, APlatformPromptTakesOverTheEditing) {
  FieldRig f("Old");
  auto prompt = std::make_shared<FakePrompt>();
  // The field is already open when the prompt is installed; the next tick is what makes it ask.
  f.rig.state.presets().set_text_prompt(prompt);
  f.rig.tick();
  ASSERT_EQ(prompt->asked, (std::vector<std::pair<std::string, std::string>>{{"Name", "Old"}}));
  EXPECT_FALSE(f.rig.view->takes_text()) << "keys go to the prompt";
  f.rig.tick();
  EXPECT_EQ(prompt->asked.size(), 1u) << "one prompt at a time";
  // The answer waits until the next tick, in which the field passes it to its action.
  prompt->reply->send("New name");
  f.rig.tick();
  EXPECT_EQ(f.entered, std::vector<std::string>{"New name"}) << "the answer goes to the action";
  EXPECT_EQ(f.rig.view->panel_count(), 0u);

  FieldRig cancelled("Old");
  cancelled.rig.state.presets().set_text_prompt(prompt);
  cancelled.rig.tick();
  prompt->reply->send(std::nullopt);
  cancelled.rig.tick();
  EXPECT_TRUE(cancelled.entered.empty());
  EXPECT_EQ(cancelled.rig.view->panel_count(), 0u) << "a cancelled prompt closes the field";
  // The count covers both fields so far, so the 1 expected below comes from the dropped field
  // alone.
  EXPECT_EQ(prompt->dismissed, 0) << "answered prompts need no dismissing";

  FieldRig dropped("Old");
  dropped.rig.state.presets().set_text_prompt(prompt);
  dropped.rig.tick();
  dropped.rig.key(Key::Code::Escape);
  EXPECT_EQ(prompt->dismissed, 1) << "a field closed while its prompt waits dismisses it";
}

}  // namespace
}  // namespace ondrel
