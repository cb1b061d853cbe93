// Names typed or pasted into the save-as dialog, saved through the editor view into the real
// directory store under a temporary HOME: whatever the name, nothing lands outside the store.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "escape_names.hpp"
#include "ondrel/confirm.hpp"
#include "ondrel/native/dir_store.hpp"
#include "ondrel/save_as.hpp"
#include "ondrel/testing/files.hpp"
#include "ondrel/testing/temp_home.hpp"
#include "panel_rig.hpp"

namespace ondrel::native {
namespace {
namespace fs = std::filesystem;
using ondrel::testing::PanelRig;
using ondrel::testing::slurp;

class SaveAsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside);
    std::ofstream(outside / "secret.preset", std::ios::binary) << "name = secret\n";
  }

  void key(Key k, Modifiers m = {}) { rig.key(k, m); }
  SaveAs* open_dialog() {
    rig.click(ondrel::testing::SAVE_AS);
    return rig.top<SaveAs>();
  }

  template <typename P>
  bool top_is() {
    return rig.top<P>() != nullptr;
  }

  // Every file under HOME is in the store or is the one planted outside it, unchanged.
  void expect_nothing_outside() {
    std::set<fs::path> strays;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      const fs::path p = entry.path();
      const auto [end, _] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
      if (end != root.end() && entry.is_regular_file()) {
        strays.insert(p);
      }
    }
    EXPECT_EQ(strays, std::set<fs::path>{outside / "secret.preset"});
    EXPECT_EQ(slurp(outside / "secret.preset"), "name = secret\n");
  }

  ondrel::testing::TempHome home;
  fs::path root = home.path() / "Library/Audio/Presets/Corvane Labs/Prismel";
  fs::path outside = home.path() / "elsewhere";
  // After `home`: the store finds its folder under the temporary HOME.
  PanelRig rig{DirStore::default_for("Corvane Labs", "Prismel")};
  EditorState& state = rig.state;
};

TEST_F(SaveAsStoreTest, NoTypedOrPastedNameReachesOutsideTheStore) {
  constexpr Modifiers CONTROL{false, false, true, false};
  for (const bool pasted : {false, true}) {
    for (const char* name : ondrel::testing::ESCAPE_NAMES) {
      SCOPED_TRACE(std::string(pasted ? "pasted " : "typed ") + name);
      SaveAs* dialog = open_dialog();
      ASSERT_NE(dialog, nullptr);
      if (pasted) {
        rig.clipboard->contents = name;
        key(Key::character(U'v'), CONTROL);
      } else {
        key(Key::of(Key::Code::Delete));
        for (const char* c = name; *c != '\0'; ++c) {
          key(Key::character(static_cast<char32_t>(static_cast<unsigned char>(*c))));
        }
      }
      const std::string entered = dialog->name_field().text();
      key(Key::of(Key::Code::Enter));
      if (top_is<Confirm>()) {
        key(Key::of(Key::Code::Enter));  // the name was saved before: replace it
      }
      if (rig.view->panel_count() == 0) {
        // The field made a harmless name of it (control characters dropped or spaced): it is
        // saved inside the store, under the name the session now shows.
        ASSERT_TRUE(state.presets().name.has_value());
        EXPECT_TRUE(fs::exists(root / (*state.presets().name + ".preset"))) << entered;
      } else {
        ASSERT_TRUE(top_is<SaveAs>());
        EXPECT_TRUE(dialog->message().has_value()) << "refused with its reason: " << entered;
        key(Key::of(Key::Code::Escape));
      }
    }
  }
  expect_nothing_outside();
}

TEST_F(SaveAsStoreTest, AVariantFolderThatLinksOutsideIsRefused) {
  ASSERT_TRUE(state.presets().write_user_preset("Lead", std::nullopt).ok());
  fs::create_symlink(outside, root / "Out");
  state.presets().place.reset();
  state.presets().variant = "Out";
  SaveAs* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->chosen_folder(), "Out");
  key(Key::of(Key::Code::Enter));
  ASSERT_EQ(rig.view->panel_count(), 1u);
  EXPECT_EQ(dialog->message(), "\"Out\" is not a folder");
  expect_nothing_outside();
}

}  // namespace
}  // namespace ondrel::native
