/*
 * Tests the audio side of an active plug-in. In a process call it takes what the editor sent,
 * checks and prepares the buffers, applies host events and runs the engine on the pieces between
 * event times. A recording engine notes each run's buffer position, length and parameter values,
 * and halves the samples, so the tests can see both what it was given and what it wrote. Other
 * tests cover the messages that pass over the link between editor and processor, flushing without
 * audio, the floating-point mode, and the rule that processing neither allocates nor locks.
 */
#include "ondrel/clap/processor.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ondrel/testing/alloc_counter.hpp"
#include "test_product.hpp"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace ondrel::clap {
namespace {

using host::AudioPort;
using host::InputEvents;
using host::OutputEvents;
using testing::ActivePlugin;
using testing::engine_of;
using testing::instance_of;
using testing::RecordingEngine;

using testing::GAIN_ID;
using testing::MIX_ID;

// One engine run as the test compares it: its offset from the first output sample, its length, and
// the gain in force.
struct SubBlock {
  std::size_t start;
  std::size_t frames;
  float gain;
  bool operator==(const SubBlock&) const = default;
};

// Lets a failed comparison print the runs in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const SubBlock& r) {
  return os << "[" << r.start << ", +" << r.frames << ") gain " << r.gain;
}

TEST(Processor, CutsTheBlockAtEveryDistinctEventTime) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::uint32_t, double>> gain_events;  // (time, value)
    std::vector<SubBlock> runs;
    float gain_after;
  };
  // Take two events at 0 and one at 100 in a block of 256. Both events at 0 apply before the first
  // run, so it covers samples 0 to 99 with gain 2, the later value. The second run has the
  // remaining 156 samples with gain 3. An event at 300 lies past the end and cuts nothing, yet its
  // value is still there after the call.
  const Case cases[] = {
      {"no events", {}, {{0, 256, 0}}, 0},
      {"two at 0 and one at 100", {{0, 1}, {0, 2}, {100, 3}}, {{0, 100, 2}, {100, 156, 3}}, 3},
      {"first event at 64", {{64, 5}}, {{0, 64, 0}, {64, 192, 5}}, 5},
      {"event beyond the block", {{300, 6}}, {{0, 256, 0}}, 6},
      {"times out of order", {{100, 1}, {50, 2}}, {{0, 100, 0}, {50, 206, 2}}, 2},
      {"event at the last sample", {{255, 7}}, {{0, 255, 0}, {255, 1, 7}}, 7},
  };
  for (const Case& c : cases) {
    // A new plug-in for each case, so the gain starts at its default of 0 and the list of runs is
    // empty.
    ActivePlugin a;
    AudioPort in(2, 256), out(2, 256);
    InputEvents events;
    for (const auto& [time, value] : c.gain_events) {
      events.param_value(time, GAIN_ID, value);
    }
    OutputEvents out_events;
    EXPECT_EQ(a.plugin.process(in, out, events, out_events), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET) << c.label;
    const RecordingEngine& engine = engine_of(a.plugin);
    std::vector<SubBlock> runs;
    for (const auto& r : engine.runs) {
      EXPECT_EQ(r.channels, 2u) << c.label;
      // The distance between the run's pointer and the start of the output gives its offset. This
      // also shows that the engine works directly in the output buffer.
      runs.push_back({static_cast<std::size_t>(r.data - out.f32(0).data()), r.frames, r.params[0]});
    }
    EXPECT_EQ(runs, c.runs) << c.label;
    EXPECT_EQ(engine.params[0], c.gain_after) << c.label;
    EXPECT_EQ(engine.frames, 1) << c.label << ": one telemetry write per call";
  }
}

