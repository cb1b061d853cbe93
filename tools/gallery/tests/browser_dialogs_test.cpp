// The preset browser's save, save-as, delete, export and import, driven through the editor
// view with raw events over the gallery's real directory store.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "browser_fixture.hpp"
#include "ondrel/confirm.hpp"
#include "ondrel/dialog.hpp"
#include "ondrel/library.hpp"
#include "ondrel/testing/files.hpp"

namespace ondrel::gallery {
namespace {
using ondrel::testing::slurp;

using testing::BrowserRig;
using Strings = std::vector<std::string>;

// The save-as dialog over the gallery's browser, and its parts.
constexpr Rect SAVE_AS = {140, 105, 280, 130};
// The folder field, at (240, 153) in view units.
constexpr Point SAVE_AS_FOLDER{SAVE_AS.x + 100, SAVE_AS.y + 48};
// Buttons are placed from the right and bottom edges: 140 + 280 - 46 = 374 across and 105 + 130 -
// 21 = 214 down.
constexpr Point SAVE_AS_SAVE{SAVE_AS.x + SAVE_AS.width - 46, SAVE_AS.y + SAVE_AS.height - 21};
constexpr Point SAVE_AS_CANCEL{SAVE_AS.x + SAVE_AS.width - 124, SAVE_AS.y + SAVE_AS.height - 21};
// The confirmations over it.
constexpr Rect CONFIRM = {150, 133, 260, 74};
// The same offsets from the corner as in the save-as dialog, which give (364, 186) here and (286,
// 186) for Cancel.
constexpr Point CONFIRM_ACTION{CONFIRM.x + CONFIRM.width - 46, CONFIRM.y + CONFIRM.height - 21};
constexpr Point CONFIRM_CANCEL{CONFIRM.x + CONFIRM.width - 124, CONFIRM.y + CONFIRM.height - 21};

// Returns a copy, so the borrow ends with this statement and the panel is free for the next event.
Rect top_rect(Driver& d) { return (*d.view().top_panel().try_borrow())->rect(); }

// Ties the fixed rectangles above to the layout code, so a layout change shows up here and not
// only as clicks that miss. For the save-as dialog, 20 + (520 - 280) / 2 = 140 and 10 + (320 -
// 130) / 2 = 105; for the confirmation, 150 and 133.
TEST(PresetBrowserDialogs, GeometryOfTheGalleryDialogs) {
  EXPECT_EQ(dialog::centred_over({20, 10, 520, 320}, {280, 130}, {560, 340}), SAVE_AS);
  EXPECT_EQ(dialog::centred_over({20, 10, 520, 320}, {260, 74}, {560, 340}), CONFIRM);
}

TEST(PresetBrowserDialogs, SaveOverwritesTheCurrentUserPresetOrAsksForAName) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  // The file as seeded. The knob is turned before saving so that an overwrite must change the
  // contents.
  const std::string before = slurp(rig.root() / "Pads" / "Warm Pad.preset");
  rig.close_and_turn_knob();
  rig.open();
  d.click(rig.button("Save"));
  EXPECT_NE(slurp(rig.root() / "Pads" / "Warm Pad.preset"), before) << "overwritten in place";
  d.tick();
  EXPECT_EQ(rig.message(), "Saved \u201cWarm Pad\u201d") << "the flash shows in the message line";

  // Init leaves the session without a name, so the next Save has no file to overwrite.
  d.click(rig.button("Init"));
  EXPECT_EQ(rig.session().name, std::nullopt);
  d.click(rig.button("Save"));
  ASSERT_EQ(d.view().panel_count(), 2u) << "no file yet: the save-as dialog";
  EXPECT_EQ(top_rect(d), SAVE_AS);
  d.click(SAVE_AS_CANCEL);
  EXPECT_EQ(d.view().panel_count(), 1u);
  EXPECT_FALSE(rig.on_disk(std::nullopt, "New Preset")) << "Cancel writes nothing";
}

TEST(PresetBrowserDialogs, SaveAsIntoAFolderChosenFromTheFolderListAndReplaceAsks) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  d.click(rig.button("Save As\u2026"));
  ASSERT_EQ(d.view().panel_count(), 2u);
  // The typed text becomes the whole name, as the file checked below is called just "Night".
  d.type("Night");
  d.click(SAVE_AS_FOLDER);
  ASSERT_EQ(d.view().panel_count(), 3u) << "the folder list";
  EXPECT_EQ((static_cast<List&>(**d.view().top_panel().try_borrow()).items()),
            (Strings{"Uncategorised", "Pads", "Textures"}));
  // Index 1 is Pads, the folder of the current preset "Warm Pad".
  EXPECT_EQ((static_cast<List&>(**d.view().top_panel().try_borrow()).selected()), 1u) << "the current folder";
  // Rows count from 0, so this picks Textures. The list closes and the dialog under it is on top
  // again.
  d.click(rig.menu_row(2));
  EXPECT_EQ(d.view().panel_count(), 2u);
  d.click(SAVE_AS_SAVE);
  EXPECT_EQ(d.view().panel_count(), 1u);
  EXPECT_TRUE(rig.on_disk("Textures", "Night"));
  EXPECT_EQ(rig.session().name, "Night");
  EXPECT_EQ(rig.session().place, PresetPlace{UserPlace{"Textures"}});

