// prismel.clap's user presets as a host's preset browser sees them: found through the
// preset-discovery factory, indexed file by file, and loaded by location.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "checked_host.hpp"
#include "user_folder.hpp"
#include "ondrel/clap/clap.hpp"
#include "ondrel/clap/instance.hpp"
#include "ondrel/host/host.hpp"
#include "ondrel/host/presets.hpp"
#include "prismel/params.hpp"
#include "prismel/plugin.hpp"

namespace {

namespace fs = std::filesystem;
using ondrel::host::AudioPort;
using ondrel::host::DeclaredFileType;
using ondrel::host::DeclaredLocation;
using ondrel::host::InputEvents;
using ondrel::host::Library;
using ondrel::host::MetadataError;
using ondrel::host::MetadataReceiver;
using ondrel::host::OutputEvents;
using ondrel::host::Plugin;
using ondrel::host::PresetIndexer;
using ondrel::host::PresetLoadReport;
using ondrel::host::PresetMetadata;
using ondrel::host::PresetProvider;
using ondrel::host::ShownValue;
using ondrel::host::ShownValues;
using prismel::testing::CheckedHost;
using prismel::testing::UserFolder;
using Bytes = std::vector<std::uint8_t>;

// Indexed presets must name this id, paired with "clap", so that a host can tell which plug-in
// loads them.
constexpr const char* PLUGIN_ID = "com.corvanelabs.prismel";
// Parameter ids, the same numbers as in a preset's "p10 = 30" lines. They are not the prismel::
// constants of the same names, which index the saved chunk and the editor's model.
constexpr clap_id A_AMOUNT = 1, MIX = 10, GRID = 14;

// The leading # line must be skipped by the reader. Author and comment come back from indexing as
// creator and description.
constexpr std::string_view LEAD = R"(# ondrel preset
format = 1
product = Prismel
version = 0.3.0
name = Lead Sharp
author = Ann Example
comment = Bright lead, fast attack
p10 = 30
p14 = 2
)";

// Version 0.3.1 is later than the 0.3.0 this build reports, yet it must be accepted, since the
// build reads 0.3.x. With no author or comment line, the indexed creators and description stay
// empty.
constexpr std::string_view WARM = "format = 1\nproduct = Prismel\nversion = 0.3.1\nname = Warm Pad\np8 = 40\n";

// Mix 0 lets the dry signal through once it has settled: proof that the values reached the
// engine.
constexpr std::string_view GLASS = R"(format = 1
product = Prismel
version = 0.3.0
name = Glass
comment = bright
p1 = 80
p10 = 0
p14 = 2
)";

// Joins file and message into one string and leaves the system error number out of the comparison.
std::vector<std::string> texts(const std::vector<MetadataError>& errors) {
  std::vector<std::string> out;
  for (const auto& e : errors) {
    out.push_back(e.file + " | " + e.message);
  }
  return out;
}

