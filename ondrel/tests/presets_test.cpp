/*
 * Checks the rules for preset and folder names, the order in which names are sorted, the choice of
 * importable files, and what a store adds on top of its basic operations. The name rules are run
 * from tables in which each input has either its cleaned form or the exact error text. The store
 * tests use the in-memory store, and a small one of their own that calls back into its handle, to
 * show that shared handles reach one store and refuse nested calls.
 */
#include "ondrel/presets.hpp"

#include <gtest/gtest.h>

#include "memory_store.hpp"

namespace ondrel {
namespace {

struct NameCase {
  const char* input;
  const char* result;  // the valid name, or the error text
  bool ok;
};

// Takes the rule as a function pointer, so one loop serves presets and folders. A wrong ok() ends
// the loop at that case, because reading the value or the error of the other kind would make no
// sense.
void check_names(Result<std::string> (*rule)(std::string_view), std::initializer_list<NameCase> cases) {
  for (const NameCase& c : cases) {
    const auto result = rule(c.input);
    ASSERT_EQ(result.ok(), c.ok) << c.input;
    EXPECT_EQ(result.ok() ? *result : result.error(), c.result) << c.input;
  }
}

TEST(PresetNames, ValidName) {
  // Names are trimmed before they are judged, so the error for ` a:b` quotes `a:b`. Control
  // characters are refused, DEL and U+0085 included, and so are bytes that aren't UTF-8. The `z`
  // after each hex escape matters: the escape takes in every hex digit that follows, so an `a`
  // there would become part of it.
  check_names(valid_name,
              {
                  {"  ", "a preset needs a name", false},
                  {"  Lead  ", "Lead", true},
                  {"Lead #2 (wide)", "Lead #2 (wide)", true},
                  {"Gl\u00fchwein \u266b", "Gl\u00fchwein \u266b", true},
                  {"a/b", "\"a/b\" can't be a preset name (no / \\ : or leading dot)", false},
                  {"a\\b", "\"a\\b\" can't be a preset name (no / \\ : or leading dot)", false},
                  {" a:b", "\"a:b\" can't be a preset name (no / \\ : or leading dot)", false},
                  {".hidden", "\".hidden\" can't be a preset name (no / \\ : or leading dot)", false},
                  {"..", "\"..\" can't be a preset name (no / \\ : or leading dot)", false},
                  {"a\x01z", "\"a\x01z\" can't be a preset name (no / \\ : or leading dot)", false},
                  {"a\x7fz", "\"a\x7fz\" can't be a preset name (no / \\ : or leading dot)", false},
                  {"a\u0085z", "\"a\u0085z\" can't be a preset name (no / \\ : or leading dot)", false},
                  {"a\xffz", "\"a\xffz\" can't be a preset name (no / \\ : or leading dot)", false},
              });
}

TEST(PresetNames, ValidFolderName) {
  // The root's name is reserved whatever its case, but only as a whole: with ` 2` added it is an
  // ordinary name.
  check_names(valid_folder_name,
              {
                  {"", "a folder needs a name", false},
                  {" Pads ", "Pads", true},
                  {"UNCATEGORISED", "\"UNCATEGORISED\" is the root's name; choose another", false},
                  {"Uncategorised 2", "Uncategorised 2", true},
                  {"my/preset", "\"my/preset\" can't be a folder name (no / \\ : or leading dot)", false},
              });
}

TEST(PresetNames, ValidPathChecksFolderFirstAndTrims) {
  const auto good = valid_path(PresetPath(" Pads ", " Warm "));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, PresetPath("Pads", "Warm"));
  EXPECT_EQ(good->display(), "Pads/Warm");
  EXPECT_EQ(PresetPath(std::nullopt, "Warm").display(), "Warm");
  // Both parts are invalid here, and the error names the folder, which shows the order of the
  // checks.
  const auto bad = valid_path(PresetPath("..", ""));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "\"..\" can't be a folder name (no / \\ : or leading dot)");
}

TEST(PresetNames, LowerCaseIsFullUnicode) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Lowering can change the length: U+0130 takes two bytes and its result three, so the text can't
  // be lowered in place byte by byte.
  const Case cases[] = {
      {"Pad ABC", "pad abc"},
      {"\u00c4RGER \u0401\u0416", "\u00e4rger \u0451\u0436"},    // Latin-1 and Cyrillic
      {"\u0130", "i\u0307"},                                     // one code point to two
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u03a3\u039f", "\u03c3\u03bf"},                          // sigma not at a word's end
      {"\U00010400", "\U00010428"},                              // outside the BMP
      {"bad\xff\xc3", "bad\xff\xc3"},                            // broken bytes kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lower_case(c.in), c.out) << c.in;
  }
}

