/*
 * Checks the path between a preset store and its single-text library form: parse_library turns
 * text into folders and presets, import_library writes those into a store, and export_library
 * builds the text from a store. The tests use an in-memory store that can be told to fail writes
 * or to lose a listed preset. Import and export carry on past a bad item and keep a message for
 * it, so whole message lists, texts and summaries are compared.
 */
#include "ondrel/library.hpp"

#include <gtest/gtest.h>

#include "memory_store.hpp"

namespace ondrel {
namespace {

const AppVersion APP{"Prismel", "0.3.0"};

// The name line in the text is independent of the path a preset is stored under, so a renamed
// preset can be compared with its unchanged text. The version is a parameter so that a case can
// fail the import's version check.
std::string preset_text(const std::string& name, const std::string& version = "0.3.0") {
  return "# ondrel preset\nformat = 1\nproduct = Prismel\nversion = " + version + "\nname = " + name +
         "\np1 = 25  # A Amount\n";
}

TEST(Library, ReadsHeaderKeysSectionsAndDeclaredFolders) {
  // Mixes CRLF and LF, puts blank lines before the header, signs the format number and ends
  // without a newline; the parser must accept all of it.
  const std::string text =
      "\r\n  \n# ondrel preset library\r\n"
      "library = +1\n"
      "# a comment outside any section\n"
      "product = Prismel # trailing comment\n"
      "version = 0.3.0\n"
      "\n"
      "[Lead]\n"
      "name = Lead\n"
      "# kept: inside a section\n"
      "\n"
      "\n"
      "[Pads/Warm]  \r\n"
      "name = Warm\r\n"
      "[Drafts/]\n"
      "[]\n"
      "[a/b/c]\n"
      "name = c";
  const auto library = parse_library(text);
  ASSERT_TRUE(library.ok()) << library.error();
  EXPECT_EQ(library->product, "Prismel");
  EXPECT_EQ(library->version, "0.3.0");
  // Only a section with a trailing slash declares a folder. Pads and a are known from their
  // presets' paths alone, and the empty section adds nothing.
  EXPECT_EQ(library->folders, std::vector<std::string>{"Drafts"});
  // Bodies come back with LF endings, no trailing blank lines and one final newline. A section
  // name splits at its first slash, so a/b/c is preset b/c in folder a, even though the import
  // would refuse a name with a slash.
  const std::vector<LibraryPreset> presets = {
      {PresetPath(std::nullopt, "Lead"), "name = Lead\n# kept: inside a section\n"},
      {PresetPath("Pads", "Warm"), "name = Warm\n"},
      {PresetPath("a", "b/c"), "name = c\n"},
  };
  EXPECT_EQ(library->presets, presets);
}

TEST(Library, ReadingErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"name = x\n# ondrel preset library\n",
       "not a preset library (its first line isn't \"# ondrel preset library\")"},
      {"", "not a preset library (its first line isn't \"# ondrel preset library\")"},
      {"# ondrel preset library\nlibrary = 2\n",
       "line 2: preset library version \"2\" is not supported (this build reads version 1)"},
      {"# ondrel preset library\n\nauthor = me # hi\n",
       "line 3: expected `library = 1` or a `[folder/name]` section, found \"author = me\""},
      {"# ondrel preset library\nstray words\n",
       "line 2: expected `library = 1` or a `[folder/name]` section, found \"stray words\""},
  };
  for (const Case& c : cases) {
    const auto library = parse_library(c.text);
    ASSERT_FALSE(library.ok()) << c.text;
    EXPECT_EQ(library.error(), c.error);
  }
}