// Works on the raw C interface first, where wrong ids, indexes and null pointers can be passed,
// then creates a provider through the host wrapper to see what it declares.
TEST(PrismelPresetDiscovery, TheFactoryIsFoundThroughClapEntryAndDescribesItsProvider) {
  UserFolder folder;
  Library lib = Library::open(PRISMEL_CLAP_PATH).value();
  const clap_plugin_entry& entry = lib.entry();
  const auto* factory =
      static_cast<const clap_preset_discovery_factory*>(entry.get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID));
  ASSERT_NE(factory, nullptr);
  // The older compatibility id must give the very same factory object, not a second one.
  EXPECT_EQ(entry.get_factory(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), factory);
  EXPECT_NE(lib.factory(), nullptr);  // the plug-in factory stays beside it
  // An id that merely resembles a known one gets null, so ids have to match in full.
  EXPECT_EQ(entry.get_factory("clap.preset-discovery-factory/3"), nullptr);

  ASSERT_EQ(factory->count(factory), 1u);
  // With one provider the valid index is 0, which makes 1 the first index out of range.
  EXPECT_EQ(factory->get_descriptor(factory, 1), nullptr);
  const clap_preset_discovery_provider_descriptor* d = factory->get_descriptor(factory, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(clap_version_is_compatible(d->clap_version));
  EXPECT_STREQ(d->id, "com.corvanelabs.prismel.user-presets");
  EXPECT_STREQ(d->name, "Prismel user presets");
  EXPECT_STREQ(d->vendor, "Corvane Labs");

  PresetIndexer indexer;
  // This is the plug-in's id; the provider's own id ends in ".user-presets", so no provider may be
  // created for it.
  EXPECT_EQ(factory->create(factory, indexer.clap(), "com.corvanelabs.prismel"), nullptr);
  EXPECT_EQ(factory->create(factory, nullptr, d->id), nullptr);
  PresetProvider provider = PresetProvider::create(lib, indexer, {}, /*compat_id=*/true).value();
  EXPECT_EQ(provider.descriptor().id, d->id);
  EXPECT_EQ(provider.clap()->get_extension(provider.clap(), "clap.anything"), nullptr);
  // Init is the call in which the provider declares its file types and locations to the indexer,
  // so the checks on the indexer have to follow it.
  ASSERT_TRUE(provider.init());
  // The extension is declared without its dot.
  EXPECT_EQ(indexer.file_types(), (std::vector<DeclaredFileType>{{"Prismel preset", "", "preset"}}));
  EXPECT_EQ(indexer.locations(),
            (std::vector<DeclaredLocation>{{CLAP_PRESET_DISCOVERY_IS_USER_CONTENT, "User presets",
                                            CLAP_PRESET_DISCOVERY_LOCATION_FILE, folder.root().string()}}));
  EXPECT_EQ(indexer.soundpacks(), 0u);
}