  // The same name again: the replace question, whose Cancel writes nothing.
  rig.close_and_turn_knob();
  rig.open();
  // Read after the knob has moved but before any new save, so it still holds the old values and
  // differs from what a replace would write.
  const std::string saved = slurp(rig.root() / "Textures" / "Night.preset");
  d.click(rig.button("Save As\u2026"));
  // Nothing is typed this time: the dialog starts from the current preset, "Night" in Textures, so
  // saving at once meets the existing file.
  d.click(SAVE_AS_SAVE);
  ASSERT_EQ(d.view().panel_count(), 2u) << "the question replaced the dialog";
  EXPECT_EQ(top_rect(d), CONFIRM);
  d.click(CONFIRM_CANCEL);
  EXPECT_EQ(d.view().panel_count(), 1u);
  EXPECT_EQ(slurp(rig.root() / "Textures" / "Night.preset"), saved);
  d.click(rig.button("Save As\u2026"));
  d.click(SAVE_AS_SAVE);
  d.click(CONFIRM_ACTION);
  EXPECT_EQ(d.view().panel_count(), 1u);
  // The knob turn above is what makes the replaced file differ from the saved one.
  EXPECT_NE(slurp(rig.root() / "Textures" / "Night.preset"), saved);
}

TEST(PresetBrowserDialogs, NamesTypedIntoSaveAsStayInsideTheStore) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  d.click(rig.button("Save As\u2026"));
  // One dialog serves every name. A refused name must leave it open, or the next round would type
  // into the browser instead.
  for (const std::string_view name : testing::typed_escape_names()) {
    d.key(Key::Code::End);
    // Home with the first modifier set, pressed from the end of the text, selects all of it, so
    // Delete empties the field for the next name.
    d.key(Key::Code::Home, Modifiers{true, false, false, false});
    d.key(Key::Code::Delete);
    d.type(name);
    d.click(SAVE_AS_SAVE);
    EXPECT_EQ(d.view().panel_count(), 2u) << "the dialog stays open: " << name;
  }
  std::size_t files = 0;
  // Walks the whole home folder and not just the store, so a file written beside the store is
  // counted too.
  for (const auto& e : std::filesystem::recursive_directory_iterator(rig.home.path)) {
    files += e.is_regular_file();
  }
  EXPECT_EQ(files, 5u) << "only the five example presets";
}

TEST(PresetBrowserDialogs, DeletingAFolderAsksWithItsCountAndFallsBackToTheRoot) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  d.click(rig.place("Pads"), MouseButton::right());
  // A folder's menu has Delete in row 1; a preset's menu has it in row 2, after Rename and Move
  // to.
  d.click(rig.menu_row(1));  // Delete
  ASSERT_EQ(d.view().panel_count(), 2u);
  // The three are "Glass", "Slow Strings" and "Warm Pad". The cast is unchecked and relies on the
  // confirmation being the top panel.
  EXPECT_EQ((static_cast<Confirm&>(**d.view().top_panel().try_borrow()).title()),
            "Delete \u201cPads\u201d and its 3 presets?");
  d.click(CONFIRM_ACTION);
  d.tick();
  EXPECT_FALSE(std::filesystem::exists(rig.root() / "Pads"));
  EXPECT_EQ(rig.message(), "Deleted \u201cPads\u201d");
  // A UserPlace without a folder name stands for the root, listed as "Uncategorised".
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.selected_place(); }), PresetPlace{UserPlace{}});
  EXPECT_EQ(rig.session().place, std::nullopt) << "the current preset's folder went";

  // A preset: one question, one file.
  d.click(rig.preset("Lead"), MouseButton::right());
  // The root became the selected place when Pads went, which is why the row of "Lead" can be found
  // without choosing a place first.
  d.click(rig.menu_row(2));
  EXPECT_EQ((static_cast<Confirm&>(**d.view().top_panel().try_borrow()).title()), "Delete \u201cLead\u201d?");
  d.key(Key::Code::Enter);
  d.tick();
  EXPECT_FALSE(rig.on_disk(std::nullopt, "Lead"));
  EXPECT_EQ(rig.message(), "Deleted \u201cLead\u201d");
}

