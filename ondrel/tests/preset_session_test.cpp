/*
 * Exercises an editor's preset session from loading and saving to stepping, importing, randomising
 * and dropping files, mostly without a window or a disk. A Rig joins an editor state to a link
 * that records engine messages and, if wanted, to an in-memory store; tests act on the session and
 * then check values, preset details, messages and stored text. Presets are mostly written as text
 * by text_of, so the parser is part of nearly every path. Edits reach the session's modified flag
 * only once the state has been flushed to the engine, which the edit helper does itself.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "memory_store.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/library.hpp"

namespace ondrel {
namespace {
namespace fs = std::filesystem;

using Tag = ControlKind::Tag;

// Positions in PARAMS and in every list of values below, so {40, 2, 0, 50} reads as Mix, Grid, Dry
// Cut, Width.
enum : std::uint32_t { MIX, GRID, DRY, WIDTH, PARAM_COUNT };
constexpr std::array<std::string_view, 3> GRID_NAMES = {"LIN", "IRR", "TET"};
// The ids are what preset text uses: `p10` is Mix and `p7` is Width. They deliberately match
// neither the positions nor their order, so mixing up id and index makes the tests fail.
constexpr std::array<ParamSpec, PARAM_COUNT> PARAMS{
    ParamSpec::continuous("Mix", 0, 100, 100).id(10).unit("%"),
    ParamSpec::stepped("Grid", GRID_NAMES, 1).id(14),
    ParamSpec::toggle("Dry Cut", false).id(16),
    ParamSpec::continuous("Width", 10, 200, 50).id(7).unit("cents").taper(Skew{44.72136f}),
};
constexpr std::array<Control, 1> CONTROLS{{{{0, 0, 40, 40}, "mix", nullptr, ControlKind::of(Tag::Knob), 0, {}}}};
constexpr Layout LAYOUT{CONTROLS, {}, {100, 100}};

// Keeps the messages in the order they were sent, which lets a test check what the engine hears
// first.
class FakeLink final : public EngineLink {
 public:
  void send(const Message& message) override { sent.push_back(message); }
  void poll_host(FunctionRef<void(std::size_t, float)>) override {}
  void load(std::span<const float>) override {}
  TelemetryReader& telemetry() override { return ends.reader; }

  std::vector<Message> sent;
  TelemetryEnds ends = telemetry_with_frame(4);
};

std::vector<std::unique_ptr<Binding>> bindings() {
  std::vector<std::unique_ptr<Binding>> b;
  b.push_back(std::make_unique<ParamKnob>(MIX));
  return b;
}

// The default version equals the one Rig gives the session, so the text passes the import check
// unless a test passes another. `values` must be whole lines such as `p10 = 40`, each ending in a
// newline.
std::string text_of(const std::string& name, std::string_view values, std::string_view version = "0.3.0") {
  return "# ondrel preset\nformat = 1\nproduct = Prismel\nversion = " + std::string(version) + "\nname = " + name +
         "\ncomment = about " + name + "\n" + std::string(values);
}

// `link` and `store` only observe: the state owns both objects. `store` is null in a rig built
// without one.
struct Rig {
  FakeLink* link;
  EditorState state;
  testing::MemoryStore* store = nullptr;

  // `link` is declared before `state`, so l.get() is read before the link is moved away. Swapping
  // the two members would leave `link` null.
  explicit Rig(bool with_store = true, std::unique_ptr<FakeLink> l = std::make_unique<FakeLink>())
      : link(l.get()), state(LAYOUT, PARAMS, bindings(), std::move(l)) {
    state.presets().app = AppVersion{"Prismel", "0.3.0"};
    if (with_store) {
      auto memory = std::make_unique<testing::MemoryStore>();
      store = memory.get();
      state.presets().set_presets(std::move(memory), {});
    }
  }

  std::vector<float> values() const { return {state.model().values().begin(), state.model().values().end()}; }

  // A user's edit of Mix, as a knob drag would make it.
  void edit_mix(float value) {
    // Begin, set and end make one gesture, and thus one undo step. The flush afterwards passes the
    // change on, and that is when the session marks the preset as modified.
    Edit edit(state.model(), EditSource::Editor);
    edit.begin(MIX);
    edit.set(MIX, value);
    edit.end(MIX);
    state.flush_engine();
  }

  // Looks only at the status it is given, so one rig can check results from another. The ASSERT
  // leaves just this helper, and the calling test goes on.
  void expect_error(const Status& s, const std::string& text) {
    ASSERT_FALSE(s.ok()) << "expected: " << text;
    EXPECT_EQ(s.error(), text);
  }
};

TEST(PresetSession, LoadIsOneUnmodifiedUndoStepAnnouncedToTheEngine) {
  Rig rig;
  // Set beforehand so that the check below proves the load clears it.
  rig.state.presets().variant = "old";
  // Discards a request that may be pending from the setup, so that the later check sees only the
  // one made by the load.
  rig.state.take_flush_requested();
  const auto preset = Preset::parse(text_of("Lead", "p10 = 40\np14 = 2\np99 = 5\n"));
  ASSERT_TRUE(preset.ok());
  ASSERT_TRUE(rig.state.presets().load_preset(*preset).ok());

  // Mix and Grid come from the text, Dry Cut and Width fall back to their defaults, and the
  // unknown `p99` is ignored without an error.
  EXPECT_EQ(rig.values(), (std::vector<float>{40, 2, 0, 50}));
  EXPECT_EQ(rig.state.presets().name, "Lead");
  EXPECT_EQ(rig.state.presets().comment, "about Lead");
  EXPECT_EQ(rig.state.presets().variant, std::nullopt);
  EXPECT_FALSE(rig.state.presets().modified);
  EXPECT_FALSE(rig.state.presets().hold);
  EXPECT_TRUE(rig.state.take_flush_requested());
  ASSERT_FALSE(rig.link->sent.empty());
  // The announcement has to come before any value, while the position of the Mix message after it
  // is left open.
  EXPECT_EQ(rig.link->sent.front(), Message::preset_load());
  EXPECT_NE(std::find(rig.link->sent.begin(), rig.link->sent.end(), Message::param_value(MIX, 40)),
            rig.link->sent.end());

  rig.edit_mix(70);
  EXPECT_TRUE(rig.state.presets().modified);
  ASSERT_TRUE(rig.state.undo());  // the edit
  ASSERT_TRUE(rig.state.undo());  // the whole load
  // The first undo returns from 70 to the loaded 40. The second takes back all loaded values at
  // once and ends at the defaults.
  EXPECT_EQ(rig.values(), (std::vector<float>{100, 1, 0, 50}));
}

TEST(PresetSession, FollowsItsEditorStateWhenTheStateMoves) {
  // A product hands its editor state over by value: the moved state's session must load into
  // the moved model and announce to the moved link, or a load after opening changes nothing.
  auto link = std::make_unique<FakeLink>();
  // Moving a unique_ptr leaves the link at its address, so this pointer stays good through all the
  // moves below.
  FakeLink* sent = link.get();
  EditorState first(LAYOUT, PARAMS, bindings(), std::move(link));
  EditorState moved(std::move(first));
  // Starts with a link of its own, so that the assignment has to replace an existing session and
  // not just fill an empty one.
  EditorState assigned(LAYOUT, PARAMS, bindings(), std::make_unique<FakeLink>());
  assigned = std::move(moved);
  SharedEditorState shared = SharedEditorState::make(std::move(assigned));
  auto state = shared.try_borrow();

  const auto preset = Preset::parse(text_of("Lead", "p10 = 40\n"));
  ASSERT_TRUE(preset.ok());
  ASSERT_TRUE(state->presets().load_preset(*preset).ok());
  EXPECT_EQ(state->model().value(MIX), 40.0f);
  EXPECT_EQ(sent->sent.front(), Message::preset_load());
  Edit(state->model(), EditSource::Editor).group(std::vector<float>{30, 1, 0, 50});
  state->flush_engine();
  EXPECT_TRUE(state->presets().modified) << "the moved state's forwarding marks the preset modified";
}

TEST(PresetSession, InitAndCurrentText) {
  Rig rig;
  EXPECT_EQ(rig.state.presets().current_preset_text().first, "Init");
  rig.edit_mix(10);
  // A place is set so that the test can show that init_preset removes it along with the name.
  rig.state.presets().place = UserPlace{};
  ASSERT_TRUE(rig.state.presets().init_preset().ok());
  EXPECT_EQ(rig.values(), (std::vector<float>{100, 1, 0, 50}));
  EXPECT_EQ(rig.state.presets().name, std::nullopt);
  EXPECT_EQ(rig.state.presets().place, std::nullopt);
  const auto [name, text] = rig.state.presets().current_preset_text();
  EXPECT_EQ(name, "Init");
  // Lines follow the order of PARAMS, not of the ids, which is why p7 is last. The remark after
  // the value gives the parameter's name and, for stepped and toggle parameters, the label: 1 is
  // IRR, counted from 0. There is no comment line because the comment is empty.
  EXPECT_EQ(text,
            "# ondrel preset\nformat = 1\nproduct = Prismel\nversion = 0.3.0\nname = Init\n"
            "p10 = 100  # Mix\np14 = 1  # Grid: IRR\np16 = 0  # Dry Cut: Off\np7 = 50  # Width\n");
}

TEST(PresetSession, SavingAsAndInPlace) {
  Rig rig;
  rig.state.presets().randomise_preset_seeded(Seed{1});
  // A random preset has no place in the store, so there is nothing to overwrite and the session
  // asks for a name.
  EXPECT_EQ(*rig.state.presets().save_preset_in_place(), SaveOutcome::NeedsName);

  rig.state.presets().comment = "bright";
  // The name is trimmed before use, so the stored key and the session's name are both `Lead`.
  ASSERT_TRUE(rig.state.presets().write_user_preset(" Lead ", "Keys").ok());
  EXPECT_EQ(rig.state.presets().name, "Lead");
  EXPECT_EQ(rig.state.presets().place, PresetPlace(UserPlace{"Keys"}));
  const auto saved = Preset::parse(rig.store->folders["Keys"]["Lead"]);
  ASSERT_TRUE(saved.ok());
  // Random values survive the trip through text exactly; a format with too few digits would fail
  // here.
  EXPECT_EQ(saved->values_for(PARAMS), rig.values());
  EXPECT_EQ(saved->comment, "bright");
  EXPECT_EQ(saved->product, "Prismel");

  rig.edit_mix(12);
  ASSERT_TRUE(rig.state.presets().modified);
  // Saving in place goes back to the folder and name remembered from the last write, here Keys and
  // Lead.
  EXPECT_EQ(*rig.state.presets().save_preset_in_place(), SaveOutcome::Saved);
  EXPECT_FALSE(rig.state.presets().modified);
  EXPECT_EQ(Preset::parse(rig.store->folders["Keys"]["Lead"])->values_for(PARAMS)[MIX], 12);

  // A failed write leaves the session as it was.
  rig.store->fail_writes = true;
  rig.edit_mix(13);
  const auto failed = rig.state.presets().save_preset_in_place();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk full");
  // The flag must stay set after the failure, or the unsaved 13 would pass for stored.
  EXPECT_TRUE(rig.state.presets().modified);
  // Writes still fail at this point, yet the error is about the name: it is checked before the
  // store is touched.
  rig.expect_error(rig.state.presets().write_user_preset("a/b", std::nullopt),
                   "\"a/b\" can't be a preset name (no / \\ : or leading dot)");

  Rig storeless(false);
  rig.expect_error(storeless.state.presets().write_user_preset("Lead", std::nullopt), "no presets");
  EXPECT_EQ(storeless.state.presets().preset_setup(), std::nullopt);
  EXPECT_TRUE(rig.state.presets().preset_setup()->store.same_as(*rig.state.presets().store));
}

TEST(PresetSession, StepWrapsThroughFactoryThenUserPresets) {
  Rig rig;
  static constexpr std::string_view FACTORY_TEXT = "name = Factory One\np10 = 1\n";
  auto memory = std::make_unique<testing::MemoryStore>();
  testing::MemoryStore* store = memory.get();
  // Replaces the store the rig was built with, so from here on the test uses its local `store` and
  // not `rig.store`.
  rig.state.presets().set_presets(std::move(memory), {{"Basics", "Factory One", FACTORY_TEXT}});
  store->folders[""]["Bass"] = text_of("Bass", "p10 = 2\n");
  // An import would refuse version 9.9.9, as this session is 0.3.0.
  store->folders["Pads"]["Warm"] = text_of("Warm", "p10 = 3\n", "9.9.9");

  struct Step {
    bool forward;
    const char* name;
    float mix;
  };
  // The order is factory presets, then the root folder, then named folders. Going forward from
  // Warm wraps to Factory One, and going back from Factory One wraps to Warm.
  const Step steps[] = {{true, "Factory One", 1}, {true, "Bass", 2},  {true, "Warm", 3},
                        {true, "Factory One", 1}, {false, "Warm", 3}, {false, "Bass", 2}};
  for (const Step& s : steps) {
    ASSERT_TRUE(rig.state.presets().step_preset(s.forward).ok()) << s.name;
    EXPECT_EQ(rig.state.presets().name, s.name);
    EXPECT_EQ(rig.values()[MIX], s.mix) << s.name;  // store presets load without a version check
  }
  // The last step in the table ended on Bass, which lies in the root, so its place names no
  // folder.
  EXPECT_EQ(rig.state.presets().place, PresetPlace(UserPlace{}));
  ASSERT_TRUE(rig.state.presets().step_preset(false).ok());
  EXPECT_EQ(rig.state.presets().place, PresetPlace(FactoryPlace{"Basics"}));

  // From an imported preset: the first going forward, the last going back.
  ASSERT_TRUE(rig.state.presets().import_preset_text(text_of("Imported", "p10 = 9\n")).ok());
  ASSERT_TRUE(rig.state.presets().step_preset(false).ok());
  EXPECT_EQ(rig.state.presets().name, "Warm");
  ASSERT_TRUE(rig.state.presets().import_preset_text(text_of("Imported", "p10 = 9\n")).ok());
  ASSERT_TRUE(rig.state.presets().step_preset(true).ok());
  EXPECT_EQ(rig.state.presets().name, "Factory One");

  // A preset deleted meanwhile, or no longer readable: the current preset stays.
  store->unreadable.insert("Bass");
  rig.expect_error(rig.state.presets().step_preset(true),
                   "\u201c"
                   "Bass\u201d has gone");
  store->unreadable.clear();
  store->folders[""]["Bass"] = "nonsense";
  rig.expect_error(rig.state.presets().step_preset(true),
                   "\u201c"
                   "Bass\u201d: line 1: expected `key = value`, found \"nonsense\"");
  EXPECT_EQ(rig.state.presets().name, "Factory One");
  EXPECT_EQ(rig.values()[MIX], 1);

  // A store with nothing in it and no store at all are told apart by their messages.
  Rig empty;
  rig.expect_error(empty.state.presets().step_preset(true), "No presets yet");
  Rig storeless(false);
  rig.expect_error(storeless.state.presets().step_preset(true), "no presets");
}

TEST(PresetSession, ImportsFlashTheirOutcome) {
  Rig rig;
  struct Case {
    std::string text;
    std::string flash;
  };
  // All cases run in turn on one session, so only the first may change its values. Versions must
  // agree in the first two numbers: 0.3.1 is accepted by 0.3.0 and 0.2.0 is not. Text without a
  // version line counts as 0.1.0, and text without a product line as this product's.
  const Case cases[] = {
      {text_of("Lead", "p10 = 5\n"), "Imported \u201cLead\u201d"},
      {text_of("Old", "p10 = 6\n", "0.2.0"),
       "Couldn't import: it was made by Prismel 0.2.0; this is 0.3.0, which reads 0.3.x"},
      {"name = Bare\np10 = 7\np10 = 8\n",
       "Couldn't import: it was made by Prismel 0.1.0; this is 0.3.0, which reads 0.3.x"},
      {"p10 = 1\n", "Couldn't import: no `name = ...` line"},
      {"# ondrel preset library\nproduct = Prismel\nversion = 0.3.1\n\n[Pads/Warm]\n" + text_of("Warm", "") +
           "\n[Bad]\nname = Bad\n",
       "Imported 1 preset (1 skipped: \u201c"
       "Bad\u201d: it was made by Prismel 0.1.0; this is 0.3.0, which reads 0.3.x)"},
      {"# ondrel preset library\nproduct = Other\n", "Couldn't import: it is a Other preset, not Prismel"},
      {"# ondrel preset library\nlibrary = 7\n",
       "Couldn't import: line 2: preset library version \"7\" is not supported (this build reads version 1)"},
  };
  for (const Case& c : cases) {
    rig.state.presets().import_and_flash(c.text);
    EXPECT_EQ(rig.state.presets().flash, c.flash) << c.text;
  }
  EXPECT_EQ(rig.values()[MIX], 5);  // only the accepted preset was loaded
  EXPECT_EQ(rig.state.presets().name, "Lead");
  EXPECT_EQ(rig.state.presets().place, std::nullopt);
  // A library is written to the store and not loaded, so Warm is saved while Mix keeps its 5. The
  // bad section was skipped without stopping the good one.
  EXPECT_TRUE(rig.store->folders["Pads"].contains("Warm"));

  Rig storeless(false);
  // The library is refused even though it is empty, because its presets would have no store to go
  // to.
  storeless.state.presets().import_and_flash("# ondrel preset library\nproduct = Prismel\nversion = 0.3.0\n");
  EXPECT_EQ(storeless.state.presets().flash, "Couldn't import: this editor keeps no user presets");
}

TEST(PresetSession, RandomPresetsAreReproducible) {
  Rig rig;
  rig.state.presets().place = UserPlace{};
  rig.state.presets().randomise_preset_seeded(Seed{1});
  const std::vector<float> first = rig.values();
  EXPECT_EQ(rig.state.presets().name, "Random");
  EXPECT_EQ(rig.state.presets().comment, "Random, seed 00001");
  EXPECT_EQ(rig.state.presets().place, std::nullopt);
  EXPECT_EQ(first, random_values(Seed{1}, PARAMS));
  // Changes a value in between, so that the second run has to produce the values again and can't
  // pass by leaving them alone.
  rig.edit_mix(3);
  rig.state.presets().randomise_preset_seeded(Seed{1});
  EXPECT_EQ(rig.values(), first);

  // The editor's random state hands out the seeds in order.
  std::uint64_t expected_state = rig.state.presets().random_state = 42;
  const Seed expected = next_seed(expected_state).seed;
  rig.state.presets().randomise_preset();
  EXPECT_EQ(rig.state.presets().random_state, expected_state);
  EXPECT_EQ(rig.state.presets().comment, "Random, seed " + expected.text());
}

TEST(PresetSession, ProductRandomiserAndClassifier) {
  Rig rig;
  std::vector<std::vector<float>> seen_current;
  // The lambda holds `seen_current` by reference, so that vector must outlive every randomise call
  // below.
  rig.state.presets().randomiser = [&](SeededGenerator& g, std::span<const float> current,
                                       std::span<const float> defaults) {
    seen_current.emplace_back(current.begin(), current.end());
    std::vector<float> values(defaults.begin(), defaults.end());
    values[MIX] = static_cast<float>(g.next() % 100);
    return RandomPreset{"Glassy", values};
  };
  rig.state.presets().classifier = [](Seed) { return std::int64_t{7}; };
  rig.state.presets().randomise_preset_seeded(Seed{33});
  // The seed is written in base 32 and padded to five digits: 33 = 1 * 32 + 1 gives 00011.
  EXPECT_EQ(rig.state.presets().comment, "Glassy, seed 00011");
  EXPECT_EQ(rig.state.presets().variant, "Glassy");
  // A new generator with the same seed gives the same first number, so the product's randomiser
  // must receive one that nothing has drawn from yet.
  EXPECT_EQ(rig.values()[MIX], static_cast<float>(SeededGenerator(Seed{33}).next() % 100));
  ASSERT_EQ(seen_current.size(), 1u);
  EXPECT_EQ(seen_current[0][MIX], 100);

  // Same kind as last time: the second chance of the draw decides the seed.
  rig.state.presets().random_state = 0;
  // The classifier answers 7 for every seed, so the first seed of the draw always repeats this
  // class and the second one is used. That seed is class 7 too, and no further draw is made.
  rig.state.presets().last_class = 7;
  std::uint64_t state = 0;
  const SeedDraw draw = next_seed(state);
  rig.state.presets().randomise_preset();
  EXPECT_EQ(rig.state.presets().comment, "Glassy, seed " + second_chance(draw).text());
  EXPECT_EQ(rig.state.presets().last_class, 7);
}

// A temporary folder for dropped files, deleted afterwards.
struct DropFolder {
  // The process id keeps test runs that overlap in time out of each other's folder.
  fs::path path = fs::temp_directory_path() / ("ondrel-drop-" + std::to_string(::getpid()));
  DropFolder() { fs::create_directories(path); }
  // Runs as well when a failed ASSERT leaves the test early, so no files stay behind.
  ~DropFolder() { fs::remove_all(path); }
  std::string put(const std::string& name, const std::string& text) const {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the bytes as given.
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

class RecordingIo final : public PresetIo {
 public:
  void export_file(std::string_view, std::string_view) override {}
  void import_file() override {}
  // Accepts exactly two codes, so the test can tell that the answer comes from here.
  bool import_dropped(std::span<const std::uint32_t> codes) override { return codes.size() == 2; }
  std::optional<IoEvent> take_event() override { return std::nullopt; }
};

TEST(PresetSession, DroppedFiles) {
  Rig rig;
  DropFolder folder;
  const std::string notes = folder.put("notes.txt", text_of("Notes", ""));
  const std::string lead = folder.put("Lead.PRESET", text_of("Lead", "p10 = 11\n"));
  const std::string pad = folder.put("Pad.preset", text_of("Pad", "p10 = 22\n"));
  // The byte 0xFF never occurs in UTF-8, so reading this file succeeds but its text must be
  // refused.
  const std::string binary = folder.put("Junk.preset", "name = \xff\n");

  // False means that the drop held nothing to import. No message is shown then, as the files may
  // be meant for something else.
  EXPECT_FALSE(rig.state.presets().import_drop(DropPayload{std::vector<std::string>{notes}}));
  EXPECT_EQ(rig.state.presets().flash, std::nullopt);

  // The text file is passed over and the two presets load in order, each as its own undo step. The
  // flash shows the last one.
  EXPECT_TRUE(rig.state.presets().import_drop(DropPayload{std::vector<std::string>{notes, lead, pad}}));
  EXPECT_EQ(rig.state.presets().flash, "Imported \u201cPad\u201d");
  EXPECT_EQ(rig.values()[MIX], 22);
  ASSERT_TRUE(rig.state.undo());
  EXPECT_EQ(rig.values()[MIX], 11);  // the first file was loaded before the second

  // The extension alone decides that a drop is taken, so this returns true and the failed read is
  // reported in the flash.
  EXPECT_TRUE(rig.state.presets().import_drop(
      DropPayload{std::vector<std::string>{(folder.path / "Gone.preset").string()}}));
  EXPECT_EQ(rig.state.presets().flash, "Couldn't import: No such file or directory");
  EXPECT_TRUE(rig.state.presets().import_drop(DropPayload{std::vector<std::string>{binary}}));
  EXPECT_EQ(rig.state.presets().flash, "Couldn't import: the file is not UTF-8 text");

  const DropPayload codes{std::vector<std::uint32_t>{1, 2}};
  // Codes mean nothing to the session itself: without a PresetIo they are refused, and with one
  // its import_dropped decides.
  EXPECT_FALSE(rig.state.presets().import_drop(codes));
  rig.state.presets().set_preset_io(std::make_shared<RecordingIo>());
  EXPECT_TRUE(rig.state.presets().import_drop(codes));
}

}  // namespace
}  // namespace ondrel