// Builds one folder with a file for each outcome, indexes it once, then compares the complete
// preset and error lists. A new file here changes the expected lists below, and its place in them
// follows path order.
TEST(PrismelPresetDiscovery, IndexingReportsEveryPresetAndEveryFileItCannotOffer) {
  UserFolder folder;
  const std::string lead = folder.write("Lead.preset", LEAD);
  // The last argument is the file's modification time, which returns in the expected metadata.
  // Lead.preset is written without one and is expected at 1700000000.
  const std::string warm = folder.write("Pads/Warm.preset", WARM, 1700000100);
  // Lacks format and product lines, yet the error expected for it is about the version alone.
  const std::string old = folder.write("Pads/Old.preset", "version = 0.2.0\nname = Old\n");
  // Both product and version are foreign here; the expected message names the product, so that
  // check has to win.
  const std::string other = folder.write("Keys/Other.preset", "product = Lumen\nversion = 1.0.0\nname = O\n");
  const std::string broken = folder.write("Broken.preset", "name = B\nformat = 2\n");
  // A lone E9 byte followed by a newline is not a valid UTF-8 sequence.
  const std::string binary = folder.write("Binary.preset", "name = caf\xE9\n");
  // 2u << 20 is 2097152 bytes, the size quoted in the expected message. The exact limit is not
  // pinned down here.
  const std::string huge = folder.write("Huge.preset", std::string(2u << 20, '#'));
  // Two folders deep, while presets are offered just from the root and the folders directly in it.
  // The content is good, so its depth alone causes the refusal.
  const std::string lost = folder.write("Pads/Deep/Lost.preset", LEAD);
  // Has no .preset extension, so it must show up neither as a preset nor as an error, and it is
  // not counted in index.files.
  folder.write("notes.txt", "not offered");
  // A link out of the folder to a perfectly good preset: never read.
  std::ofstream(folder.home() / "outside.preset") << LEAD;
  const std::string escape = (folder.root() / "Escape.preset").string();
  fs::create_symlink(folder.home() / "outside.preset", escape);
  // A link that stays inside is followed: listed in the root under its own name.
  const std::string inside = (folder.root() / "Inside.preset").string();
  // Its target sits in Pads, but the entry is judged by where the link is: no folder feature,
  // while the name and modification time come from the target.
  fs::create_symlink(folder.root() / "Pads" / "Warm.preset", inside);
  const std::string pipe = (folder.root() / "Pipe.preset").string();
  // Opening a pipe for reading normally blocks until a writer appears, so indexing has to
  // recognise it and report it without waiting on it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::optional<std::string> locked;
  if (::geteuid() != 0) {  // root reads everything
    locked = folder.write("Locked.preset", LEAD);
    // Without any permissions the open fails, and the system's own text, "Permission denied", ends
    // the message.
    fs::permissions(*locked, fs::perms::none);
  }

  Library lib = Library::open(PRISMEL_CLAP_PATH).value();
  ondrel::host::PresetIndex index;
  // Hosts index in the background.
  std::thread indexing([&] {
    PresetIndexer indexer;
    PresetProvider provider = PresetProvider::create(lib, indexer).value();
    // A failed ASSERT in here leaves just the lambda. The test would go on with an empty index and
    // fail at the comparisons below.
    ASSERT_TRUE(provider.init());
    index = provider.index();
  });
  // The index is written by the other thread, so it may be read only after this join.
  indexing.join();

  PresetMetadata lead_data;
  lead_data.file = lead;
  lead_data.name = "Lead Sharp";
  lead_data.plugin_ids = {{"clap", PLUGIN_ID}};
  lead_data.creators = {"Ann Example"};
  lead_data.description = "Bright lead, fast attack";
  // The pair is creation time, then modification time. Just the second is known.
  lead_data.timestamps = {CLAP_TIMESTAMP_UNKNOWN, 1700000000};
  PresetMetadata warm_data;
  warm_data.file = warm;
  warm_data.name = "Warm Pad";
  warm_data.plugin_ids = {{"clap", PLUGIN_ID}};
  warm_data.timestamps = {CLAP_TIMESTAMP_UNKNOWN, 1700000100};
  // The name of the folder that holds the preset becomes its feature.
  warm_data.features = {"Pads"};
  PresetMetadata inside_data = warm_data;
  inside_data.file = inside;
  inside_data.features.clear();
  // Order matters in this comparison: sorted by path, Inside.preset and Lead.preset come before
  // Pads/Warm.preset.
  EXPECT_EQ(index.presets, (std::vector<PresetMetadata>{inside_data, lead_data, warm_data}));

  const std::string root = folder.root().string();
  // Sorted by path like the presets. Messages about content quote the file's name without its
  // extension, so Broken.preset appears as "Broken" although its name line says B. The literals
  // are split after \x9C because the B that follows would otherwise be read as another hex digit.
  std::vector<std::string> expected = {
      binary + " | " + binary + " is not UTF-8 text",
      broken +
          " | \xE2\x80\x9C"
          "Broken\xE2\x80\x9D: line 2: preset format \"2\" is not supported "
          "(this build reads format 1)",
      escape + " | " + escape + " is outside the preset folder " + root,
      huge + " | " + huge + " is too large for a preset (2097152 bytes)",
      other +
          " | \xE2\x80\x9C"
          "Other\xE2\x80\x9D: it is a Lumen preset, not Prismel",
      lost + " | " + lost + " is not in the preset folder " + root + " or one of its folders",
      old +
          " | \xE2\x80\x9C"
          "Old\xE2\x80\x9D: it was made by Prismel 0.2.0; this is 0.3.0, which "
          "reads 0.3.x",
      pipe + " | " + pipe + " is not a regular file",
  };
  if (locked) {
    // Locked.preset sorts after Keys/Other.preset at position 4 and before Pads/Deep/Lost.preset,
    // which makes 5 its place. Adding an error that sorts earlier shifts this number.
    expected.insert(expected.begin() + 5, *locked + " | " + *locked + ": Permission denied");
  }
  EXPECT_EQ(texts(index.errors), expected);
  // Three files were good and the others each gave one error: 8 + 3 = 11 as root, 9 + 3 = 12
  // otherwise.
  EXPECT_EQ(index.files, expected.size() + 3);  // and no file behind a linked folder
  EXPECT_EQ(index.refused, expected.size());
  EXPECT_TRUE(index.faults.empty());
}

