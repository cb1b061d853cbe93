// The preset browser driven through the editor view with raw events, over the gallery's real
// directory store in a scratch home.

#include <gtest/gtest.h>

#include "browser_fixture.hpp"

namespace ondrel::gallery {
namespace {

using testing::BrowserRig;
using Strings = std::vector<std::string>;

// Checks the starting state the other tests build on: which places and presets are listed, and
// that "Warm Pad" is current. Then it steps through the presets with the browser closed.
TEST(PresetBrowser, OpensFromThePresetFieldOnTheCurrentPresetAndItsArrowsStep) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  EXPECT_EQ(rig.place_labels(), (Strings{"FACTORY", "   Bass", "   Keys", "USER", "   Uncategorised", "   Pads",
                                         "   Textures", "   + New Folder"}));
  EXPECT_EQ(rig.preset_labels(), (Strings{"Glass", "Slow Strings", "Warm Pad"})) << "the current preset's folder";
  // Rows count from 0, so 2 is "Warm Pad", the last of the three.
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.selected_preset_row(); }), 2u);
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.rect(); }), (Rect{20, 10, 520, 320}));
  d.click(rig.with_browser([](PresetBrowser& b) {
    const Rect c = b.geometry().close_box;
    // A point 9 units in from the box's corner, so the click lands inside it.
    return Point{c.x + 9, c.y + 9};
  }));
  EXPECT_EQ(d.view().panel_count(), 0u) << "the close box closes it";

  // The field's arrows step through factory presets, then the root and the folders.
  const Rect field = layout().control(PRESET).rect;
  // Points 4 units in from either end of the field hit the arrows, whereas a click on its centre
  // opens the browser.
  const Point left{field.x + 4, field.y + field.height / 2};
  const Point right{field.x + field.width - 4, field.y + field.height / 2};
  // "Warm Pad" is the last preset in Pads, so the next one is "Drone" in Textures. That is the end
  // of the whole order, and the second click wraps around.
  d.click(right);
  EXPECT_EQ(rig.session().name, "Drone");
  d.click(right);
  EXPECT_EQ(rig.session().name, "Sub") << "wrapping to the first factory preset";
  EXPECT_EQ(rig.session().place, PresetPlace{FactoryPlace{"Bass"}});
  d.click(left);
  EXPECT_EQ(rig.session().name, "Drone") << "and back again";
  EXPECT_EQ(d.view().panel_count(), 0u) << "the arrows only step";
}

TEST(PresetBrowser, SearchNarrowsAcrossPlacesAndChoosingAPlaceClearsIt) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  // Matches "Sub" by its capital and "Glass" by its small letters. "Lead", "Drone" and "Warm Pad"
  // have no s and drop out.
  d.type("S");
  EXPECT_EQ(rig.preset_labels(),
            (Strings{"Sub  \u00b7  Factory \u00b7 Bass", "Bell Keys  \u00b7  Factory \u00b7 Keys",
                     "Glass  \u00b7  User \u00b7 Pads", "Slow Strings  \u00b7  User \u00b7 Pads"}))
      << "any letter case, every place, in list order";
  // Typing adds to the query, which is now "Sub".
  d.type("ub");
  EXPECT_EQ(rig.preset_labels(), (Strings{"Sub  \u00b7  Factory \u00b7 Bass"}));
  // Three backspaces for the three letters of "Sub"; the space typed next is then the whole query.
  d.key(Key::Code::Backspace);
  d.key(Key::Code::Backspace);
  d.key(Key::Code::Backspace);
  d.type(" ");
  EXPECT_EQ(rig.preset_labels(),
            (Strings{"Glass  \u00b7  User \u00b7 Pads", "Slow Strings  \u00b7  User \u00b7 Pads",
                     "Warm Pad  \u00b7  User \u00b7 Pads"}))
      << "a blank query lists the place with the long labels";

  d.click(rig.place("Uncategorised"));
  // Choosing a place empties the query, so the labels go back to bare names without their place.
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.query(); }), "");
  EXPECT_EQ(rig.preset_labels(), (Strings{"Lead"}));
}