TEST(Processor, PreparesOutputChannelsFromTheInput) {
  // Copy: outputs get the input, the engine halves them, the input stays as it was.
  {
    ActivePlugin a;
    AudioPort in(2, 8), out(2, 8);
    // The two channels are marked at different positions with different values, so swapped
    // channels would be noticed.
    in.f32(0)[3] = 1.0f;
    in.f32(1)[5] = -2.0f;
    InputEvents none;
    OutputEvents oe;
    a.plugin.process(in, out, none, oe);
    EXPECT_EQ(out.f32(0)[3], 0.5f);
    EXPECT_EQ(out.f32(1)[5], -1.0f);
    EXPECT_EQ(in.f32(0)[3], 1.0f);
  }
  // In place: no copy, the engine works on the shared buffers.
  {
    ActivePlugin a;
    AudioPort port(2, 8);
    port.f32(1)[0] = 4.0f;
    InputEvents none;
    OutputEvents oe;
    a.plugin.process_in_place(port, none, oe);
    // The same address proves that the engine got the host's own buffer.
    EXPECT_EQ(engine_of(a.plugin).runs.at(0).data, port.f32(0).data());
    EXPECT_EQ(port.f32(1)[0], 2.0f);
  }
  // An input port without channels: stale output samples are zeroed, both channels processed.
  {
    ActivePlugin a;
    AudioPort in(0, 8), out(2, 8);
    out.f32(0)[1] = 9.0f;
    out.f32(1)[7] = 9.0f;
    InputEvents none;
    OutputEvents oe;
    a.plugin.process(in, out, none, oe);
    EXPECT_EQ(engine_of(a.plugin).runs.at(0).channels, 2u);
    // Silence halved is still silence, so a 4.5 here would mean that the old 9 had reached the
    // engine.
    EXPECT_EQ(out.f32(0)[1], 0.0f);
    EXPECT_EQ(out.f32(1)[7], 0.0f);
  }
  // A mono output port: the engine sees one channel; the second input channel is ignored.
  {
    ActivePlugin a;
    AudioPort in(2, 8), out(1, 8);
    in.f32(0)[2] = 1.0f;
    InputEvents none;
    OutputEvents oe;
    a.plugin.process(in, out, none, oe);
    // The channel count follows the output port, although the input has two channels.
    EXPECT_EQ(engine_of(a.plugin).runs.at(0).channels, 1u);
    EXPECT_EQ(out.f32(0)[2], 0.5f);
  }
  // Output channels beyond the second are left alone.
  {
    ActivePlugin a;
    AudioPort in(3, 8), out(3, 8);
    in.f32(2)[0] = 1.0f;
    out.f32(2)[0] = 7.0f;
    InputEvents none;
    OutputEvents oe;
    a.plugin.process(in, out, none, oe);
    // Neither replaced by the input's 1 nor halved to 3.5.
    EXPECT_EQ(out.f32(2)[0], 7.0f);
  }
}

TEST(Processor, SampleFormatRules) {
  using F = AudioPort::Format;
  struct Case {
    const char* label;
    std::optional<F> in;  // none: a port with two channels and no sample arrays
    std::optional<F> out;
    const char* error;
  };
  const Case cases[] = {
      {"32 / 32", F::F32, F::F32, nullptr},
      {"64 / 64", F::F64, F::F64, EXPECTED_F32},
      {"32 in, 64 out", F::F32, F::F64, MIXED_SAMPLE_SIZES},
      {"64 in, 32 out", F::F64, F::F32, MIXED_SAMPLE_SIZES},
      {"no arrays in", std::nullopt, F::F32, NO_SAMPLE_ARRAYS},
      {"no arrays out", F::F32, std::nullopt, NO_SAMPLE_ARRAYS},
  };
  for (const Case& c : cases) {
    ActivePlugin a;
    std::vector<AudioPort> ports;
    // Both ports are built even when a case has no arrays, so index 0 is the input and index 1 the
    // output in each case. An unused one is replaced by an empty port below.
    ports.emplace_back(2, 32, c.in.value_or(F::F32));
    ports.emplace_back(2, 32, c.out.value_or(F::F32));
    const clap_audio_buffer inputs[1] = {c.in ? ports[0].clap() : host::empty_port(2)};
    clap_audio_buffer outputs[1] = {c.out ? ports[1].clap() : host::empty_port(2)};
    InputEvents events;
    events.param_value(0, GAIN_ID, 3.0);
    OutputEvents oe;
#if defined(__x86_64__)
    // Read before the call, so the check below also covers the refused formats: an early return
    // must restore the floating-point mode too.
    const unsigned before = _mm_getcsr();
#endif
    const clap_process_status status = a.plugin.process(32, inputs, outputs, events, oe);
#if defined(__x86_64__)
    EXPECT_EQ(_mm_getcsr(), before) << c.label;
#endif
    if (c.error == nullptr) {
      EXPECT_EQ(status, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET) << c.label;
      EXPECT_TRUE(a.host.messages(CLAP_LOG_ERROR).empty()) << c.label;
    } else {
      EXPECT_EQ(status, CLAP_PROCESS_ERROR) << c.label;
      EXPECT_EQ(a.host.messages(CLAP_LOG_ERROR), std::vector<std::string>{c.error}) << c.label;
      // A refused format must be caught before the engine runs.
      EXPECT_TRUE(engine_of(a.plugin).runs.empty()) << c.label;
    }
  }
  // A port offering both arrays is processed in 32 bits; an empty port with no arrays is fine.
  EXPECT_EQ(check_sample_format(nullptr, nullptr), nullptr);  // no ports at all
  float* none32[1] = {nullptr};
  double* none64[1] = {nullptr};
  // These buffers have no channels. What differs between them is which array pointers are set, and
  // that is what the check has to decide on.
  clap_audio_buffer both{none32, none64, 0, 0, 0};
  clap_audio_buffer only64{nullptr, none64, 0, 0, 0};
  const clap_audio_buffer empty = host::empty_port(0);
  EXPECT_EQ(check_sample_format(&both, &both), nullptr);
  // The empty input has no arrays and so does not make the sizes mixed. The output, which has only
  // a 64-bit array, decides the result.
  EXPECT_STREQ(check_sample_format(&empty, &only64), EXPECTED_F32);
}

