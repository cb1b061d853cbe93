// Names typed or pasted into the save-as dialog, saved through the editor view into the real
// directory store under a temporary HOME: whatever the name, nothing lands outside the store.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include "escape_names.hpp"
#include "ondrel/clipboard.hpp"
#include "ondrel/confirm.hpp"
#include "ondrel/core/assets.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/native/dir_store.hpp"
#include "ondrel/save_as.hpp"
#include "ondrel/standard_panels.hpp"
#include "ondrel/view.hpp"
#include "temp_home.hpp"

namespace ondrel::native {
namespace {
namespace fs = std::filesystem;

constexpr std::array<ParamSpec, 1> PARAMS{ParamSpec::continuous("Gain", 0, 100, 50).id(1)};
constexpr std::array<Control, 1> CONTROLS{
    {{{10, 170, 40, 16}, "save as", nullptr, ControlKind::of(ControlKind::Tag::Action), 0, {}}}};
constexpr Size FACEPLATE{400, 200};
constexpr Layer LAYER{LayerSource::Embedded, {}, FACEPLATE};
constexpr Layout LAYOUT{CONTROLS, {}, FACEPLATE};

class QuietLink final : public EngineLink {
 public:
  void send(const Message&) override {}
  void poll_host(FunctionRef<void(std::size_t, float)>) override {}
  void load(std::span<const float>) override {}
  TelemetryReader& telemetry() override { return ends.reader; }
  TelemetryEnds ends = telemetry_with_frame(4);
};

class TestClipboard final : public Clipboard {
 public:
  std::optional<std::string> text() override { return contents; }
  std::optional<std::string> contents;
};

std::vector<std::unique_ptr<Binding>> bindings() {
  std::vector<std::unique_ptr<Binding>> b;
  b.push_back(std::make_unique<FnBinding>(
      std::vector<std::uint32_t>{},
      [](const ControlEvent& e, Edit& edit) {
        if (std::holds_alternative<event::Click>(e)) {
          edit.model().push_request(request::SaveAs{});
        }
      },
      [](const Model&) { return ControlState{}; }));
  return b;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SaveAsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside);
    std::ofstream(outside / "secret.preset", std::ios::binary) << "name = secret\n";
    state.presets().set_presets(DirStore::default_for("Corvane Labs", "Prismel"), {});
    state.set_clipboard(clipboard);
    view.emplace(state, std::make_unique<EmbeddedRaster>(LAYER, Colour{0, 0, 0, 1}));
    view->panel_builders() = standard_panel_builders();
  }

  void handle(RawKind kind) { view->handle(state, RawEvent{std::move(kind), t += 10}); }
  void key(Key k, Modifiers m = {}) {
    handle(raw::Key{k, m, true});
    handle(raw::Key{k, m, false});
  }
  SaveAs* open_dialog() {
    t += 1000;
    handle(raw::Press{{}, {30, 178}, MouseButton::left()});
    handle(raw::Release{{}, {30, 178}, MouseButton::left()});
    const SharedPanel top = view->top_panel();
    return top.is_set() ? dynamic_cast<SaveAs*>(borrow_panel(top)->get()) : nullptr;
  }

  template <typename P>
  bool top_is() const {
    const SharedPanel top = view->top_panel();
    return top.is_set() && dynamic_cast<P*>(borrow_panel(top)->get()) != nullptr;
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
  EditorState state{LAYOUT, PARAMS, bindings(), std::make_unique<QuietLink>()};
  std::shared_ptr<TestClipboard> clipboard = std::make_shared<TestClipboard>();
  std::optional<EditorView> view;
  double t = 0;
};

TEST_F(SaveAsStoreTest, NoTypedOrPastedNameReachesOutsideTheStore) {
  constexpr Modifiers CONTROL{false, false, true, false};
  for (const bool pasted : {false, true}) {
    for (const char* name : ondrel::testing::ESCAPE_NAMES) {
      SCOPED_TRACE(std::string(pasted ? "pasted " : "typed ") + name);
      SaveAs* dialog = open_dialog();
      ASSERT_NE(dialog, nullptr);
      if (pasted) {
        clipboard->contents = name;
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
      if (view->panel_count() == 0) {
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
  ASSERT_EQ(view->panel_count(), 1u);
  EXPECT_EQ(dialog->message(), "\"Out\" is not a folder");
  expect_nothing_outside();
}

}  // namespace
}  // namespace ondrel::native