// Asks the provider about single locations directly, without the walk through the folder, so it
// also covers kinds and paths that a walk would not come up with.
TEST(PrismelPresetDiscovery, BadLocationsAreRefusedWithAClearError) {
  UserFolder folder;
  const std::string lead = folder.write("Lead.preset", LEAD);
  Library lib = Library::open(PRISMEL_CLAP_PATH).value();
  PresetIndexer indexer;
  PresetProvider provider = PresetProvider::create(lib, indexer).value();
  ASSERT_TRUE(provider.init());
  const std::string missing = (folder.root() / "Gone.preset").string();
  const std::string pads = folder.root().string();
  // A folder that is a link out: what it holds is never read.
  fs::create_directories(folder.home() / "elsewhere");
  std::ofstream(folder.home() / "elsewhere" / "Any.preset") << LEAD;
  fs::create_directory_symlink(folder.home() / "elsewhere", folder.root() / "Linked");
  const std::string linked = (folder.root() / "Linked" / "Any.preset").string();
  // The table keeps raw pointers into the strings above, so those have to outlive it.
  const struct {
    std::uint32_t kind;
    const char* location;
    // Nonzero just where a system call failed; refusals decided by the plug-in itself carry 0.
    std::int32_t os_error;
    std::string message;
  } cases[] = {
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, 0,
       "the plug-in holds no presets of its own; they are files in the user folder"},
      {7, lead.c_str(), 0, "unknown preset location kind 7"},
      {CLAP_PRESET_DISCOVERY_LOCATION_FILE, nullptr, 0, "no preset location given"},
      {CLAP_PRESET_DISCOVERY_LOCATION_FILE, missing.c_str(), ENOENT, missing + ": No such file or directory"},
      {CLAP_PRESET_DISCOVERY_LOCATION_FILE, pads.c_str(), 0, pads + " is a folder, not a preset file"},
      {CLAP_PRESET_DISCOVERY_LOCATION_FILE, linked.c_str(), 0, linked + " is outside the preset folder " + pads},
  };
  for (const auto& c : cases) {
    // A null location is replaced by "" here because a std::string cannot be built from null. The
    // provider itself still receives the null.
    MetadataReceiver receiver(c.location ? c.location : "");
    EXPECT_FALSE(provider.get_metadata(c.kind, c.location, receiver)) << c.message;
    // Comparing the whole list also demands that each refusal is reported exactly once.
    EXPECT_EQ(receiver.errors,
              (std::vector<MetadataError>{{c.location ? c.location : "", c.os_error, c.message}}));
    EXPECT_TRUE(receiver.presets.empty());
  }
  // A host that stops at begin_preset hears nothing more.
  MetadataReceiver stopping(lead, /*accept_presets=*/false);
  // The host declining the preset is not an error, so the call still returns true.
  EXPECT_TRUE(provider.get_metadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, lead.c_str(), stopping));
  EXPECT_TRUE(stopping.presets.empty());
  EXPECT_TRUE(stopping.faults.empty());
}

// ---- loading by location ------------------------------------------------------------------

void fill_tone(AudioPort& port) {
  // The phase starts again at frame 0 on each call, so every block is filled with identical
  // samples. That lets a freshly filled port serve as the reference for any processed block.
  // Channel c is shifted by c radians, which keeps the channels distinct.
  for (std::size_t c = 0; c < port.channels(); ++c) {
    auto s = port.f32(c);
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] = 0.4f * std::sin(0.05f * static_cast<float>(i) + static_cast<float>(c));
    }
  }
}