TEST(Processor, FlushesDenormalsDuringTheCallAndRestoresTheCallersMode) {
#if defined(__x86_64__)
  ActivePlugin a;
  AudioPort port(2, 64);
  InputEvents none;
  OutputEvents oe;
  const unsigned saved = _mm_getcsr();
  // The caller's own mode, rounding towards zero, must come back unchanged.
  const unsigned callers = (saved & ~0x8040u) | 0x6000u;
  _mm_setcsr(callers);
  a.plugin.process_in_place(port, none, oe);
  const unsigned after = _mm_getcsr();
  // The saved mode returns before any check runs, so the test's own code does not continue with
  // the altered rounding.
  _mm_setcsr(saved);
  EXPECT_EQ(after, callers);
  const unsigned inside = engine_of(a.plugin).runs.at(0).mxcsr;
  EXPECT_EQ(inside & 0x8040u, 0x8040u);
  // The engine still sees the caller's rounding, so the processor has to add its flush bits to the
  // current mode and not replace the mode.
  EXPECT_EQ(inside & 0x6000u, 0x6000u);
#else
  GTEST_SKIP() << "x86-64 only";
#endif
}

TEST(Processor, HostValuesAreClampedAppliedAndPublishedForTheEditor) {
  ActivePlugin a;
  InputEvents events;
  // Two of these events name unknown ids and one is a gesture from the host. None of them may
  // change a value.
  events.param_value(0, GAIN_ID, 100.0)
      .param_value(0, 999, 1.0)
      .param_value(0, CLAP_INVALID_ID, 1.0)
      .param_value(0, MIX_ID, -5.0)
      .gesture_begin(0, GAIN_ID);
  OutputEvents oe;
  // No audio ports at all: the events still count, the engine does not run.
  EXPECT_EQ(a.plugin.process(0, {}, {}, events, oe), CLAP_PROCESS_CONTINUE);
  const RecordingEngine& engine = engine_of(a.plugin);
  EXPECT_TRUE(engine.runs.empty());
  EXPECT_EQ(engine.frames, 0);
  // Gain 100 is clamped to 24 and Mix -5 to 0. The two in the middle keep their defaults.
  EXPECT_EQ(engine.params, (std::array<float, 4>{24.0f, 1.0f, 0.0f, 0.0f}));
  std::vector<std::pair<std::size_t, float>> published;
  testing::editor_link_of(a.plugin).poll_host([&](std::size_t i, float v) { published.emplace_back(i, v); });
  // The editor receives table indexes and the clamped values, not the host's ids and raw numbers.
  EXPECT_EQ(published, (std::vector<std::pair<std::size_t, float>>{{0, 24.0f}, {3, 0.0f}}));
  // Values from the host are not echoed back as output events.
  EXPECT_TRUE(oe.events().empty());
}

