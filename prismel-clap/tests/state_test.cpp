// Saving and restoring prismel.clap through its state extension, as a host does with projects.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ondrel/host/host.hpp"
#include "ondrel/host/state_chunk.hpp"
#include "checked_host.hpp"
#include "prismel/params.hpp"

namespace {

using ondrel::host::AudioPort;
using ondrel::host::Host;
using ondrel::host::InputEvents;
using ondrel::host::InputStream;
using ondrel::host::Library;
using ondrel::host::OutputEvents;
using ondrel::host::OutputStream;
using ondrel::host::Plugin;
using ondrel::host::ShownValue;
using ondrel::host::ShownValues;
using Bytes = std::vector<std::uint8_t>;

constexpr clap_id MIX = 10;
constexpr clap_id GRID = 14;
// The host log receives this one text for each decode error; the specific reason goes to stderr,
// and the tests check both.
constexpr const char* INVALID = "invalid state (details on stderr)";

using Chunk = ondrel::host::StateChunk;

// Copies four bytes because a float inside the chunk need not be aligned. There is no bounds
// check: the caller must ensure that at + 4 does not exceed the size.
float f32_at(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return std::bit_cast<float>(v);
}

using prismel::testing::CheckedHost;

// One library load shared by the instances of a test.
struct Fixture : ::testing::Test {
  // GoogleTest builds a new fixture for each test, so the library is opened once per test and
  // recorded host calls do not carry over.
  Fixture() : lib(Library::open(PRISMEL_CLAP_PATH).value()) {}

  // The host is passed by reference and must outlive the returned plug-in, so tests declare it
  // first.
  Plugin fresh(Host& h) {
    Plugin p = Plugin::create(lib, h).value();
    EXPECT_TRUE(p.init());
    return p;
  }
  Bytes save(Plugin& p) {
    auto bytes = p.save_state();
    EXPECT_TRUE(bytes.has_value());
    // A failed save is recorded and becomes an empty vector, so the calling test continues to its
    // own comparisons.
    return bytes.value_or(Bytes{});
  }

  Library lib;
  CheckedHost host;
};

using PrismelState = Fixture;

}  // namespace

namespace ondrel::host {
// GoogleTest finds PrintTo through the argument's namespace, so it has to be defined in
// ondrel::host rather than in the anonymous namespace.
void PrintTo(const ShownValue& v, std::ostream* os) { *os << v.value << " \"" << v.text << "\""; }
}  // namespace ondrel::host

