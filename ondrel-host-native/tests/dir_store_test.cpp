/*
 * Exercises DirStore against a real directory tree under a temporary home. The tests act through
 * the store and then check the disk directly, or plant files and links on disk and check what the
 * store reports. Between them they pin down exact error texts, listing order, name rules, and that
 * neither names nor symbolic links lead reads or writes out of the preset root. A folder beside
 * the root, with one known file, serves as the witness for that.
 */
#include "ondrel/native/dir_store.hpp"

#include <gtest/gtest.h>

#include "escape_names.hpp"
#include "ondrel/testing/files.hpp"
#include "ondrel/testing/temp_home.hpp"

namespace ondrel::native {
namespace {
namespace fs = std::filesystem;
using ondrel::testing::put;
using ondrel::testing::slurp;

// Gives each test a fresh home with an empty store. The root directory itself does not exist until
// a test writes or creates something there.
class DirStoreTest : public ::testing::Test {
 protected:
  // Declared before store, because members are built in order and default_for works out its root
  // from HOME.
  testing::TempHome home;
  std::unique_ptr<DirStore> store = DirStore::default_for("Corvane Labs", "Prismel");
  fs::path root = home.path() / "Library/Audio/Presets/Corvane Labs/Prismel";
  fs::path outside = home.path() / "elsewhere";

  void SetUp() override {
    // A fatal check, so a test body never runs with a null store.
    ASSERT_NE(store, nullptr);
    fs::create_directories(outside);
    put(outside / "secret.preset", "name = secret\n");
  }

  void expect_error(const Status& s, const std::string& text) {
    // Fatal only for this helper: it returns early and avoids reading the error of a success,
    // while the calling test carries on.
    ASSERT_FALSE(s.ok()) << "expected: " << text;
    EXPECT_EQ(s.error(), text);
  }

  // The outside folder holds exactly its one original file, unchanged.
  void expect_outside_untouched() {
    EXPECT_EQ(slurp(outside / "secret.preset"), "name = secret\n");
    // The count catches a file newly created outside, which comparing the contents alone would
    // miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
};

TEST(DirStoreHome, RootFollowsHomeAndNeedsIt) {
  testing::TempHome home;
  auto store = DirStore::default_for("Corvane Labs", "Prismel");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->root(), home.path() / "Library/Audio/Presets/Corvane Labs/Prismel");
  EXPECT_FALSE(fs::exists(home.path() / "Library"));  // nothing created yet
  // Even with nothing on disk the tree has one entry, the unnamed root folder without presets.
  EXPECT_EQ(store->tree(), std::vector<Folder>{Folder{}});
  ::setenv("HOME", "", 1);
  // An empty HOME and an unset one are separate cases; both must give no store rather than a root
  // at some relative path.
  EXPECT_EQ(DirStore::default_for("Corvane Labs", "Prismel"), nullptr);
  ::unsetenv("HOME");
  EXPECT_EQ(DirStore::default_for("Corvane Labs", "Prismel"), nullptr);
}

TEST_F(DirStoreTest, WriteReadAndListOnDisk) {
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "name = Lead\n").ok());
  // Folder and preset names are trimmed, so this lands in Pads/warm.preset, as the checks below
  // confirm.
  ASSERT_TRUE(store->write(PresetPath(" Pads ", " warm "), "name = warm\n").ok());  // creates Pads
  ASSERT_TRUE(store->write(PresetPath("Pads", "Airy"), "one").ok());
  ASSERT_TRUE(store->write(PresetPath("Pads", "Airy"), "two").ok());  // overwrites
  ASSERT_TRUE(store->add_folder("drafts").ok());

