// The confirmation and save-as dialogs, opened and used through the editor view.

#include <gtest/gtest.h>

#include "ondrel/confirm.hpp"
#include "ondrel/list.hpp"
#include "ondrel/save_as.hpp"
#include "ondrel/text_prompt.hpp"
#include "panel_rig.hpp"

namespace ondrel {
namespace {

using namespace testing;

constexpr Rect CONFIRM_RECT{100, 50, 260, 74};

// Opens a Confirm through a real view and counts how often its action runs. The action captures
// this, so the rig mustn't be copied or moved while the dialog is open.
struct ConfirmRig {
  ConfirmRig() {
    auto made = std::make_unique<Confirm>(
        CONFIRM_RECT, "Delete \u201cLead\u201d?", "Delete",
        [this](EditorState&) {
          ++actions;
          return Reply::close();
        },
        shared_font());
    // Taken before the move; the view owns the dialog from then on, and the pointer is good only
    // until it closes.
    confirm = made.get();
    rig.view->open_panel(rig.state, std::move(made));
  }
  PanelRig rig;
  Confirm* confirm = nullptr;
  int actions = 0;
};

TEST(Confirm, CancelActionAndEnter) {
  const dialog::ButtonRow buttons(CONFIRM_RECT);
  {
    ConfirmRig c;
    // (120, 70) is inside the dialog but on no button. A press outside the rect would make the
    // view close the panel.
    c.rig.click({CONFIRM_RECT.x + 20, CONFIRM_RECT.y + 20});
    EXPECT_EQ(c.rig.view->panel_count(), 1u) << "a press on no button changes nothing";
    c.rig.click({buttons.cancel.x + 5, buttons.cancel.y + 5});
    EXPECT_EQ(c.rig.view->panel_count(), 0u);
    EXPECT_EQ(c.actions, 0) << "Cancel never runs the action";
  }
  {
    ConfirmRig c;
    c.rig.key(Key::Code::Enter);
    EXPECT_EQ(c.actions, 1) << "one key press, one action (the release does nothing)";
    EXPECT_EQ(c.rig.view->panel_count(), 0u);
  }
  {
    ConfirmRig c;
    c.rig.click({buttons.action.x + 5, buttons.action.y + 5});
    EXPECT_EQ(c.actions, 1);
  }
}

TEST(Dialog, ALongQuotedNameIsShortenedInsideItsQuotes) {
  // One unit per byte keeps the widths obvious.
  const auto bytes = [](std::string_view text) { return static_cast<float>(text.size()); };
  // In the Replace cases everything but the name takes 15 bytes and the ellipsis 3, so a width of
  // 24 leaves 6 for "Wide e". At 23 the 5 left would end in a space, which is dropped. In the
  // accented case the rest takes 14, so 19 leaves 2, exactly one two-byte character.
  const struct {
    const char* text;
    float width;
    const char* shown;
  } cases[] = {
      {"Delete \u201cLead\u201d?", 30, "Delete \u201cLead\u201d?"},
      {"Replace \u201cWide evening\u201d?", 24, "Replace \u201cWide e\u2026\u201d?"},
      {"Replace \u201cWide evening\u201d?", 23,
       "Replace \u201cWide\u2026\u201d?"},  // no space before the ellipsis
      {"Delete \u201c\u00e9\u00e9\u00e9\u201d?", 19, "Delete \u201c\u00e9\u2026\u201d?"},  // whole characters only
      {"A question without a name", 5, "A question without a name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog::fit_quoted(c.text, c.width, bytes), c.shown) << c.text;
  }
}

TEST(Confirm, HoverDamagesTheTwoButtonsOnly) {
  ConfirmRig c;
  const dialog::ButtonRow buttons(CONFIRM_RECT);
  const auto move = [&](Point p) {
    // Input goes straight to the dialog rather than through the view, which would use up the
    // reply.
    const Reply reply = c.confirm->input(RawEvent{raw::Move{{}, p}, 0}, c.rig.state);
    const auto* d = std::get_if<reply::Damage>(&reply.kind);
    return d == nullptr ? std::vector<Rect>{} : d->rects;
  };
  EXPECT_EQ(move({buttons.cancel.x + 5, buttons.cancel.y + 5}), std::vector<Rect>{buttons.cancel});
  EXPECT_TRUE(move({buttons.cancel.x + 30, buttons.cancel.y + 10}).empty()) << "within one button";
  // Going from one button to the other repaints both, the one left first.
  EXPECT_EQ(move({buttons.action.x + 5, buttons.action.y + 5}),
            (std::vector<Rect>{buttons.cancel, buttons.action}));
  EXPECT_EQ(c.confirm->hover(), 1);
}

TEST(Dialog, LargePanelsAreCappedAndCentredOnTheFaceplate) {
  // The panel is the faceplate less 8 on each side, capped at 520 x 320, then centred: 1000 x 330
  // gives 520 x 314 at x = (1000 - 520) / 2 = 240.
  const struct {
    Size faceplate;
    Rect rect;
  } cases[] = {
      {{1000, 330}, {240, 8, 520, 314}},
      {{400, 200}, {8, 8, 384, 184}},
      {{1001, 600}, {241, 140, 520, 320}},  // 240.5 rounds away from zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dialog::faceplate_panel_rect(c.faceplate), c.rect) << c.faceplate.width;
  }
  // A size that isn't a number falls back to the cap.
  const Rect unknown = dialog::faceplate_panel_rect({NAN, NAN});
  EXPECT_EQ(unknown.width, 520.0f);
  EXPECT_EQ(unknown.height, 320.0f);
}

// The save-as dialog the view opens: 280 x 130, centred on the faceplate less 16.
constexpr Rect SAVE_AS_RECT{60, 35, 280, 130};

Point on(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

TEST(SaveAs, TheViewsRequestOpensItAndATypedNameIsSaved) {
  PanelRig rig;
  rig.click(SAVE_AS);
  SaveAs* dialog = rig.top<SaveAs>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->rect(), SAVE_AS_RECT);
  EXPECT_EQ(dialog->name_field().text(), "New Preset");
  EXPECT_EQ(dialog->chosen_folder(), std::nullopt);
  EXPECT_TRUE(rig.view->takes_text()) << "no platform prompt: the name is typed in place";

  // Typing replaces the suggested name instead of adding to it: the result is Bright, with nothing
  // of New Preset left.
  rig.type(U"Bright");
  rig.click(on(dialog::ButtonRow(SAVE_AS_RECT).action));
  EXPECT_EQ(rig.view->panel_count(), 0u);
  EXPECT_TRUE(rig.memory->folders[""].contains("Bright"));
  EXPECT_EQ(rig.state.presets().flash, "Saved \u201cBright\u201d");
  EXPECT_EQ(rig.state.presets().name, "Bright");

  // Save now overwrites in place, without a dialog.
  rig.memory->folders[""]["Bright"] = "stale";
  // The preset has a file by now, so Save needn't ask for a name; the stale text shows whether the
  // file was really written.
  rig.click(SAVE);
  EXPECT_EQ(rig.view->panel_count(), 0u);
  EXPECT_NE(rig.memory->folders[""]["Bright"], "stale");
}

TEST(SaveAs, AnInvalidNameShowsItsErrorAndKeepsTheDialogOpen) {
  PanelRig rig;
  rig.click(SAVE);  // a new preset has no file yet: Save asks for a name
  SaveAs* dialog = rig.top<SaveAs>();
  ASSERT_NE(dialog, nullptr);
  rig.type(U"../up");
  rig.key(Key::Code::Enter);
  // Comparing pointers shows that it is the same dialog and not a newly opened one.
  ASSERT_EQ(rig.top<SaveAs>(), dialog) << "still open";
  EXPECT_EQ(dialog->message(), "\"../up\" can't be a preset name (no / \\ : or leading dot)");
  EXPECT_EQ(rig.memory->folders[""].size(), 0u);

  // From the start of the text, three deletes take off the two dots and the slash and leave "up",
  // which is valid.
  rig.key(Key::Code::Home);
  rig.key(Key::Code::Delete);
  rig.key(Key::Code::Delete);
  rig.key(Key::Code::Delete);
  rig.key(Key::Code::Enter);
  EXPECT_EQ(rig.view->panel_count(), 0u) << "the mended name saves";
  EXPECT_TRUE(rig.memory->folders[""].contains("up"));
}

TEST(SaveAs, TheFolderListOpensFromTheBoxAndSetsTheFolder) {
  {
    PanelRig rig;
    rig.click(SAVE_AS);
    SaveAs* dialog = rig.top<SaveAs>();
    ASSERT_NE(dialog, nullptr);
    rig.click(on(dialog->folder_rect()));
    List* list = rig.top<List>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->items(), std::vector<std::string>{"Uncategorised"});
    // A list is 18 per row plus 6: one row makes 24, and the eight rows further down make 150.
    EXPECT_EQ(list->rect(), (Rect{122, 94, 208, 24})) << "one row, just below the box";
  }
  PanelRig rig;
  for (int i = 0; i < 20; ++i) {
    // Two-digit names keep alphabetical and numerical order the same, so the rows checked below
    // can be counted off.
    rig.memory->folders["Folder " + std::string(i < 10 ? "0" : "") + std::to_string(i)];
  }
  rig.click(SAVE_AS);
  SaveAs* dialog = rig.top<SaveAs>();
  ASSERT_NE(dialog, nullptr);
  rig.click(on(dialog->folder_rect()));
  List* list = rig.top<List>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->items().size(), 21u);
  // Opening below at y = 94 would need 94 + 150 = 244, more than the faceplate's height of 200.
  EXPECT_EQ(list->rect(), (Rect{122, 2, 208, 150})) << "eight rows; no room below, so above the box";
  EXPECT_TRUE(list->scrollable());
  // Three steps of one 18-unit row scroll by 54, so rows 3 to 10 are showing and row 5 can be
  // clicked.
  rig.wheel(on(list->rect()), -3);
  EXPECT_EQ(list->scroll(), 54.0f);
  const Rect row = list->row_rect(5);
  rig.click({row.x + 20, row.y + 9});
  EXPECT_EQ(rig.top<SaveAs>(), dialog) << "a choice closes the list";
  // Row 0 is Uncategorised, which puts Folder 04 at row 5.
  EXPECT_EQ(dialog->chosen_folder(), "Folder 04");