TEST(PresetBrowser, LoadsByClickAndByKeysWithoutAVersionCheck) {
  BrowserRig rig;
  Driver& d = rig.d();
  // A user preset made by another product still loads from the browser.
  {
    // The inner block closes the stream, so the file is complete on disk before the browser opens
    // and lists the folder.
    std::ofstream foreign(rig.root() / "Alien.preset");
    foreign << "name = Alien\nproduct = Elsewhere\nversion = 9.0.0\np10 = 123\n";
  }
  rig.open();
  d.click(rig.place("Bass"));
  // Factory presets keep an order of their own here, not the alphabetical one seen in the user
  // folders.
  EXPECT_EQ(rig.preset_labels(), (Strings{"Sub", "Growl"}));
  d.click(rig.preset("Growl"));
  EXPECT_EQ(rig.session().name, "Growl");
  EXPECT_EQ(rig.session().place, PresetPlace{FactoryPlace{"Bass"}});
  // Shows that the click loaded values into the model and did not just change the session's name.
  EXPECT_FLOAT_EQ(d.state().model().value(CUTOFF), 400.0f);

  // Moves the selection from "Growl" in row 1 to "Sub" in row 0. Nothing is loaded until Enter.
  d.key(Key::Code::ArrowUp);
  EXPECT_EQ(rig.session().name, "Growl") << "the arrow keys move the selection only";
  d.key(Key::Code::Enter);
  EXPECT_EQ(rig.session().name, "Sub");

  d.click(rig.place("Uncategorised"));
  d.click(rig.preset("Alien"));
  EXPECT_EQ(rig.session().name, "Alien");
  // The value of p10 in the file written above.
  EXPECT_FLOAT_EQ(d.state().model().value(CUTOFF), 123.0f);

  // A preset deleted behind the browser's back: its name and "has gone", nothing else changes.
  const Point lead = rig.preset("Lead");
  // The point was taken while the row was listed. The file goes without the browser being told, so
  // the click lands on a row with nothing behind it.
  std::filesystem::remove(rig.root() / "Lead.preset");
  d.click(lead);
  EXPECT_EQ(rig.message(), "\u201cLead\u201d has gone");
  EXPECT_EQ(rig.session().name, "Alien");
}

TEST(PresetBrowser, NewFolderIsCreatedSelectedAndNamedInPlace) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  // The folder is made on disk at once under a default name, and the rename field opens on top of
  // it.
  d.click(rig.place("+ New Folder"));
  EXPECT_TRUE(std::filesystem::is_directory(rig.root() / "New Folder"));
  ASSERT_EQ(d.view().panel_count(), 2u) << "a rename field over the new row";
  EXPECT_TRUE(d.view().takes_text());
  d.type("Drums");  // the whole name is selected, so typing replaces it
  d.key(Key::Code::Enter);
  EXPECT_EQ(d.view().panel_count(), 1u);
  // The tick comes after Enter and before the checks on the folders and the selection.
  d.tick();
  EXPECT_TRUE(std::filesystem::is_directory(rig.root() / "Drums"));
  EXPECT_FALSE(std::filesystem::exists(rig.root() / "New Folder"));
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.selected_place(); }),
            PresetPlace{UserPlace{"Drums"}});

  // Escape keeps the created name.
  d.click(rig.place("+ New Folder"));
  // The first "New Folder" was renamed to "Drums", so the default name is free again. Escape gives
  // up the renaming but not the folder.
  d.key(Key::Code::Escape);
  d.tick();
  EXPECT_TRUE(std::filesystem::is_directory(rig.root() / "New Folder"));
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.selected_place(); }),
            PresetPlace{UserPlace{"New Folder"}});
}

TEST(PresetBrowser, RenamesInlineAndTheCurrentPresetFollows) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  d.click(rig.preset("Warm Pad"), MouseButton::right());
  ASSERT_EQ(d.view().panel_count(), 2u) << "the preset's row menu";
  // A user preset's menu has Rename in row 0, Move to in row 1 and Delete in row 2.
  d.click(rig.menu_row(0));  // Rename
  // The depth is 2 before and after, since the field replaces the menu over the browser.
  ASSERT_EQ(d.view().panel_count(), 2u) << "the menu gives way to the field";
  d.type("Lush Pad");
  d.key(Key::Code::Enter);
  d.tick();
  EXPECT_TRUE(rig.on_disk("Pads", "Lush Pad"));
  EXPECT_FALSE(rig.on_disk("Pads", "Warm Pad"));
  EXPECT_EQ(rig.session().name, "Lush Pad");
  // The list is sorted again after the rename: "Lush Pad" now stands before "Slow Strings", where
  // "Warm Pad" was last.
  EXPECT_EQ(rig.preset_labels(), (Strings{"Glass", "Lush Pad", "Slow Strings"}));

  // A folder through the dots button of its hovered row.
  const Point pads = rig.place("Pads");
  const Point dots = rig.with_browser([&](PresetBrowser& b) {
    // Row 5 is Pads, counting the headings: FACTORY, Bass, Keys, USER, Uncategorised, Pads.
    // Another row above it would shift this number.
    const Rect row = b.place_row_rect(5);
    return Point{row.x + row.width - 19, pads.y};
  });
  // The pointer has to rest on the row first, because the dots button belongs to the hovered row.
  d.move(pads);
  d.click(dots);
  ASSERT_EQ(d.view().panel_count(), 2u);
  d.click(rig.menu_row(0));
  d.type("Soft");
  d.key(Key::Code::Enter);
  d.tick();
  EXPECT_TRUE(rig.on_disk("Soft", "Lush Pad"));
  // The current preset lives in the renamed folder, so its recorded place has to change with it.
  EXPECT_EQ(rig.session().place, PresetPlace{UserPlace{"Soft"}});
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.selected_place(); }), PresetPlace{UserPlace{"Soft"}});
}