// Records exports and hands out queued imports, as a file dialog would.
class FakeIo final : public PresetIo {
 public:
  void export_file(std::string_view name, std::string_view text) override {
    exported.emplace_back(std::string(name), std::string(text));
  }
  // Counts each request, and queues an event only when a text is waiting. The exchange clears
  // next_import, so one text is imported once.
  void import_file() override {
    ++imports;
    if (next_import) {
      events.push_back(io_event::Imported{*std::exchange(next_import, std::nullopt)});
    }
  }
  bool can_share() const override { return sharing.has_value(); }
  // Reads sharing without a check, so it may be called only while can_share() is true.
  Status share(std::string_view text) override {
    shared_text = std::string(text);
    return *sharing;
  }
  // Hands out events oldest first, one for each call, and nothing once the queue is empty.
  std::optional<IoEvent> take_event() override {
    if (events.empty()) {
      return std::nullopt;
    }
    IoEvent e = std::move(events.front());
    events.pop_front();
    return e;
  }

  std::vector<std::pair<std::string, std::string>> exported;
  std::optional<std::string> next_import;
  std::optional<Status> sharing;  // none: this service cannot share
  std::string shared_text;
  std::deque<IoEvent> events;
  int imports = 0;
};

TEST(PresetBrowserDialogs, ExportsTheUserPresetsAsALibraryAndImportsOneBack) {
  BrowserRig rig;
  Driver& d = rig.d();
  auto io = std::make_shared<FakeIo>();
  // The service is set before the browser opens, and the test keeps its own pointer to inspect
  // what the service received.
  d.state().presets().set_preset_io(io);
  rig.open();
  // There is no "Share" among the labels because sharing is left empty, which makes can_share()
  // false.
  EXPECT_EQ(rig.with_browser(
                [](PresetBrowser& b) { return Strings(b.footer_labels().begin(), b.footer_labels().end()); }),
            (Strings{"Export", "Import", "Random", "Init", "Save", "Save As\u2026"}));
  d.click(rig.button("Export"));
  ASSERT_EQ(d.view().panel_count(), 2u);
  d.click(rig.menu_row(1));  // All user presets…
  ASSERT_EQ(io->exported.size(), 1u);
  EXPECT_EQ(io->exported[0].first, "User presets.presetbank");
  const Result<Library> library = parse_library(io->exported[0].second);
  ASSERT_TRUE(library.ok());
  EXPECT_EQ(library->presets.size(), 5u);

  // Empty the store, then import the library back through the service.
  for (const char* folder : {"Pads", "Textures"}) {
    std::filesystem::remove_all(rig.root() / folder);
  }
  std::filesystem::remove(rig.root() / "Lead.preset");
  // The exported text itself is fed back, so this checks that export and import agree with each
  // other.
  io->next_import = io->exported[0].second;
  d.click(rig.button("Import"));
  EXPECT_EQ(io->imports, 1);
  // The import only queued an event; it is taken on a tick, and the files are there after that.
  d.tick();
  EXPECT_TRUE(rig.on_disk("Pads", "Warm Pad"));
  EXPECT_TRUE(rig.on_disk(std::nullopt, "Lead"));
  EXPECT_EQ(rig.message(), "Imported 5 presets");

  // Nothing to export: the message, and no dialog.
  for (const char* folder : {"Pads", "Textures"}) {
    std::filesystem::remove_all(rig.root() / folder);
  }
  std::filesystem::remove(rig.root() / "Lead.preset");
  d.click(rig.button("Export"));
  d.click(rig.menu_row(1));
  d.tick();
  // Still the one export from the start of the test, so the service was not called for an empty
  // store.
  EXPECT_EQ(io->exported.size(), 1u);
  EXPECT_EQ(rig.message(), "No user presets to export");
}

TEST(PresetBrowserDialogs, ShareCopiesTheCurrentPresetOrSaysWhyNot) {
  struct Case {
    Status outcome;
    std::string message;
  };
  const Case cases[] = {
      {success(), "Link copied"},
      {error("the link service is down"), "the link service is down"},
  };
  for (const Case& c : cases) {
    // A new rig for each case, so no message or service is left over from the one before.
    BrowserRig rig;
    Driver& d = rig.d();
    auto io = std::make_shared<FakeIo>();
    io->sharing = c.outcome;
    d.state().presets().set_preset_io(io);
    rig.open();
    // The six buttons of the export test and "Share".
    EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.footer_labels().size(); }), 7u)
        << "Share is offered";
    d.click(rig.button("Share"));
    EXPECT_NE(io->shared_text.find("name = Warm Pad"), std::string::npos) << "the current preset's text";
    EXPECT_EQ(rig.message(), c.message);
  }
}

}  // namespace
}  // namespace ondrel::gallery