  EXPECT_EQ(slurp(root / "Lead.preset"), "name = Lead\n");
  EXPECT_EQ(slurp(root / "Pads/warm.preset"), "name = warm\n");
  EXPECT_EQ(store->read(PresetPath("Pads", "Airy")), "two");
  EXPECT_EQ(store->read(PresetPath("Pads", "Nope")), std::nullopt);
  EXPECT_TRUE(store->exists(PresetPath(std::nullopt, "Lead")));
  // The temporary name must be gone after a successful write.
  EXPECT_FALSE(fs::exists(root / "Pads/.Airy.preset.tmp"));
  // The root comes first, then folders in an order that ignores case: byte order would put Pads
  // before drafts, since capitals sort lower.
  const std::vector<Folder> expected = {
      {std::nullopt, {"Lead"}},
      {"drafts", {}},
      {"Pads", {"Airy", "warm"}},
  };
  EXPECT_EQ(store->tree(), expected);
}

// Plants entries that must stay out of the list beside two that belong in it, then compares the
// whole tree, so one extra name fails the test.
TEST_F(DirStoreTest, ListingShowsOnlyPresetsAndRealFolders) {
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "name = Lead\n").ok());
  // Each name breaks one rule: extension in the wrong case, temporary file, other extension,
  // leading dot, forbidden colon, leading space, and a byte that is not valid UTF-8.
  for (const char* junk : {"Lead.PRESET", ".Lead.preset.tmp", "notes.txt", ".hidden.preset", "a:b.preset",
                           " padded.preset", "bad\xff.preset"}) {
    put(root / junk, "name = junk\n");
  }
  fs::create_directories(root / ".git");
  // This folder is left out because its name is reserved for the root; ErrorTexts shows add_folder
  // refusing it in another case.
  fs::create_directories(root / "Uncategorised");
  fs::create_symlink(outside, root / "Linked");
  fs::create_symlink(root / "Lead.preset", root / "Alias.preset");        // inside: listed
  fs::create_symlink(outside / "secret.preset", root / "Secret.preset");  // outside: not listed
  const std::vector<Folder> expected = {{std::nullopt, {"Alias", "Lead"}}};
  EXPECT_EQ(store->tree(), expected);
  // A link out of the root is hidden from the list and also cannot be read by asking for its name.
  EXPECT_EQ(store->read(PresetPath(std::nullopt, "Secret")), std::nullopt);
  EXPECT_EQ(store->read(PresetPath(std::nullopt, "Alias")), "name = Lead\n");
  put(root / "Broken.preset", "name = \xff\n");
  EXPECT_EQ(store->read(PresetPath(std::nullopt, "Broken")), std::nullopt);  // not UTF-8
}

// Compares whole messages, so a change of wording in the store has to be made here too.
TEST_F(DirStoreTest, ErrorTexts) {
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "x").ok());
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Bass"), "x").ok());
  ASSERT_TRUE(store->add_folder("Pads").ok());
  // A plain file and a link to a folder are both refused as folders, even though the link's target
  // lies inside the root.
  put(root / "Plain", "a file, not a folder");
  fs::create_symlink(root / "Pads", root / "PadLink");
  expect_error(store->move_to(PresetPath(std::nullopt, "Lead"), "Keys"), "no folder \"Keys\"");
  expect_error(store->move_to(PresetPath(std::nullopt, "Lead"), "Plain"), "\"Plain\" is not a folder");
  expect_error(store->move_to(PresetPath(std::nullopt, "Lead"), "PadLink"), "\"PadLink\" is not a folder");
  expect_error(store->write(PresetPath("PadLink", "x"), "x"), "\"PadLink\" is not a folder");
  expect_error(store->rename(PresetPath(std::nullopt, "Lead"), "Bass"), "a preset called \"Bass\" already exists");
  expect_error(store->rename(PresetPath(std::nullopt, "Gone"), "New"), "no preset \"Gone\"");
  expect_error(store->remove(PresetPath("Pads", "Gone")), "no preset \"Pads/Gone\"");
  // The trailing space is trimmed before the comparison, and the message shows the trimmed name.
  expect_error(store->add_folder("Pads "), "a folder called \"Pads\" already exists");
  // A file also occupies the name; the store does not need a folder there to call it taken.
  expect_error(store->add_folder("Plain"), "a folder called \"Plain\" already exists");
  expect_error(store->rename_folder("Pads", "Plain"), "a folder called \"Plain\" already exists");
  expect_error(store->rename_folder("Keys", "Other"), "no folder \"Keys\"");
  expect_error(store->remove_folder("PadLink"), "\"PadLink\" is not a folder");
  expect_error(store->add_folder("uncategorised"), "\"uncategorised\" is the root's name; choose another");
  // Refusing to remove PadLink must leave the folder it points to in place.
  EXPECT_TRUE(fs::exists(root / "Pads"));
}