TEST(PresetBrowser, NamesTypedIntoRenameFieldsStayInsideTheStore) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  const std::vector<std::string_view> names = testing::typed_escape_names();
  // Guards the loop below, which would pass without checking anything if the filtered list were
  // empty.
  ASSERT_GE(names.size(), 7u);
  for (const std::string_view name : names) {
    d.click(rig.preset("Glass"), MouseButton::right());
    d.click(rig.menu_row(0));
    ASSERT_EQ(d.view().panel_count(), 2u) << name;
    d.key(Key::Code::Delete);  // clear the selected name
    d.type(name);
    d.key(Key::Code::Enter);
    d.tick();
    // The browser and the rename field: a refused name does not close the field.
    EXPECT_EQ(d.view().panel_count(), 2u) << "the field stays open for another try: " << name;
    EXPECT_TRUE(rig.message().has_value()) << name;
    // Closes the field so that the browser is on top again, as finding the row of "Glass" in the
    // next round requires.
    d.key(Key::Code::Escape);
    EXPECT_TRUE(rig.on_disk("Pads", "Glass")) << name;
  }
  std::size_t outside_entries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(rig.home.path)) {
    // Adds 1 for each regular file whose path does not contain the store's root. Folders add 0, as
    // do files within the store.
    outside_entries += e.path().string().find(rig.root().string()) == std::string::npos && e.is_regular_file();
  }
  EXPECT_EQ(outside_entries, 0u) << "no file appeared outside the store";
}

TEST(PresetBrowser, MovesByTheRowMenuAndByDraggingOntoAFolder) {
  BrowserRig rig;
  Driver& d = rig.d();
  rig.open();
  // Menu: Move to… lists the root and the other folders.
  d.click(rig.preset("Glass"), MouseButton::right());
  d.click(rig.menu_row(1));
  ASSERT_EQ(d.view().panel_count(), 2u);
  // Pads is missing from the list because "Glass" is already there.
  EXPECT_EQ((static_cast<List&>(**d.view().top_panel().try_borrow()).items()),
            (Strings{"Uncategorised", "Textures"}));
  // This is row 1 of the second list, which is Textures, not row 1 of the menu before it.
  d.click(rig.menu_row(1));
  d.tick();
  EXPECT_TRUE(rig.on_disk("Textures", "Glass"));
  // The browser follows the moved preset to its new folder, so Pads must be chosen again before
  // the drag below can find "Warm Pad".
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.selected_place(); }),
            PresetPlace{UserPlace{"Textures"}});

  // Drag: the current preset "Warm Pad" onto Uncategorised.
  d.click(rig.place("Pads"));
  const Point from = rig.preset("Warm Pad");
  const Point to = rig.place("Uncategorised");
  d.move(from);
  d.press(from);
  // Three units are under the threshold, so no ghost may appear yet even though the button is
  // down.
  d.move({from.x - 3, from.y});
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.ghost_rect(); }), std::nullopt)
      << "4 units or less is no drag";
  // Well past the threshold, so the drag starts here and is already running when the pointer
  // reaches the folder.
  d.move({(from.x + to.x) / 2, (from.y + to.y) / 2});
  d.move(to);
  EXPECT_TRUE(rig.with_browser([](PresetBrowser& b) { return b.ghost_rect().has_value(); }));
  EXPECT_TRUE(rig.with_browser([](PresetBrowser& b) { return b.drop_target().has_value(); }));
  // The move happens on release; until then the ghost and the drop target are only shown.
  d.release(to);
  d.tick();
  EXPECT_TRUE(rig.on_disk(std::nullopt, "Warm Pad"));
  EXPECT_EQ(rig.session().place, PresetPlace{UserPlace{}}) << "the current preset's place follows the file";
  EXPECT_EQ(rig.with_browser([](PresetBrowser& b) { return b.selected_place(); }), PresetPlace{UserPlace{}});

  // Dropping on its own folder does nothing; a short press and release loads instead.
  const Point lead = rig.preset("Lead");
  d.press(lead);
  // Forty units are enough to start a drag, so the missing drop target below is due to the folder
  // being the preset's own and not to a short movement.
  d.move({lead.x - 40, lead.y});
  d.move(rig.place("Uncategorised"));
  EXPECT_FALSE(rig.with_browser([](PresetBrowser& b) { return b.drop_target().has_value(); }));
  d.release(rig.place("Uncategorised"));
  EXPECT_TRUE(rig.on_disk(std::nullopt, "Lead"));
  // The preset stayed where it was, so the point taken earlier still hits its row, and a press and
  // release without movement loads it.
  d.click(lead);
  EXPECT_EQ(rig.session().name, "Lead");
}

}  // namespace
}  // namespace ondrel::gallery