// The UI pairs of a saved state chunk of Prismel's sixteen parameters.
std::vector<std::pair<std::string, std::string>> ui_pairs(const Bytes& chunk) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Skips a 12-byte header, sixteen parameter entries of 8 bytes and 4 more bytes: 12 + 128 + 4 =
  // 144. The 16 has to change if the number of parameters does.
  std::size_t at = 12 + 8 * 16 + 4;
  // Reads a little-endian 16-bit number and moves past it: bytes 05 00 give 5. With at(), a chunk
  // that ends too soon throws instead of reading past its end.
  const auto u16 = [&] {
    const std::size_t v = chunk.at(at) | (chunk.at(at + 1) << 8);
    at += 2;
    return v;
  };
  const std::size_t count = chunk.at(at) | (chunk.at(at + 1) << 8);
  // The count takes two bytes; the two after it are skipped as well.
  at += 4;
  for (std::size_t k = 0; k < count; ++k) {
    // Key first, then value, each stored as a 16-bit length followed by that many bytes with no
    // terminator.
    std::string parts[2];
    for (std::string& part : parts) {
      const std::size_t n = u16();
      part.assign(reinterpret_cast<const char*>(chunk.data() + at), n);
      at += n;
    }
    pairs.emplace_back(parts[0], parts[1]);
  }
  return pairs;
}

float chunk_value(const Bytes& chunk, std::size_t index) {
  float v = 0;
  // Each 8-byte entry holds its float in the last four bytes. Index 2, for instance, is read from
  // offset 12 + 16 + 4 = 32.
  std::memcpy(&v, chunk.data() + 12 + 8 * index + 4, 4);
  return v;
}

// Follows one preset through the parameter values, the events sent to the host, the audio and the
// saved state, once for each activation phase a load can arrive in.
TEST(PrismelPresetLoad, APresetByLocationReachesEditorEngineAndHost) {
  enum class Phase { Inactive, Active, Processing };
  // Folder, host and instance are rebuilt for every phase, so each load starts from defaults and
  // the counts below begin at zero.
  for (const Phase phase : {Phase::Inactive, Phase::Active, Phase::Processing}) {
    SCOPED_TRACE(static_cast<int>(phase));
    UserFolder folder;
    const std::string glass = folder.write("Pads/Glass.preset", GLASS);
    Library lib = Library::open(PRISMEL_CLAP_PATH).value();
    CheckedHost host;
    Plugin p = Plugin::create(lib, host).value();
    ASSERT_TRUE(p.init());
    if (phase != Phase::Inactive) {
      ASSERT_TRUE(p.activate(48000));
    }
    if (phase == Phase::Processing) {
      ASSERT_TRUE(p.start_processing());
    }

    ASSERT_TRUE(p.load_preset(CLAP_PRESET_DISCOVERY_LOCATION_FILE, glass.c_str()));
    // The fields are kind, location, load key, error text and system error. Two empty optionals
    // and a 0 therefore mean a load without a key that succeeded.
    EXPECT_EQ(host.preset_loads(), (std::vector<PresetLoadReport>{{CLAP_PRESET_DISCOVERY_LOCATION_FILE, glass,
                                                                   std::nullopt, std::nullopt, 0}}));
    EXPECT_TRUE(host.logs().empty());
    // The editor has the preset's values at once; every parameter it leaves out is at its default.
    for (const auto& spec : prismel::PARAMS) {
      const double want = spec.id() == A_AMOUNT ? 80
                          : spec.id() == MIX    ? 0
                          : spec.id() == GRID   ? 2
                                                : spec.default_value();
      EXPECT_EQ(p.param_value(spec.id()), want) << spec.name();
    }
    // The host hears it as events: through a flush it asked for, or the next process call.
    EXPECT_EQ(host.flush_requests(), phase == Phase::Processing ? 0 : 1);
    OutputEvents out;
    AudioPort port(2, 512);
    if (phase != Phase::Processing) {
      ASSERT_TRUE(p.flush(InputEvents{}, out));
    } else {
      fill_tone(port);
      // The output replaces the input in the same port, which is why the tone is filled in again
      // before every block.
      p.process_in_place(port, InputEvents{}, out);
    }
    std::vector<clap_id> sent;
    for (const auto& e : out.events()) {
      if (e.type == CLAP_EVENT_PARAM_VALUE) {
        sent.push_back(e.param_id);
      }
    }
    // Only the three parameters named in the preset are sent, in id order. The rest were already
    // at their defaults and need no event.
    EXPECT_EQ(sent, (std::vector<clap_id>{A_AMOUNT, MIX, GRID}));
    host.check_shown("the preset's events");

    // The engine plays it: at Mix 0 the input comes back once the mix has settled.
    if (phase == Phase::Inactive) {
      // Brings the remaining phases up to processing. CLAP requires activation before
      // start_processing, so the inactive case takes both steps and the active one just the
      // second.
      ASSERT_TRUE(p.activate(48000));
    }
    if (phase != Phase::Processing) {
      ASSERT_TRUE(p.start_processing());
    }
    // 40 blocks of 512 frames are 20480 frames, about 0.43 s at 48 kHz, which gives the mix time
    // to settle.
    for (int block = 0; block < 40; ++block) {
      fill_tone(port);
      p.process_in_place(port, InputEvents{}, out);
    }
    AudioPort dry(2, 512);
    fill_tone(dry);
    for (std::size_t i = 0; i < 512; ++i) {
      // The port holds the last block's output, and that block had the same input as the
      // reference, so the samples can be compared one by one.
      ASSERT_NEAR(port.f32(0)[i], dry.f32(0)[i], 1e-4f) << i;
    }

    // The project keeps the preset's values and where it came from.
    const Bytes chunk = p.save_state().value();
    EXPECT_EQ(chunk_value(chunk, prismel::MIX), 0.0f);
    EXPECT_EQ(chunk_value(chunk, prismel::GRID), 2.0f);
    // "user:Pads" comes from the folder the file was in, not from anything written in the preset.
    EXPECT_EQ(ui_pairs(chunk),
              (std::vector<std::pair<std::string, std::string>>{
                  {"preset.name", "Glass"}, {"preset.comment", "bright"}, {"preset.place", "user:Pads"}}));
  }
}