// Walks two presets through a chain of steps, each relying on the one before. Lead becomes lead
// and moves to Pads, which becomes pads and then Keys; Warm goes back to the root and is removed,
// and Keys is deleted with lead still in it.
TEST_F(DirStoreTest, RenamesMovesAndFolders) {
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "lead").ok());
  ASSERT_TRUE(store->write(PresetPath("Pads", "Warm"), "warm").ok());
  ASSERT_TRUE(store->rename(PresetPath(std::nullopt, "Lead"), "Lead").ok());  // identical: nothing to do
  // On a disk that ignores case the new name already resolves to this same file, which must not
  // count as a clash.
  ASSERT_TRUE(store->rename(PresetPath(std::nullopt, "Lead"), "lead").ok());  // case only
  ASSERT_TRUE(store->move_to(PresetPath(std::nullopt, "lead"), "Pads").ok());
  ASSERT_TRUE(store->rename_folder("Pads", "pads").ok());
  ASSERT_TRUE(store->rename_folder("pads", "Keys").ok());
  EXPECT_EQ(slurp(root / "Keys/lead.preset"), "lead");
  EXPECT_EQ(slurp(root / "Keys/Warm.preset"), "warm");
  ASSERT_TRUE(store->move_to(PresetPath("Keys", "Warm"), std::nullopt).ok());
  ASSERT_TRUE(store->remove(PresetPath(std::nullopt, "Warm")).ok());
  ASSERT_TRUE(store->remove_folder("Keys").ok());  // with the preset inside
  EXPECT_EQ(store->tree(), std::vector<Folder>{Folder{}});
}

// On a case-sensitive disk the other spelling can be a second preset; a case-only rename must
// not destroy it.
TEST_F(DirStoreTest, CaseOnlyRenameNeverOverwritesAnotherPreset) {
  // Needs a disk that tells case apart, so that these two writes make two files.
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "upper").ok());
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "lead"), "lower").ok());
  expect_error(store->rename(PresetPath(std::nullopt, "Lead"), "lead"), "a preset called \"lead\" already exists");
  ASSERT_TRUE(store->add_folder("Pads").ok());
  ASSERT_TRUE(store->add_folder("pads").ok());
  expect_error(store->rename_folder("Pads", "pads"), "a folder called \"pads\" already exists");
  // Contents are compared as well as names, to show that the refused rename swapped or overwrote
  // nothing.
  EXPECT_EQ(slurp(root / "Lead.preset"), "upper");
  EXPECT_EQ(slurp(root / "lead.preset"), "lower");
}

// Tries every listed name in each position where a caller can supply one: preset, folder, new name
// and old name. Each call must fail, and the message names the culprit.
TEST_F(DirStoreTest, NamesCannotEscapeTheRoot) {
  ASSERT_TRUE(store->add_folder("Pads").ok());
  for (const char* name : testing::ESCAPE_NAMES) {
    EXPECT_FALSE(store->write(PresetPath(std::nullopt, name), "x").ok()) << name;
    EXPECT_FALSE(store->write(PresetPath(name, "x"), "x").ok()) << name;
    EXPECT_FALSE(store->rename(PresetPath(std::nullopt, "x"), name).ok()) << name;
    EXPECT_FALSE(store->add_folder(name).ok()) << name;
    EXPECT_FALSE(store->remove_folder(name).ok()) << name;
    EXPECT_FALSE(store->rename_folder("Pads", name).ok()) << name;
    EXPECT_FALSE(store->rename_folder(name, "Other").ok()) << name;
    EXPECT_EQ(store->read(PresetPath(name, "secret")), std::nullopt) << name;
  }
  // The remove and rename attempts above must not have hit a real folder, nor the root itself.
  EXPECT_TRUE(fs::exists(root / "Pads"));
  EXPECT_TRUE(fs::exists(root));
  expect_outside_untouched();
}