TEST(Library, ImportMatchesFoldersRenamesCollisionsAndSkipsBadItems) {
  testing::MemoryStore store;
  // The store's map compares exact names, so matching pads with Pads and lead with Lead has to
  // happen above it.
  ASSERT_TRUE(store.add_folder("pads").ok());
  ASSERT_TRUE(store.write(PresetPath(std::nullopt, "lead"), "old").ok());

  Library library;
  library.folders = {"Drafts", "uncategorised"};
  // Lead, LEAD, Warm and Soft get in. The others each fail a different check: no name line, a 0.2
  // version under a 0.3 app, a bad preset name and a bad folder name.
  library.presets = {
      {PresetPath(std::nullopt, "Lead"), preset_text("Lead")},
      {PresetPath(std::nullopt, "LEAD"), preset_text("LEAD")},
      {PresetPath("Pads", "Warm"), preset_text("Warm")},
      {PresetPath("Keys", "Soft"), preset_text("Soft")},
      {PresetPath(std::nullopt, "No Name"), "p1 = 3\n"},
      {PresetPath(std::nullopt, "Old"), preset_text("Old", "0.2.0")},
      {PresetPath(std::nullopt, "../escape"), preset_text("x")},
      {PresetPath("..", "Up"), preset_text("Up")},
  };
  const LibraryImport result = import_library(store, library, APP);
  EXPECT_EQ(result.imported, 4u);
  EXPECT_EQ(result.renamed, 2u);
  // Folders are handled before presets, so the folder message leads the list, and the summary
  // quotes just that first one beside the total of 5.
  const std::vector<std::string> skipped = {
      "folder \u201cuncategorised\u201d: \"uncategorised\" is the root's name; choose another",
      "\u201cNo Name\u201d: no `name = ...` line",
      "\u201cOld\u201d: it was made by Prismel 0.2.0; this is 0.3.0, which reads 0.3.x",
      "\u201c../escape\u201d: \"../escape\" can't be a preset name (no / \\ : or leading dot)",
      "\u201cUp\u201d: \"..\" can't be a folder name (no / \\ : or leading dot)",
  };
  EXPECT_EQ(result.skipped, skipped);
  EXPECT_EQ(result.summary(),
            "Imported 4 presets (2 renamed, 5 skipped: folder \u201cuncategorised\u201d: \"uncategorised\" is the "
            "root's name; choose another)");

  // Lead meets lead and becomes Lead 2. LEAD then meets lead, and LEAD 2 would meet Lead 2, so it
  // ends as LEAD 3.
  EXPECT_EQ(store.folders[""]["Lead 2"], preset_text("Lead"));  // the text keeps its own name line
  EXPECT_EQ(store.folders[""]["LEAD 3"], preset_text("LEAD"));
  EXPECT_EQ(store.folders[""]["lead"], "old");
  EXPECT_TRUE(store.folders["pads"].contains("Warm"));  // the existing folder, in its own case
  // Uses contains because indexing the map would create the folder being tested for.
  EXPECT_FALSE(store.folders.contains("Pads"));
  EXPECT_TRUE(store.folders["Keys"].contains("Soft"));
  EXPECT_TRUE(store.folders.contains("Drafts"));
}

TEST(Library, WriteFailuresAreSkippedAndCounted) {
  testing::MemoryStore store;
  store.fail_writes = true;
  Library library;
  library.presets = {{PresetPath(std::nullopt, "Lead"), preset_text("Lead")}};
  const LibraryImport result = import_library(store, library, std::nullopt);
  EXPECT_EQ(result.summary(), "Imported 0 presets (1 skipped: \u201cLead\u201d: disk full)");
}