// The editor side of an active plug-in.
EngineLink& editor(ActivePlugin& a) { return testing::editor_link_of(a.plugin); }

// Reduces the output to type and id, so that order and kind can be compared at once.
std::vector<std::pair<std::uint16_t, clap_id>> kinds(const OutputEvents& out) {
  std::vector<std::pair<std::uint16_t, clap_id>> v;
  for (const auto& e : out.events()) {
    v.emplace_back(e.type, e.param_id);
  }
  return v;
}

TEST(Processor, EditorEditsReachTheEngineAndTheHostAsEvents) {
  ActivePlugin a;
  EngineLink& ui = editor(a);
  ui.send(Message::gesture_begin(3));
  ui.send(Message::gesture_begin(3));  // a repeated begin writes nothing
  ui.send(Message::param_value(3, 40.0f));
  ui.send(Message::gesture_end(3));
  ui.send(Message::gesture_end(3));  // so does an end without a begin
  ui.send(Message::gesture_end(0));
  ui.send(Message::page_shown(2, 5));
  ui.send(Message::page_shown(9, 1));  // no such page group
  ui.send(Message::preset_load());
  AudioPort port(2, 32);
  InputEvents none;
  OutputEvents oe;
  a.plugin.process_in_place(port, none, oe);

  using P = std::pair<std::uint16_t, clap_id>;
  // Nine messages give three events. The repeated begin, the unmatched ends, the page messages and
  // the preset message write nothing to the host.
  EXPECT_EQ(kinds(oe), (std::vector<P>{{CLAP_EVENT_PARAM_GESTURE_BEGIN, MIX_ID},
                                       {CLAP_EVENT_PARAM_VALUE, MIX_ID},
                                       {CLAP_EVENT_PARAM_GESTURE_END, MIX_ID}}));
  const host::OutEvent& value = oe.events()[1];
  EXPECT_EQ(value.size, sizeof(clap_event_param_value));
  // Editor edits carry no sample position, so they are written at the start of the block.
  EXPECT_EQ(value.time, 0u);
  EXPECT_EQ(value.space_id, CLAP_CORE_EVENT_SPACE_ID);
  EXPECT_EQ(value.flags, 0u);
  EXPECT_EQ(value.value, 40.0);
  EXPECT_EQ(value.note_id, -1);
  EXPECT_EQ(value.port_index, -1);
  EXPECT_EQ(value.channel, -1);
  EXPECT_EQ(value.key, -1);
  EXPECT_EQ(value.cookie, nullptr);
  EXPECT_EQ(oe.events()[0].size, sizeof(clap_event_param_gesture));
  // The edit is in force from the first run of the same call, not from the next block.
  EXPECT_EQ(engine_of(a.plugin).runs.at(0).params[3], 40.0f);

  const Link& link = instance_of(a.plugin).processor()->link();
  EXPECT_EQ(link.pages()[2], std::optional<std::uint16_t>(5));
  // The editor state announced page 0 of its one group when it was built.
  EXPECT_EQ(link.pages()[0], std::optional<std::uint16_t>(0));
  for (std::size_t g : {1, 3, 4, 5, 6, 7}) {
    EXPECT_FALSE(link.pages()[g].has_value()) << g;
  }
}