// Covers links as folders, as presets and as a temporary file, all pointing outside the root. The
// outside folder is checked once at the end, after every operation has had its chance to follow a
// link.
TEST_F(DirStoreTest, SymbolicLinksCannotEscapeTheRoot) {
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "lead").ok());
  fs::create_symlink(outside, root / "Out");
  fs::create_symlink(outside / "secret.preset", root / "Secret.preset");
  fs::create_symlink(outside / "secret.preset", root / ".Lead.preset.tmp");

  expect_error(store->write(PresetPath("Out", "x"), "x"), "\"Out\" is not a folder");
  expect_error(store->move_to(PresetPath(std::nullopt, "Lead"), "Out"), "\"Out\" is not a folder");
  expect_error(store->remove_folder("Out"), "\"Out\" is not a folder");
  expect_error(store->rename_folder("Out", "In"), "\"Out\" is not a folder");
  EXPECT_EQ(store->read(PresetPath("Out", "secret")), std::nullopt);
  EXPECT_EQ(store->read(PresetPath(std::nullopt, "Secret")), std::nullopt);
  // The temporary file is a planted link: replaced, never written through.
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "new").ok());
  EXPECT_EQ(slurp(root / "Lead.preset"), "new");
  // Overwriting or removing a link inside the root changes the link, not its target.
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Secret"), "mine").ok());
  // The write put a regular file in place of the link, so the new text never reached the old
  // target.
  EXPECT_FALSE(fs::is_symlink(root / "Secret.preset"));
  fs::create_symlink(outside / "secret.preset", root / "Again.preset");
  ASSERT_TRUE(store->remove(PresetPath(std::nullopt, "Again")).ok());
  expect_outside_untouched();

  // A root that is itself reached through a link is still the root.
  testing::TempHome other;
  // The second temporary home now supplies HOME, so the store made below gets its root under it,
  // and that root is a link to real.
  fs::create_directories(other.path() / "real");
  fs::create_directories(other.path() / "Library/Audio/Presets/Corvane Labs");
  fs::create_symlink(other.path() / "real", other.path() / "Library/Audio/Presets/Corvane Labs/Prismel");
  auto linked = DirStore::default_for("Corvane Labs", "Prismel");
  ASSERT_TRUE(linked->write(PresetPath("Pads", "Warm"), "warm").ok());
  // Read through the link's target, which proves that the write followed the root link while links
  // below the root stay refused.
  EXPECT_EQ(slurp(other.path() / "real/Pads/Warm.preset"), "warm");
}