// Compares the editor's values before and after undo and redo, with a host change made ahead of
// the load to show that it survives.
TEST(PrismelPresetLoad, ALoadIsOneUndoStep) {
  UserFolder folder;
  const std::string glass = folder.write("Glass.preset", GLASS);
  // The product linked in rather than loaded, to look at its editor state.
  Library lib = Library::from_entry(ondrel::clap::Clap<prismel::PrismelPlugin>::entry, "prismel").value();
  CheckedHost host;
  Plugin p = Plugin::create(lib, host).value();
  ASSERT_TRUE(p.init());
  InputEvents automation;
  automation.param_value(0, MIX, 55.0);
  OutputEvents out;
  ASSERT_TRUE(p.flush(automation, out));  // a host value first: the undo step must not lose it
  ASSERT_TRUE(p.load_preset(CLAP_PRESET_DISCOVERY_LOCATION_FILE, glass.c_str()));

  // The cast relies on plugin_data pointing to this binary's own Instance type, which holds
  // because the entry is linked in.
  auto& instance = *static_cast<ondrel::clap::Instance*>(p.clap()->plugin_data);
  {
    // The borrow is confined to this block and can fail if the state is already in use, so it is
    // checked before it is dereferenced.
    const auto state = instance.main_thread()->editor_state.try_borrow();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->presets().name, "Glass");
    // No folder name, because the file lies directly in the root.
    EXPECT_EQ(state->presets().place, ondrel::PresetPlace(ondrel::UserPlace{std::nullopt}));
    EXPECT_FALSE(state->presets().modified);
    EXPECT_EQ(state->model().value(prismel::MIX), 0.0f);
    ASSERT_TRUE(state->undo());
    // Undo returns to the value the host had set, not to the default.
    EXPECT_EQ(state->model().value(prismel::MIX), 55.0f);
    // Nothing had touched this parameter or the grid before the load, so 25 and 1 are their
    // defaults.
    EXPECT_EQ(state->model().value(prismel::A_AMOUNT), 25.0f);
    EXPECT_EQ(state->model().value(prismel::GRID), 1.0f);
    // A second undo finds nothing: the load made a single step for all its values, and the host's
    // change made none.
    EXPECT_FALSE(state->undo());
    ASSERT_TRUE(state->redo());
    EXPECT_EQ(state->model().value(prismel::A_AMOUNT), 80.0f);
  }
}