namespace {

// Every parameter away from its default: the top of its range, or the bottom where the
// default is the top.
std::vector<std::pair<clap_id, float>> far_from_defaults() {
  std::vector<std::pair<clap_id, float>> values;
  for (const auto& spec : prismel::PARAMS) {
    // Mix has its default at its maximum of 100 and so becomes 0, while A Amount, with default 25,
    // becomes 100.
    values.emplace_back(spec.id(), spec.default_value() != spec.max() ? spec.max() : spec.min());
  }
  return values;
}

TEST_F(PrismelState, TheHostReadsEveryLoadedValueFromInsideRescan) {
  // A host rescans on the main thread whether or not the plug-in is processing.
  enum class Phase { Inactive, Active, Processing };
  for (const Phase phase : {Phase::Inactive, Phase::Active, Phase::Processing}) {
    // A new host for each phase, so exactly one rescan is expected each time.
    CheckedHost h;
    Plugin p = fresh(h);
    if (phase != Phase::Inactive) {
      ASSERT_TRUE(p.activate(48000));
    }
    if (phase == Phase::Processing) {
      ASSERT_TRUE(p.start_processing());
    }
    Chunk chunk;
    // Version 3 with sixteen entries; the header's count must match the number of entries appended
    // in the loop.
    chunk.header(3, 16);
    ShownValues expected;
    for (const auto& [id, value] : far_from_defaults()) {
      chunk.entry(id, value);
      // A copy for the lambda: clang 14 cannot capture a structured binding.
      const auto wanted = id;
      const auto spec = std::find_if(prismel::PARAMS.begin(), prismel::PARAMS.end(),
                                     [&](const auto& s) { return s.id() == wanted; });
      expected[id] = ShownValue{value, spec->format(value)};
    }
    // Version 3 ends with the zoom and then the number of text pairs, here none.
    chunk.f32(1.0f).u32(0);
    ASSERT_TRUE(p.load_state(chunk.bytes));
    EXPECT_EQ(h.rescans(), std::vector<std::uint32_t>{CLAP_PARAM_RESCAN_VALUES});
    EXPECT_EQ(h.rescan_reads(), expected) << static_cast<int>(phase);
    EXPECT_EQ(h.shown_values(), expected) << static_cast<int>(phase);
  }
}

TEST_F(PrismelState, AFreshInstanceSaves148Bytes) {
  Plugin p = fresh(host);
  Chunk expected;
  expected.header(3, 16);
  for (const auto& spec : prismel::PARAMS) {
    expected.entry(spec.id(), spec.default_value());
  }
  expected.f32(1.0f).u32(0);
  const Bytes bytes = save(p);
  // 12 bytes of header (magic, version, count), 16 entries of 8 bytes, 4 for the zoom and 4 for
  // the pair count: 12 + 128 + 8 = 148.
  EXPECT_EQ(bytes.size(), 148u);
  EXPECT_EQ(bytes, expected.bytes);

  // A stream taking 10 bytes per call gets the same bytes, in 15 writes.
  OutputStream slow(10);
  ASSERT_TRUE(p.save_state(slow));
  EXPECT_EQ(slow.bytes(), bytes);
  // Fourteen full writes of 10 bytes and a last one of 8.
  EXPECT_EQ(slow.calls(), 15);
  EXPECT_TRUE(host.logs().empty());
}

TEST_F(PrismelState, StreamFailuresAreReported) {
  Plugin p = fresh(host);
  // Both kinds of stream failure must make the save return false and log the same message.
  for (const bool with_error : {true, false}) {
    OutputStream out(10);
    out.fail_from(3, with_error);
    EXPECT_FALSE(p.save_state(out));
  }
  // The save itself succeeds; only reading it back, 7 bytes at a time, fails.
  InputStream in(save(p), 7);
  in.fail_from(2);
  EXPECT_FALSE(p.load_state(in));
  EXPECT_EQ(host.messages(CLAP_LOG_ERROR),
            (std::vector<std::string>{"could not write state", "could not write state", "could not read state"}));
}

TEST_F(PrismelState, EveryDecodeErrorIsRefusedAndChangesNothing) {
  Plugin p = fresh(host);
  // A state worth keeping: Mix 30, zoom 1.5, a preset name.
  const Bytes before = Chunk{}.header(3, 1).entry(MIX, 30).f32(1.5f).u32(1).text("preset.name").text("Keep").bytes;
  ASSERT_TRUE(p.load_state(before));
  // The reference is a new save, not the loaded chunk: that chunk names one parameter, whereas a
  // save writes all sixteen.
  const Bytes kept = save(p);
  // Drops the records of the successful load, so that the loop can demand that no rescan happened.
  host.clear_records();

  // Mix 70 and zoom 2 are valid and differ from the kept state, and the data breaks off only at
  // the end. A decoder that applied values while reading would therefore be caught by the
  // comparison with the kept bytes.
  Bytes cut_pair = Chunk{}.header(3, 1).entry(MIX, 70).f32(2).u32(1).text("preset.name").bytes;
  cut_pair.push_back(5);  // the value's length, one byte of two
  const struct {
    Bytes chunk;
    const char* detail;
  } cases[] = {
      {Chunk{}.raw("ONDX").u32(3).u32(0).bytes, "not ondrel state (bad magic)"},
      {Chunk{}.raw("OND").bytes, "not ondrel state (bad magic)"},
      {Chunk{}.raw("ONDR").u32(3).u16(0).bytes, "state is truncated"},
      {Chunk{}.header(4, 0).bytes, "state version 4 is newer than this build supports (3)"},
      {Chunk{}.header(0, 0).bytes, "state version 0 is not a valid version"},
      {cut_pair, "state is truncated"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // Three bytes per read splits the four-byte fields across calls, so the decoder has to join
    // partial reads before judging the data.
    EXPECT_FALSE(p.load_state(c.chunk, 3)) << c.detail;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("com.corvanelabs.prismel: ") + c.detail + "\n");
    EXPECT_EQ(host.messages(CLAP_LOG_ERROR), std::vector<std::string>{INVALID}) << c.detail;
    EXPECT_EQ(save(p), kept) << c.detail;
    EXPECT_TRUE(host.rescans().empty()) << c.detail;
    // Each case expects exactly one error message, so the log must start empty for the next.
    host.clear_records();
  }
}

TEST_F(PrismelState, OlderChunksUnknownIdsAndZoom) {
  Plugin p = fresh(host);
  // Version 2 with zoom 1.3 (stored as 1.25), an id from a future build and the retired 11.
  ASSERT_TRUE(p.load_state(Chunk{}.header(2, 3).entry(MIX, 40).entry(99, 5).entry(11, 3).f32(1.3f).bytes));
  // The two ids without a parameter are skipped and do not stop the load: Mix is still applied and
  // the host is told once.
  EXPECT_EQ(p.param_value(MIX), 40.0);
  EXPECT_EQ(host.rescans(), std::vector<std::uint32_t>{CLAP_PARAM_RESCAN_VALUES});
  Bytes bytes = save(p);
  // The zoom follows the header and sixteen entries, at byte 12 + 128 = 140. The offset holds
  // although the loaded chunk had three entries, because a save writes all sixteen.
  EXPECT_EQ(f32_at(bytes, 12 + 8 * 16), 1.25f);

  // Version 1: values only, the zoom stays; parameters it does not name return to defaults.
  ASSERT_TRUE(p.load_state(Chunk{}.header(1, 1).entry(GRID, 2).bytes));
  EXPECT_EQ(p.param_value(GRID), 2.0);
  // Mix was 40 after the previous load; the version 1 chunk does not name it, so it goes back to
  // its default of 100.
  EXPECT_EQ(p.param_value(MIX), 100.0);
  bytes = save(p);
  EXPECT_EQ(f32_at(bytes, 12 + 8 * 16), 1.25f);

  // A NaN zoom keeps the current one; values beyond a range are clamped by the model.
  ASSERT_TRUE(p.load_state(Chunk{}.header(2, 1).entry(MIX, 400).f32(std::nanf("")).bytes));
  EXPECT_EQ(p.param_value(MIX), 100.0);
  EXPECT_EQ(f32_at(save(p), 12 + 8 * 16), 1.25f);
}

TEST_F(PrismelState, LongUiTextsAreCutAtACharacterBoundary) {
  Plugin p = fresh(host);
  // 23 332 invalid bytes become 23 332 three-byte replacement characters (69 996 bytes);
  // saving keeps the longest whole-character prefix within 65 535 bytes.
  const std::string name = "a" + std::string(23332, '\xFF');
  ASSERT_TRUE(p.load_state(Chunk{}.header(3, 0).f32(1).u32(1).text("preset.name").text(name).bytes));
  const Bytes bytes = save(p);
  // Offset 144, where the zoom ends and the pair count begins; the first key length follows at
  // 148.
  const std::size_t pairs = 12 + 8 * 16 + 4;
  ASSERT_GE(bytes.size(), pairs + 4);
  std::size_t at = pairs + 4;
  // Lengths are 16 bits, low byte first.
  const std::size_t key_length = bytes[at] | (bytes[at + 1] << 8);
  at += 2 + key_length;
  const std::size_t value_length = bytes[at] | (bytes[at + 1] << 8);
  // After the "a", 65534 bytes remain, which fit 21844 whole characters of three bytes: 65533 in
  // all, two short of the limit.
  EXPECT_EQ(value_length, 1u + 3u * 21844u);
  // The shortened text is also the end of the chunk, so the stored length agrees with the bytes
  // really written.
  EXPECT_EQ(bytes.size(), at + 2 + value_length);
}

TEST_F(PrismelState, SaveLoadSaveIsReproducibleAndSoundsTheSame) {
  Plugin a = fresh(host);
  ASSERT_TRUE(a.load_state(Chunk{}
                               .header(3, 4)
                               .entry(1, 80)  // A Amount
                               .entry(8, 60)  // Resonance
                               .entry(MIX, 70)
                               .entry(17, 1)  // Mode Stereo
                               .f32(2)
                               .u32(2)
                               .text("preset.name")
                               .text("Bells")
                               .text("preset.modified")
                               .text("1")
                               .bytes));
  const Bytes first = save(a);
  CheckedHost other_host;
  Plugin b = fresh(other_host);
  ASSERT_TRUE(b.load_state(first));
  // The second instance knows only the saved bytes, so an equal save shows that values, zoom and
  // text pairs all came through.
  EXPECT_EQ(save(b), first);

  ASSERT_TRUE(a.activate(48000));
  ASSERT_TRUE(b.activate(48000));
  AudioPort pa(2, 512), pb(2, 512);
  InputEvents none;
  OutputEvents oa, ob;
  for (int block = 0; block < 24; ++block) {
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t i = 0; i < 512; ++i) {
        // Counts samples across blocks, so the input runs on unbroken through all 24 blocks
        // instead of restarting every 512 frames.
        const float t = static_cast<float>(block * 512 + static_cast<int>(i));
        const float x = 0.3f * std::sin(0.031f * t) + 0.2f * std::sin(0.0071f * t + c);
        pa.f32(c)[i] = x;
        pb.f32(c)[i] = x;
      }
    }
    a.process_in_place(pa, none, oa);
    b.process_in_place(pb, none, ob);
    for (std::size_t c = 0; c < 2; ++c) {
      // Compares bits, with no tolerance: the smallest difference in a restored value that reaches
      // the audio fails the test.
      ASSERT_EQ(std::memcmp(pa.f32(c).data(), pb.f32(c).data(), 512 * sizeof(float)), 0) << "block " << block;
    }
  }
}