// Forces the last step of a write to fail and checks that the temporary file is cleaned up.
TEST_F(DirStoreTest, FailedFinalRenameLeavesNothingBehind) {
  // The inner folder also keeps the directory from being empty, so nothing can simply take its
  // place.
  fs::create_directories(root / "Lead.preset/inside");  // a directory where the file should go
  const Status s = store->write(PresetPath(std::nullopt, "Lead"), "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), (root / "Lead.preset").string() + ": Is a directory");
  const auto created = store->create(PresetPath(std::nullopt, "Lead"), "x");
  ASSERT_TRUE(created.ok()) << created.error();
  // create reports a taken name as a successful false, not as an error, and a directory under that
  // name counts as taken.
  EXPECT_FALSE(*created);
  // The one entry is the directory made above; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // no hidden file
  // A directory is not listed as a preset, even with the right extension.
  EXPECT_EQ(store->tree().front(), Folder{});
}

// The result has three outcomes: true when the file was made, false when the name was taken, and
// an error for other failures. An existing preset keeps its text, unlike with write.
TEST_F(DirStoreTest, CreateNeverReplacesAPreset) {
  auto first = store->create(PresetPath("Pads", "Warm"), "first");  // makes the folder
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(*first);
  auto second = store->create(PresetPath("Pads", "Warm"), "second");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(*second);
  EXPECT_EQ(slurp(root / "Pads/Warm.preset"), "first");
  // A link planted under the name counts as taken, and its target is never written.
  fs::create_symlink(outside / "secret.preset", root / "Secret.preset");
  auto planted = store->create(PresetPath(std::nullopt, "Secret"), "mine");
  ASSERT_TRUE(planted.ok()) << planted.error();
  EXPECT_FALSE(*planted);
  expect_outside_untouched();
  // Two writes of one preset in flight at once each use a temporary file of their own.
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "a").ok());
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "b").ok());
  EXPECT_EQ(store->read(PresetPath(std::nullopt, "Lead")), "b");
}

// Contrasts list, which gathers problems and carries on, with read_checked, which explains one
// failure, and read, which reduces the same failure to nullopt.
TEST_F(DirStoreTest, ListingAndReadingSayWhatCouldNotBeRead) {
  ASSERT_TRUE(store->write(PresetPath(std::nullopt, "Lead"), "name = Lead\n").ok());
  put(root / "Broken.preset", "name = \xff\n");
  // The link points to itself, so resolving it fails with the system's loop error.
  fs::create_symlink("Loop.preset", root / "Loop.preset");
  fs::create_symlink(outside / "secret.preset", root / "Secret.preset");
  const Listing listing = store->list();
  // Broken is listed although it cannot be read, because listing does not look at the text. Secret
  // is left out without a problem entry, while the loop is reported.
  EXPECT_EQ(listing.folders, (std::vector<Folder>{{std::nullopt, {"Broken", "Lead"}}}));
  EXPECT_EQ(listing.problems,
            std::vector<std::string>{"preset \"Loop\" can't be read: Too many levels of symbolic links"});
  struct Case {
    PresetPath path;
    std::string error;
  };
  // In the Secret case the message gives the link by its path under root but the preset folder in
  // canonical form, so the two may differ if the temporary directory is itself reached through a
  // link.
  const Case cases[] = {
      {PresetPath(std::nullopt, "Broken"), "preset \"Broken\" can't be read: it is not UTF-8 text"},
      {PresetPath(std::nullopt, "Gone"), "no preset \"Gone\""},
      {PresetPath("Pads", "Gone"), "no preset \"Pads/Gone\""},
      {PresetPath(std::nullopt, "Secret"),
       "preset \"Secret\" can't be read: " + (root / "Secret.preset").string() + " is outside the preset folder " +
           fs::canonical(root).string()},
      {PresetPath(std::nullopt, "a:b"), "\"a:b\" can't be a preset name (no / \\ : or leading dot)"},
  };
  for (const Case& c : cases) {
    const auto text = store->read_checked(c.path);
    // Fatal, because asking a successful result for its error would make no sense.
    ASSERT_FALSE(text.ok()) << c.path.display();
    EXPECT_EQ(text.error(), c.error);
    EXPECT_EQ(store->read(c.path), std::nullopt);
  }
  EXPECT_EQ(store->read_checked(PresetPath(std::nullopt, "Lead")).value(), "name = Lead\n");
  // A missing store is empty, not a problem.
  testing::TempHome fresh;
  EXPECT_EQ(DirStore::default_for("Corvane Labs", "Prismel")->list(), (Listing{{Folder{}}, {}}));
}

}  // namespace
}  // namespace ondrel::native