TEST(PresetNames, SortNames) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // Names are compared by their lower-case form first and by their original bytes on a tie, so
  // `Pad` comes before `pad`. There are no language rules: the accented e starts with byte 0xC3
  // and therefore follows the z of `zoo`.
  const Case cases[] = {
      {{"b", "A", "a"}, {"A", "a", "b"}},
      {{"Beta", "alpha"}, {"alpha", "Beta"}},
      {{"pad", "Pad"}, {"Pad", "pad"}},
      {{"Lead 2", "Lead", "lead"}, {"Lead", "lead", "Lead 2"}},
      {{"\u00c9t\u00e9", "Zoo", "\u00e9clair"}, {"Zoo", "\u00e9clair", "\u00c9t\u00e9"}},  // bytes after lowering
  };
  // Taken by value because sort_names sorts its argument in place and the table is const.
  for (Case c : cases) {
    sort_names(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(PresetNames, ImportFiles) {
  // Case doesn't matter and nothing needs to stand before the dot, but the dot itself is required
  // and only the last extension counts.
  for (const char* yes : {"Lead.PRESET", "Pack.presetbank", "x.PresetBank", ".preset"}) {
    EXPECT_TRUE(is_import_file(yes)) << yes;
  }
  for (const char* no : {"preset", "Lead.presets", "Lead.preset.txt", "notes.txt", ""}) {
    EXPECT_FALSE(is_import_file(no)) << no;
  }
}

TEST(PresetStore, CreateFolderTakesFirstFreeName) {
  struct Case {
    std::vector<std::string> existing;
    const char* created;
  };
  // Numbering starts at 2 and ignores case, so `new folder 2` blocks 2 and the result is 3. In the
  // last case 2 is free although 3 is taken, and the gap is used.
  const Case cases[] = {
      {{}, "New Folder"},
      {{"New Folder", "new folder 2"}, "New Folder 3"},
      {{"new folder 3", "NEW FOLDER"}, "New Folder 2"},
  };
  for (const Case& c : cases) {
    testing::MemoryStore store;
    for (const std::string& name : c.existing) {
      ASSERT_TRUE(store.add_folder(name).ok());
    }
    const auto created = store.create_folder();
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(*created, c.created);
    EXPECT_TRUE(store.folders.contains(c.created));
  }
}

TEST(PresetStore, SharedStoreForwardsAndRefusesReentry) {
  auto memory = std::make_unique<testing::MemoryStore>();
  testing::MemoryStore* inner = memory.get();
  SharedStore shared(std::move(memory));
  // Copying the handle doesn't copy the store, so what is written through one can be read through
  // the other.
  SharedStore copy = shared;
  ASSERT_TRUE(copy.write(PresetPath("Pads", "Warm"), "name = Warm\n").ok());
  EXPECT_EQ(shared.read(PresetPath("Pads", "Warm")), "name = Warm\n");
  EXPECT_TRUE(shared.exists(PresetPath("Pads", "Warm")));
  // The root counts as a folder beside Pads, even with no presets in it.
  EXPECT_EQ(shared.tree().size(), 2u);
  EXPECT_TRUE(inner->folders["Pads"].contains("Warm"));

  // A store that calls back into its own handle while borrowed is refused, not re-entered.
  struct Reentrant final : PresetStore {
    // Set after construction, since the handle can only be made from a finished store.
    SharedStore* self = nullptr;
    std::vector<Folder> tree() override { return {}; }
    std::optional<std::string> read(const PresetPath&) override { return std::nullopt; }
    Status write(const PresetPath& p, std::string_view t) override { return self->write(p, t); }
    Status remove(const PresetPath&) override { return success(); }
    Status add_folder(std::string_view) override { return success(); }
    Status rename_folder(std::string_view, std::string_view) override { return success(); }
    Status remove_folder(std::string_view) override { return success(); }
    Status rename(const PresetPath&, std::string_view) override { return success(); }
    Status move_to(const PresetPath&, const std::optional<std::string>&) override { return success(); }
  };
  auto reentrant = std::make_unique<Reentrant>();
  Reentrant* raw = reentrant.get();
  SharedStore looped(std::move(reentrant));
  raw->self = &looped;
  // The outer write borrows the store, whose own write calls the same handle again. That inner
  // call finds the store borrowed and returns the error, which the outer one passes on, instead of
  // recursing without end.
  const Status s = looped.write(PresetPath(std::nullopt, "x"), "");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "preset store is busy");
}

}  // namespace
}  // namespace ondrel
