/*
 * Pins down the saved-state format from both ends: the bytes encode produces and what decode
 * accepts, refuses or repairs. The codec tests build chunks by hand with Chunk, so a writer and a
 * reader that changed together would still be caught. The StateExtension tests then go through a
 * loaded plugin and a test host, where saving and loading must first borrow the editor state.
 * While another borrow is alive both are refused with a log message, so these tests control its
 * lifetime with inner blocks.
 */
#include "ondrel/clap/state.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "ondrel/host/state_chunk.hpp"
#include "test_product.hpp"

namespace ondrel::clap {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::TEST_PARAMS;

using Chunk = host::StateChunk;

float zoom_of(const host::Plugin& plugin) { return testing::instance_of(plugin).main_thread()->zoom; }

// The id lookup for the test table, built on the first call and kept for the whole run, so the
// returned reference stays valid.
const ParamIds& ids() {
  static const ParamIds TABLE_IDS = ParamIds::create(TEST_PARAMS).value();
  return TABLE_IDS;
}

// Decodes bytes that are meant to be readable. ADD_FAILURE is used because the fatal gtest macros
// need a function returning void; after a failure the caller goes on with an empty state.
DecodedState decoded(const Bytes& bytes) {
  auto result = decode(bytes, ids());
  if (auto* e = std::get_if<DecodeError>(&result)) {
    ADD_FAILURE() << "unexpected " << e->text();
    return {};
  }
  return std::get<DecodedState>(std::move(result));
}

TEST(State, EncodeWritesVersion3WithEveryRecordInTableOrder) {
  // Values are given in table order, whereas the chunk stores ids: index 0 is written as id 20,
  // index 1 as 3, index 2 as 11 and index 3 as 7.
  const float values[4] = {1.5f, 2.0f, 1.0f, 30.0f};
  const UiPairs ui = {{"page.tabs", "2"}, {"k", ""}};
  const Bytes expected = Chunk{}
                             .header(3, 4)
                             .entry(20, 1.5f)
                             .entry(3, 2.0f)
                             .entry(11, 1.0f)
                             .entry(7, 30.0f)
                             .f32(1.25f)
                             .u32(2)
                             .text("page.tabs")
                             .text("2")
                             .text("k")
                             .text("")
                             .bytes;
  EXPECT_EQ(encode(TEST_PARAMS, values, ui, 1.25f), expected);
  // 12 header bytes (magic, version, entry count), 8 for each id and float, 4 for the zoom and 4
  // for a pair count of zero, 52 in total.
  EXPECT_EQ(encode(TEST_PARAMS, values, {}, 1.0f).size(), 12u + 4 * 8 + 4 + 4);
}

TEST(State, EncodeCutsLongTextsAtACharacterBoundary) {
  // 65 534 ASCII bytes, then a two-byte character straddling the 65 535-byte limit.
  std::string key(65534, 'k');
  // The key is now 65,536 bytes long. A plain cut at 65,535 would keep the first byte of this
  // character and lose the second, leaving invalid UTF-8.
  key += "\xC3\xA9";
  key += std::string(70000 - key.size(), 'x');
  // Exactly at the limit, so this text must come back whole.
  const std::string value(65535, 'v');
  const Bytes bytes = encode(TEST_PARAMS, {}, UiPairs{{key, value}}, 1.0f);
  const DecodedState state = decoded(bytes);
  ASSERT_TRUE(state.ui.has_value());
  ASSERT_EQ(state.ui->size(), 1u);
  // The straddling character is dropped entirely, together with the 4,464 bytes after it.
  EXPECT_EQ((*state.ui)[0].first, std::string(65534, 'k'));
  EXPECT_EQ((*state.ui)[0].second, value);
}

TEST(State, DecodeRefusesWhatItCannotRead) {
  const Bytes good = encode(TEST_PARAMS, {}, UiPairs{{"page.tabs", "1"}}, 1.0f);
  // The last value still announces a length of one byte, but that byte is gone.
  Bytes last_pair_cut(good.begin(), good.end() - 1);
  using K = DecodeError::Kind;
  // Each row breaks one thing. The "other magic" row has a complete body, so only its first four
  // bytes can be the reason, and "ten bytes" ends halfway through the entry count. The huge count
  // would need 4294967295 * 8 bytes, which overflows 32 bits, while only four bytes follow it; it
  // must be refused like any other short chunk.
  const struct {
    const char* label;
    Bytes bytes;
    DecodeError error;
    const char* text;
  } cases[] = {
      {"empty", {}, {K::BadMagic}, "not ondrel state (bad magic)"},
      {"three bytes", Chunk{}.raw("OND").bytes, {K::BadMagic}, "not ondrel state (bad magic)"},
      {"other magic",
       Chunk{}.raw("ONDX").u32(3).u32(0).f32(1).u32(0).bytes,
       {K::BadMagic},
       "not ondrel state (bad magic)"},
      {"ten bytes", Chunk{}.raw("ONDR").u32(3).u16(0).bytes, {K::Truncated}, "state is truncated"},
      {"version 4",
       Chunk{}.header(4, 0).bytes,
       {K::TooNew, 4},
       "state version 4 is newer than this build supports (3)"},
      {"version 0", Chunk{}.header(0, 0).bytes, {K::BadVersion}, "state version 0 is not a valid version"},
      {"entries missing", Chunk{}.header(1, 2).entry(20, 1).bytes, {K::Truncated}, "state is truncated"},
      {"huge entry count", Chunk{}.header(2, 0xFFFFFFFF).f32(1).bytes, {K::Truncated}, "state is truncated"},
      {"zoom missing", Chunk{}.header(2, 1).entry(20, 1).bytes, {K::Truncated}, "state is truncated"},
      {"pair count missing", Chunk{}.header(3, 0).f32(1).bytes, {K::Truncated}, "state is truncated"},
      {"last pair cut", last_pair_cut, {K::Truncated}, "state is truncated"},
      {"value length missing",
       Chunk{}.header(3, 0).f32(1).u32(1).text("key").bytes,
       {K::Truncated},
       "state is truncated"},
  };
  for (const auto& c : cases) {
    auto result = decode(c.bytes, ids());
    // Fatal, because std::get below would throw if decode had accepted the bytes.
    ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << c.label;
    EXPECT_EQ(std::get<DecodeError>(result), c.error) << c.label;
    EXPECT_EQ(std::get<DecodeError>(result).text(), c.text) << c.label;
  }
}

TEST(State, OlderVersionsUnknownIdsZoomAndTrailingBytes) {
  using Values = std::vector<std::pair<std::uint32_t, float>>;
  // Version 1: values only. Unknown and invalid ids are skipped; values stay as stored.
  const DecodedState v1 =
      decoded(Chunk{}.header(1, 4).entry(7, 150.0f).entry(11, 1).entry(CLAP_INVALID_ID, 5).entry(4, 2).bytes);
  EXPECT_EQ(v1.version, 1u);
  // Pairs hold the table index, not the id, and keep the order of the chunk: id 7 becomes index 3
  // and id 11 index 2. 150 is above the Mix maximum of 100 and is not clamped here.
  EXPECT_EQ(v1.values, (Values{{3, 150.0f}, {2, 1.0f}}));
  EXPECT_FALSE(v1.zoom.has_value());
  EXPECT_FALSE(v1.ui.has_value());

  // Version 2: the zoom snaps to a level; a non-finite one counts as absent.
  EXPECT_EQ(decoded(Chunk{}.header(2, 0).f32(1.3f).bytes).zoom, 1.25f);
  EXPECT_EQ(decoded(Chunk{}.header(2, 0).f32(std::nanf("")).bytes).zoom, std::nullopt);
  EXPECT_EQ(decoded(Chunk{}.header(2, 0).f32(-INFINITY).bytes).zoom, std::nullopt);
  EXPECT_FALSE(decoded(Chunk{}.header(2, 0).f32(1.0f).bytes).ui.has_value());

  // Version 3: pairs converted lossily; bytes after the last pair are ignored.
  const DecodedState v3 =
      decoded(Chunk{}.header(3, 0).f32(2).u32(1).text("k\xFF").text("v").raw("trailing").bytes);
  ASSERT_TRUE(v3.ui.has_value());
  // The single byte FF turns into the three bytes of U+FFFD.
  EXPECT_EQ(*v3.ui, (UiPairs{{"k\xEF\xBF\xBD", "v"}}));
}

TEST(State, DecodeOfEncodeGivesTheSameState) {
  const float values[4] = {-24.0f, 0.0f, 1.0f, 99.5f};
  const UiPairs ui = {{"preset.name", "Glass \xE2\x80\x94 bright"}, {"page.tabs", "1"}};
  // 0.75 is itself a zoom level, so the snapping done while decoding leaves it unchanged.
  const DecodedState state = decoded(encode(TEST_PARAMS, values, ui, 0.75f));
  EXPECT_EQ(state.version, 3u);
  EXPECT_EQ(state.values,
            (std::vector<std::pair<std::uint32_t, float>>{{0, -24.0f}, {1, 0.0f}, {2, 1.0f}, {3, 99.5f}}));
  EXPECT_EQ(state.zoom, 0.75f);
  EXPECT_EQ(state.ui, ui);
}

TEST(StateExtension, ABusyEditorStateRefusesSaveAndLoad) {
  host::Library library = host::Library::from_entry(testing::TestClap::entry, "test").value();
  host::Host h;
  host::Plugin plugin = host::Plugin::create(library, h).value();
  ASSERT_TRUE(plugin.init());
  const Bytes before = plugin.save_state().value();
  // Differs from the initial state in values and zoom, so a load that was refused only halfway
  // would show up in the final comparison.
  const Bytes other = encode(TEST_PARAMS, std::vector<float>{5, 0, 1, 20}, {}, 2.0f);
  {
    // The borrow lasts to the end of this block. The save after the block succeeds only because it
    // has been released by then.
    const auto held = testing::editor_state_of(plugin);  // e.g. a host callback from the editor
    EXPECT_FALSE(plugin.save_state().has_value());
    EXPECT_FALSE(plugin.load_state(other));
  }
  EXPECT_EQ(h.messages(CLAP_LOG_ERROR),
            (std::vector<std::string>{"editor state is busy", "editor state is busy"}));
  EXPECT_EQ(plugin.save_state().value(), before);
}

// A reentrant host calls back into the plugin from inside its own callbacks. The plugin must
// therefore let go of the editor state before it calls the host, or the nested call finds it busy.
TEST(StateExtension, ReentrantCallsFindTheEditorStateFreeUnlessItIsGenuinelyBusy) {
  host::Library library = host::Library::from_entry(testing::TestClap::entry, "test").value();
  host::HostOptions options;
  options.reentrant = true;
  host::Host h(options);
  host::Plugin plugin = host::Plugin::create(library, h).value();
  ASSERT_TRUE(plugin.init());
  {
    // The editor in the middle of an operation: the host's save from inside the log call that
    // reports the refusal is refused in turn, and the host does not re-enter from there.
    const auto held = testing::editor_state_of(plugin);
    EXPECT_FALSE(plugin.save_state().has_value());
    EXPECT_FALSE(plugin.param_value(20).has_value());
  }
  // One message comes from the direct save and one from the save nested in its log call. The
  // refused parameter read adds none.
  EXPECT_EQ(h.messages(CLAP_LOG_ERROR),
            (std::vector<std::string>{"editor state is busy", "editor state is busy"}));
  EXPECT_EQ(h.reentry_failures(), std::vector<std::string>{"log: state save refused"});
  // Dropped so that the final check speaks only of calls made while the state was free.
  h.clear_reentry_failures();

  // Free again: the load's rescan, its flush request and a logged failure are all answered.
  ASSERT_TRUE(plugin.load_state(encode(TEST_PARAMS, std::vector<float>{-6, 2, 1, 40}, {}, 1.0f)));
  // Reads are keyed by parameter id and were made during the rescan. They carry the new values, so
  // the load has to store them before it asks for the rescan.
  EXPECT_EQ(h.rescan_reads().at(20), (host::ShownValue{-6.0, "-6.0 dB"}));
  EXPECT_EQ(h.rescan_reads().at(7), (host::ShownValue{40.0, "40 %"}));
  EXPECT_EQ(h.flush_requests(), 1);
  // Version 9 is too new. The refusal is logged, and the host's nested save from that log call
  // must succeed.
  EXPECT_FALSE(plugin.load_state(Chunk{}.header(9, 0).bytes));
  // The streamed text is evaluated only when the check fails, so front() is not reached on an
  // empty list.
  EXPECT_TRUE(h.reentry_failures().empty()) << h.reentry_failures().front();
}

TEST(StateExtension, UiPairsReachTheEditorStateAndOlderChunksLeaveThemAlone) {
  host::Library library = host::Library::from_entry(testing::TestClap::entry, "test").value();
  host::Host h;
  host::Plugin plugin = host::Plugin::create(library, h).value();
  ASSERT_TRUE(plugin.init());
  const UiPairs ui = {{"page.tabs", "2"}, {"preset.name", "Warm"}};
  ASSERT_TRUE(plugin.load_state(encode(TEST_PARAMS, std::vector<float>{1, 2, 0, 50}, ui, 1.5f)));
  {
    // Borrowed in a block of its own, since the second load below would be refused while this
    // borrow lived.
    const auto state = testing::editor_state_of(plugin);
    EXPECT_EQ(state->shown_pages()[0], 2);
    EXPECT_EQ(state->presets().name, "Warm");
    EXPECT_EQ(state->model().value(1), 2.0f);
  }
  // A version 2 chunk has a zoom but no pairs. Absent pairs mean "leave as is", not "clear", so
  // page and preset name must survive while Mix and the zoom change.
  ASSERT_TRUE(plugin.load_state(Chunk{}.header(2, 1).entry(7, 10).f32(1).bytes));
  const auto state = testing::editor_state_of(plugin);
  EXPECT_EQ(state->shown_pages()[0], 2);
  EXPECT_EQ(state->presets().name, "Warm");
  EXPECT_EQ(state->model().value(3), 10.0f);
  // The zoom sits beside the editor state rather than inside it, so it can be read while the
  // borrow above is still held.
  EXPECT_EQ(zoom_of(plugin), 1.0f);
}

}  // namespace
}  // namespace ondrel::clap