// For each refused load, the report, the log, the flush count and the saved state are all checked,
// so a failure that still altered something would show.
TEST(PrismelPresetLoad, BadLocationsFailWithTheReasonAndChangeNothing) {
  UserFolder folder;
  const std::string lead = folder.write("Lead.preset", LEAD);
  const std::string broken = folder.write("Broken.preset", "format = 2\nname = B\n");
  const std::string binary = folder.write("Binary.preset", "name = \xFF\n");
  std::ofstream(folder.home() / "outside.preset") << LEAD;
  const std::string escape = (folder.root() / "Escape.preset").string();
  fs::create_symlink(folder.home() / "outside.preset", escape);
  const std::string missing = (folder.root() / "Gone.preset").string();
  const std::string root = folder.root().string();

  Library lib = Library::open(PRISMEL_CLAP_PATH).value();
  CheckedHost host;
  Plugin p = Plugin::create(lib, host).value();
  ASSERT_TRUE(p.init());
  // Taken before any load; the saved bytes must be identical after every failure.
  const Bytes before = p.save_state().value();
  constexpr std::uint32_t FILE = CLAP_PRESET_DISCOVERY_LOCATION_FILE;
  const struct {
    std::uint32_t kind;
    const char* location;
    const char* load_key;
    std::int32_t os_error;
    std::string error;
  } cases[] = {
      {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr, 0,
       "the plug-in holds no presets of its own; they are files in the user folder"},
      {9, lead.c_str(), nullptr, 0, "unknown preset location kind 9"},
      {FILE, nullptr, nullptr, 0, "no preset location given"},
      {FILE, lead.c_str(), "2", 0, "a preset file holds one preset and takes no load key"},
      {FILE, missing.c_str(), nullptr, ENOENT, missing + ": No such file or directory"},
      {FILE, root.c_str(), nullptr, 0, root + " is a folder, not a preset file"},
      {FILE, escape.c_str(), nullptr, 0, escape + " is outside the preset folder " + root},
      {FILE, binary.c_str(), nullptr, 0, binary + " is not UTF-8 text"},
      {FILE, broken.c_str(), nullptr, 0,
       "\xE2\x80\x9C"
       "Broken\xE2\x80\x9D: line 1: preset format \"2\" is not supported (this build "
       "reads format 1)"},
  };
  for (const auto& c : cases) {
    // Without this, the reports and log lines of earlier cases would still be in the lists
    // compared below.
    host.clear_records();
    EXPECT_FALSE(p.load_preset(c.kind, c.location, c.load_key)) << c.error;
    // Turns null into an empty optional, so that a location or key that was not given stays
    // distinct from an empty string.
    const auto text = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
    EXPECT_EQ(host.preset_loads(),
              (std::vector<PresetLoadReport>{{c.kind, text(c.location), text(c.load_key), c.error, c.os_error}}));
    // The log must hold the same text as the report, once.
    EXPECT_EQ(host.messages(CLAP_LOG_ERROR), std::vector<std::string>{c.error});
    EXPECT_EQ(host.flush_requests(), 0);
    EXPECT_EQ(p.save_state().value(), before) << c.error;
  }

  // Without HOME there is no user folder to load from.
  ::unsetenv("HOME");
  host.clear_records();
  EXPECT_FALSE(p.load_preset(FILE, lead.c_str()));
  EXPECT_EQ(host.messages(CLAP_LOG_ERROR),
            std::vector<std::string>{"there is no user preset folder (HOME is not set)"});
}

}  // namespace