TEST(Processor, ALoadDuringADragClosesTheGestureAndDropsTheRest) {
  ActivePlugin a;
  EngineLink& ui = editor(a);
  AudioPort port(2, 32);
  InputEvents none;
  OutputEvents oe;
  ui.send(Message::gesture_begin(0));
  ui.send(Message::param_value(0, 3.0f));
  a.plugin.process_in_place(port, none, oe);
  // The begin went out and no end followed, so the gesture stays open from one call to the next.
  ASSERT_TRUE(instance_of(a.plugin).processor()->link().is_gesture_open(0));

  ui.send(Message::param_value(0, 4.0f));
  ui.send(Message::gesture_end(0));
  const float loaded[4] = {-6.0f, 2.0f, 1.0f, 10.0f};
  // Sent last, yet it overrides the value and the end queued before it.
  ui.load(loaded);
  oe.clear();
  a.plugin.process_in_place(port, none, oe);
  using P = std::pair<std::uint16_t, clap_id>;
  // The value 4 is never reported. The single end event closes the gesture that the host saw begin
  // in the first call, so the host is not left with an open one.
  EXPECT_EQ(kinds(oe), (std::vector<P>{{CLAP_EVENT_PARAM_GESTURE_END, GAIN_ID}}));
  EXPECT_EQ(engine_of(a.plugin).params, (std::array<float, 4>{-6.0f, 2.0f, 1.0f, 10.0f}));
  EXPECT_FALSE(instance_of(a.plugin).processor()->link().is_gesture_open(0));
}

TEST(Processor, ARefusedOutputEventIsNotRetried) {
  ActivePlugin a;
  editor(a).send(Message::param_value(0, 1.0f));
  editor(a).send(Message::param_value(3, 2.0f));
  AudioPort port(2, 8);
  InputEvents none;
  // Room for one event: the Gain value fits and the Mix value is refused.
  OutputEvents small(1);
  a.plugin.process_in_place(port, none, small);
  EXPECT_EQ(small.size(), 1u);
  EXPECT_EQ(small.refused(), 1u);
  small.clear();
  a.plugin.process_in_place(port, none, small);
  // The refused event must not turn up in a later call, even though there is room for it now.
  EXPECT_EQ(small.size(), 0u);
  EXPECT_EQ(engine_of(a.plugin).params[3], 2.0f);  // the engine still got it
}

TEST(Processor, FlushWhileActiveMovesEditsAndAppliesHostEvents) {
  ActivePlugin a;
  editor(a).send(Message::param_value(1, 2.0f));
  InputEvents events;
  events.param_value(0, GAIN_ID, -30.0);
  OutputEvents oe;
  Processor& processor = *instance_of(a.plugin).processor();
  processor.flush(events.clap(), oe.clap());
  ASSERT_EQ(oe.size(), 1u);
  // The message named table index 1, and the host sees that parameter's id, 3.
  EXPECT_EQ(oe.events()[0].param_id, 3u);
  // -30 is below Gain's minimum, so it is clamped to -24.
  EXPECT_EQ(engine_of(a.plugin).params[0], -24.0f);
  EXPECT_EQ(engine_of(a.plugin).params[1], 2.0f);
  // A flush moves values only and must not run the engine, as it has no audio.
  EXPECT_TRUE(engine_of(a.plugin).runs.empty());
}

TEST(Processor, ProcessAndFlushNeitherAllocateNorLock) {
  ActivePlugin a;
  AudioPort in(2, 512), out(2, 512);
  // The buffers, the events and the output list are all set up before the loop, so their
  // allocations are not counted.
  const clap_audio_buffer inputs[1] = {in.clap()};
  clap_audio_buffer outputs[1] = {out.clap()};
  InputEvents events;
  // These times cut the block of 512 into runs of 17, 283 and 212 samples, so the path that splits
  // blocks is measured as well.
  events.param_value(0, GAIN_ID, 3.0).param_value(17, MIX_ID, 50.0).param_value(300, GAIN_ID, -3.0);
  OutputEvents oe(64);
  Processor& processor = *instance_of(a.plugin).processor();
  std::size_t allocations = 0;
  std::size_t locks = 0;
  for (int block = 0; block < 8; ++block) {
    editor(a).send(Message::gesture_begin(3));
    editor(a).send(Message::param_value(3, static_cast<float>(block)));
    // Opened after the editor's sends, so only the process call and the flush are measured.
    ondrel::testing::AllocationScope scope;
    a.plugin.process(512, inputs, outputs, events, oe);
    processor.flush(events.clap(), oe.clap());
    // Added up here and checked after the loop, which keeps the test framework's own work out of
    // the measured part.
    allocations += scope.allocations();
    locks += scope.locks();
    oe.clear();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
}

}  // namespace
}  // namespace ondrel::clap