  rig.click(on(dialog->folder_rect()));
  ASSERT_NE(rig.top<List>(), nullptr);
  EXPECT_EQ(rig.top<List>()->selected(), 5u) << "the list opens on the chosen folder";
  rig.key(Key::Code::End);
  rig.key(Key::Code::Enter);
  EXPECT_EQ(dialog->chosen_folder(), "Folder 19");
  // The Enter before this picked from the list and closed it; this one reaches the dialog and
  // saves.
  rig.key(Key::Code::Enter);
  EXPECT_TRUE(rig.memory->folders["Folder 19"].contains("New Preset")) << "the save goes to the chosen folder";
  EXPECT_EQ(rig.state.presets().place, PresetPlace(UserPlace{"Folder 19"}));
}

TEST(SaveAs, ReplacingAPresetAsksFirst) {
  PanelRig rig;
  rig.memory->folders[""]["Lead"] = "old";
  // The refusal has to come first, since the second round overwrites the old text that both rounds
  // check for.
  for (const bool replace : {false, true}) {
    rig.click(SAVE_AS);
    rig.type(U"Lead");
    rig.key(Key::Code::Enter);
    Confirm* confirm = rig.top<Confirm>();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->title(), "Replace \u201cLead\u201d?");
    EXPECT_EQ(rig.view->panel_count(), 1u) << "the question replaces the dialog";
    const dialog::ButtonRow buttons(confirm->rect());
    rig.click(on(replace ? buttons.action : buttons.cancel));
    // Cancelling doesn't lead back to the save-as dialog, which was popped when the question came
    // up.
    EXPECT_EQ(rig.view->panel_count(), 0u);
    EXPECT_EQ(rig.memory->folders[""]["Lead"] != "old", replace);
  }
  EXPECT_EQ(rig.state.presets().flash, "Saved \u201cLead\u201d");
}