TEST_F(PrismelState, ALoadAsksForAFlushOnlyWhileNotProcessing) {
  Plugin p = fresh(host);
  const Bytes chunk = Chunk{}.header(1, 1).entry(MIX, 20).bytes;
  ASSERT_TRUE(p.load_state(chunk));
  EXPECT_EQ(host.flush_requests(), 1);
  ASSERT_TRUE(p.activate(48000));
  ASSERT_TRUE(p.start_processing());
  ASSERT_TRUE(p.load_state(chunk));
  // The counter is cumulative, so still 1 means that the load during processing added no request.
  EXPECT_EQ(host.flush_requests(), 1);  // the next process call carries the load
}

TEST_F(PrismelState, HostAutomationReachesTheEditorModel) {
  Plugin p = fresh(host);
  ASSERT_TRUE(p.activate(48000));
  AudioPort port(2, 256);
  InputEvents events;
  // Mix changes in the middle of the 256-frame block, and Grid is sent 7 although its range ends
  // at 2.
  events.param_value(128, MIX, 55.0).param_value(0, GRID, 7.0);
  OutputEvents out;
  p.process_in_place(port, events, out);
  // Read after the process call: Mix must arrive as sent and Grid clamped to 2.
  EXPECT_EQ(p.param_value(MIX), 55.0);
  EXPECT_EQ(p.param_value(GRID), 2.0);
  EXPECT_EQ(p.param_value(11), std::nullopt);
}

}  // namespace