TEST(Library, Summary) {
  struct Case {
    LibraryImport result;
    const char* text;
  };
  const Case cases[] = {
      {{1, 0, {}}, "Imported 1 preset"},
      {{0, 0, {}}, "Imported 0 presets"},
      {{12, 2, {}}, "Imported 12 presets (2 renamed)"},
      {{0, 0, {"a", "b", "c"}}, "Imported 0 presets (3 skipped: a)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.summary(), c.text);
  }
}

TEST(Library, ExportThenImportRebuildsTheStore) {
  testing::MemoryStore source;
  // The extra blank lines and spaces must not reach the exported text, where a preset ends with a
  // single newline.
  ASSERT_TRUE(source.write(PresetPath(std::nullopt, "Lead"), preset_text("Lead") + "\n\n  ").ok());
  ASSERT_TRUE(source.write(PresetPath("Pads", "Warm"), preset_text("Warm")).ok());
  ASSERT_TRUE(source.add_folder("Drafts").ok());

  const LibraryExport exported = export_library(source, APP);
  EXPECT_EQ(exported.count, 2u);
  // The root comes first, then the folders in sorted order. Drafts needs a line of its own because
  // no preset path mentions it.
  EXPECT_EQ(exported.text,
            "# ondrel preset library\nlibrary = 1\nproduct = Prismel\nversion = 0.3.0\n"
            "\n[Lead]\n" +
                preset_text("Lead") +
                "\n[Drafts/]\n"
                "\n[Pads/Warm]\n" +
                preset_text("Warm"));

  const auto library = parse_library(exported.text);
  ASSERT_TRUE(library.ok()) << library.error();
  testing::MemoryStore target;
  const LibraryImport result = import_library(target, *library, APP);
  EXPECT_EQ(result.summary(), "Imported 2 presets");
  EXPECT_EQ(target.tree(), source.tree());
  // Tree equality covers names only, so the texts are checked apart, against the trimmed form
  // because the source's Lead still has its trailing blanks.
  EXPECT_EQ(target.folders["Pads"]["Warm"], preset_text("Warm"));
  EXPECT_EQ(target.folders[""]["Lead"], preset_text("Lead"));

  testing::MemoryStore empty;
  EXPECT_EQ(export_library(empty, std::nullopt).text, "# ondrel preset library\nlibrary = 1\n");
}

// Another program writes a preset of the same name after the import listed the store: the
// import moves on to the next free name instead of overwriting it.
TEST(Library, ImportMovesOnWhenANameIsTakenMeanwhile) {
  // MemoryStore is final, so this wraps one and forwards to it; add_folder and create first make
  // the other program's change.
  class RacedStore final : public PresetStore {
   public:
    testing::MemoryStore inner;
    std::vector<Folder> tree() override { return inner.tree(); }
    std::optional<std::string> read(const PresetPath& path) override { return inner.read(path); }
    Status write(const PresetPath& path, std::string_view text) override { return inner.write(path, text); }
    Status remove(const PresetPath& path) override { return inner.remove(path); }
    Status add_folder(std::string_view name) override {
      // The other program makes the folder just before the import does.
      EXPECT_TRUE(inner.add_folder(name).ok());
      // This second add fails because the folder exists, which the import must not take as a
      // reason to skip Warm.
      return inner.add_folder(name);
    }
    Status rename_folder(std::string_view a, std::string_view b) override { return inner.rename_folder(a, b); }
    Status remove_folder(std::string_view name) override { return inner.remove_folder(name); }
    Status rename(const PresetPath& path, std::string_view name) override { return inner.rename(path, name); }
    Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override {
      return inner.move_to(path, folder);
    }
    Result<bool> create(const PresetPath& path, std::string_view text) override {
      // Only the first name is raced. The base create then finds Lead occupied, and the next try,
      // Lead 2, goes through undisturbed.
      if (path.name == "Lead") {
        EXPECT_TRUE(inner.write(path, "theirs").ok());  // written by the other program just now
      }
      return PresetStore::create(path, text);
    }
  } store;
  Library library;
  library.presets = {{PresetPath(std::nullopt, "Lead"), preset_text("Lead")},
                     {PresetPath("Pads", "Warm"), preset_text("Warm")}};
  const LibraryImport result = import_library(store, library, APP);
  EXPECT_EQ(result.summary(), "Imported 2 presets (1 renamed)");
  EXPECT_EQ(store.inner.folders[""]["Lead"], "theirs");
  EXPECT_EQ(store.inner.folders[""]["Lead 2"], preset_text("Lead"));
  EXPECT_EQ(store.inner.folders["Pads"]["Warm"], preset_text("Warm"));
}

TEST(Library, ExportNamesWhatItLeftOut) {
  testing::MemoryStore source;
  ASSERT_TRUE(source.write(PresetPath(std::nullopt, "Lead"), preset_text("Lead")).ok());
  ASSERT_TRUE(source.write(PresetPath("Pads", "Warm"), preset_text("Warm")).ok());
  source.unreadable = {"Pads/Warm"};
  const LibraryExport exported = export_library(source, std::nullopt);
  EXPECT_EQ(exported.count, 1u);
  EXPECT_EQ(exported.skipped, std::vector<std::string>{"no preset \"Pads/Warm\""});
  // With its only preset left out, Pads is written as an empty folder, so the folder itself
  // survives the export.
  EXPECT_EQ(exported.text,
            "# ondrel preset library\nlibrary = 1\n\n[Lead]\n" + preset_text("Lead") + "\n[Pads/]\n");
}

}  // namespace
}  // namespace ondrel