TEST(SaveAs, StartsInTheCurrentPresetsFolderOrTheRandomisersVariant) {
  // A user place wins over the variant. With a factory place or none the variant decides: "glassy"
  // finds Glassy despite its case, and Metal, which the store lacks, joins the list in sorted
  // position.
  const struct {
    std::optional<PresetPlace> place;
    std::optional<std::string> variant;
    std::optional<std::string> chosen;
    std::vector<std::string> folders;
  } cases[] = {
      {UserPlace{"Pads"}, "Keys", "Pads", {"Glassy", "Pads"}},
      {UserPlace{}, std::nullopt, std::nullopt, {"Glassy", "Pads"}},
      {FactoryPlace{"Bass"}, "glassy", "Glassy", {"Glassy", "Pads"}},
      {std::nullopt, "Metal", "Metal", {"Glassy", "Metal", "Pads"}},
  };
  for (const auto& c : cases) {
    PanelRig rig;
    rig.memory->folders["Pads"];
    rig.memory->folders["Glassy"];
    rig.state.presets().place = c.place;
    rig.state.presets().variant = c.variant;
    rig.click(SAVE_AS);
    SaveAs* dialog = rig.top<SaveAs>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->chosen_folder(), c.chosen);
    EXPECT_EQ(dialog->folders(), c.folders);
  }
}

TEST(SaveAs, WithoutAStoreThereIsNoDialog) {
  PanelRig rig(nullptr);
  rig.click(SAVE_AS);
  EXPECT_EQ(rig.view->panel_count(), 0u);
}

// Replies at once with a fixed answer and records what it was asked.
class AnsweringPrompt final : public TextPrompt {
 public:
  Prompt prompt(std::string_view title, std::string_view text) override {
    asked.emplace_back(title, text);
    Prompt p;
    // Sent before the prompt is handed back, so the answer is already waiting when the caller
    // first looks.
    p.reply().send(answer);
    return p;
  }
  std::optional<std::string> answer;
  std::vector<std::pair<std::string, std::string>> asked;
};

TEST(SaveAs, APlatformPromptAsksForTheNameAtOnce) {
  PanelRig rig;
  auto prompt = std::make_shared<AnsweringPrompt>();
  prompt->answer = "From the sheet";
  rig.state.presets().set_text_prompt(prompt);
  rig.click(SAVE_AS);
  // The click puts the question; the answer is expected to take effect only once a tick has run.
  rig.tick();
  EXPECT_EQ(prompt->asked, (std::vector<std::pair<std::string, std::string>>{{"Save Preset As", "New Preset"}}));
  EXPECT_TRUE(rig.memory->folders[""].contains("From the sheet"));
  EXPECT_EQ(rig.view->panel_count(), 0u);
}

}  // namespace
}  // namespace ondrel
