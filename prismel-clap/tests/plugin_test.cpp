// prismel.clap as a host sees it: loaded with dlopen through the test host and driven through
// its exported entry only.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ondrel/host/host.hpp"
#include "ondrel/testing/alloc_counter.hpp"
#include "checked_host.hpp"
#include "prismel/params.hpp"

namespace {

using ondrel::host::AudioPort;
using ondrel::host::Host;
using ondrel::host::InputEvents;
using ondrel::host::Library;
using ondrel::host::OutputEvents;
using ondrel::host::Plugin;

// Callers take the Library by value, so a failed open leaves nothing to return: the error is
// recorded first, then the whole test process ends.
Library load() {
  auto lib = Library::open(PRISMEL_CLAP_PATH);
  if (!lib) {
    ADD_FAILURE() << lib.error();
    std::abort();
  }
  return std::move(lib).value();
}

TEST(PrismelClap, ExportsOnlyClapEntry) {
  const std::string command = std::string("nm -D --defined-only ") + PRISMEL_CLAP_PATH;
  // The deleter is pclose, so the pipe is closed on every way out of the test, including an early
  // return from an assertion. unique_ptr skips the deleter when popen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string s(line);
    // Strips the line ending. If the line holds nothing else, the search returns npos, and npos +
    // 1 wraps to 0, which erases the whole string.
    s.erase(s.find_last_not_of("\r\n") + 1);
    // nm prints address, type and name, so the text after the last space is the symbol: "0000 T
    // clap_entry" yields "clap_entry".
    symbols.push_back(s.substr(s.rfind(' ') + 1));
  }
  // Comparing the whole list rejects an extra symbol, and also an empty list, as when nm fails to
  // run.
  EXPECT_EQ(symbols, std::vector<std::string>{"clap_entry"});
}

TEST(PrismelClap, OffersOneStereoAudioEffect) {
  Library lib = load();
  const auto descriptors = lib.descriptors();
  ASSERT_EQ(descriptors.size(), 1u);
  const clap_plugin_descriptor& d = *descriptors[0];
  const std::string id = d.id;
  EXPECT_TRUE(id.ends_with(".prismel")) << id;
  EXPECT_STREQ(d.name, "Prismel");
  EXPECT_STREQ(d.vendor, "Corvane Labs");
  EXPECT_STREQ(d.version, "0.3.0");
  EXPECT_STREQ(d.features[0], "audio-effect");
  EXPECT_STREQ(d.features[1], "filter");
  // The feature list is ended by a null pointer, so this shows that there are exactly two
  // features.
  EXPECT_EQ(d.features[2], nullptr);

  Host host;
  Plugin plugin = Plugin::create(lib, host).value();
  ASSERT_TRUE(plugin.init());
  const auto* ports = plugin.extension_as<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
  ASSERT_NE(ports, nullptr);
  clap_audio_port_info info{};
  // The false argument asks for an output port; true would ask for an input.
  ASSERT_TRUE(ports->get(plugin.clap(), 0, false, &info));
  EXPECT_EQ(info.channel_count, 2u);
  const auto* latency = plugin.extension_as<clap_plugin_latency>(CLAP_EXT_LATENCY);
  ASSERT_NE(latency, nullptr);
  EXPECT_EQ(latency->get(plugin.clap()), 0u);
  // The editor in the host: embedded X11 window, driven by the host's timer and descriptor.
  EXPECT_NE(plugin.extension(CLAP_EXT_GUI), nullptr);
  EXPECT_NE(plugin.extension(CLAP_EXT_TIMER_SUPPORT), nullptr);
  EXPECT_NE(plugin.extension(CLAP_EXT_POSIX_FD_SUPPORT), nullptr);
}

// A loaded, initialised and active instance of the real plug-in.
struct Active {
  // Members are built in declaration order, so the library and host exist before the plug-in is
  // created from them. The checks are EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  explicit Active(double rate = 48000) : lib(load()), plugin(Plugin::create(lib, host).value()) {
    EXPECT_TRUE(plugin.init());
    EXPECT_TRUE(plugin.activate(rate, 1, 4096));
    EXPECT_TRUE(plugin.start_processing());
  }
  // Keep this order: destruction runs in reverse, so the plug-in goes first, while the host it
  // calls and the library holding its code are still there.
  Library lib;
  prismel::testing::CheckedHost host;
  Plugin plugin;
};

// Writes a sine of 0.05 radians per sample, about 382 Hz at 48 kHz. The channel number is added to
// the phase, so left and right differ. The phase starts afresh on each call, which makes repeated
// calls write identical samples. The port must hold 32-bit samples.
void fill_tone(AudioPort& port, float amplitude) {
  for (std::size_t c = 0; c < port.channels(); ++c) {
    auto s = port.f32(c);
    for (std::size_t i = 0; i < s.size(); ++i) {
      s[i] = amplitude * std::sin(0.05f * static_cast<float>(i) + static_cast<float>(c));
    }
  }
}

TEST(PrismelClap, RemoteControlPagesListTheTableIdsInOrder) {
  Library lib = load();
  prismel::testing::CheckedHost host;
  Plugin plugin = Plugin::create(lib, host).value();
  ASSERT_TRUE(plugin.init());
  // Both extension names must lead to the same pointer, so a host that asks for the older name
  // gets the same pages.
  EXPECT_EQ(plugin.extension(CLAP_EXT_REMOTE_CONTROLS), plugin.extension(CLAP_EXT_REMOTE_CONTROLS_COMPAT));
  const auto pages = plugin.remote_pages();
  ASSERT_TRUE(pages.has_value());
  const struct {
    clap_id id;
    const char* name;
    std::array<const char*, 8> params;
    std::array<clap_id, 8> ids;
  } expected[] = {
      {1,
       "Harmonics",
       {"A Amount", "A Multiplier", "A Divisor", "B Amount", "B Multiplier", "B Divisor", "Mix", "Dry Cut"},
       {1, 2, 3, 4, 5, 6, 10, 16}},
      {2,
       "Resonator",
       {"Resonance", "Focus", "Width", "Speed", "Tone", "Threshold", "Grid", "Mode"},
       {8, 9, 7, 15, 13, 12, 14, 17}},
  };
  // Stops the test on a size mismatch, because the loop uses the page index to read the expected
  // table too.
  ASSERT_EQ(pages->size(), std::size(expected));
  for (std::size_t k = 0; k < pages->size(); ++k) {
    const clap_remote_controls_page& page = (*pages)[k];
    EXPECT_EQ(page.page_id, expected[k].id);
    EXPECT_STREQ(page.page_name, expected[k].name);
    EXPECT_STREQ(page.section_name, expected[k].name);
    EXPECT_FALSE(page.is_for_preset);
    for (std::size_t slot = 0; slot < 8; ++slot) {
      EXPECT_EQ(page.param_ids[slot], expected[k].ids[slot]) << expected[k].params[slot];
      // Ids are not positions in the table, so the entry is searched for by id. This ties each
      // slot's id to a parameter name as well as to the expected number.
      const auto spec = std::find_if(prismel::PARAMS.begin(), prismel::PARAMS.end(),
                                     [&](const auto& s) { return s.id() == page.param_ids[slot]; });
      // Must stop here if nothing was found, since the next line dereferences the iterator.
      ASSERT_NE(spec, prismel::PARAMS.end());
      EXPECT_EQ(spec->name(), expected[k].params[slot]);
    }
  }
  const auto* controls = plugin.extension_as<clap_plugin_remote_controls>(CLAP_EXT_REMOTE_CONTROLS);
  clap_remote_controls_page page{};
  // Two pages exist, so index 2 is the first invalid one. The next call uses a valid index with a
  // null destination, which must be refused rather than written to.
  EXPECT_FALSE(controls->get(plugin.clap(), 2, &page));
  EXPECT_FALSE(controls->get(plugin.clap(), 0, nullptr));
}

TEST(PrismelClap, PortLayoutsAndSampleFormats) {
  using F = AudioPort::Format;
  struct Case {
    const char* label;
    std::size_t in_channels;
    F in_format;
    std::size_t out_channels;
    F out_format;
    clap_process_status status;
    // Null marks a layout that must process without logging; otherwise this is the one error
    // message expected.
    const char* error;
  };
  const Case cases[] = {
      {"stereo", 2, F::F32, 2, F::F32, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, nullptr},
      {"input without channels", 0, F::F32, 2, F::F32, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, nullptr},
      {"mono output", 2, F::F32, 1, F::F32, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, nullptr},
      {"64-bit only", 2, F::F64, 2, F::F64, CLAP_PROCESS_ERROR, "expected f32 audio"},
      {"32 in, 64 out", 2, F::F32, 2, F::F64, CLAP_PROCESS_ERROR,
       "Invalid channel buffer pairing: attempted to read/write a 32-bit buffer and a 64-bit "
       "buffer together"},
  };
  for (const Case& c : cases) {
    // A new instance and host for each layout, so the log checked below holds messages from this
    // case alone.
    Active a;
    AudioPort in(c.in_channels, 256, c.in_format), out(c.out_channels, 256, c.out_format);
    // The tone is written as 32-bit samples, so 64-bit inputs are left as they were constructed.
    if (c.in_format == F::F32) {
      fill_tone(in, 0.5f);
    }
    InputEvents events;
    OutputEvents oe;
    EXPECT_EQ(a.plugin.process(in, out, events, oe), c.status) << c.label;
    if (c.error != nullptr) {
      EXPECT_EQ(a.host.messages(CLAP_LOG_ERROR), std::vector<std::string>{c.error}) << c.label;
    } else {
      // The layouts without an expected error all have 32-bit outputs, which is what makes reading
      // them through f32 valid here.
      EXPECT_TRUE(a.host.logs().empty()) << c.label;
      for (std::size_t ch = 0; ch < out.channels(); ++ch) {
        for (float s : out.f32(ch)) {
          ASSERT_TRUE(std::isfinite(s)) << c.label;
        }
      }
    }
  }
}

TEST(PrismelClap, NoAudioPortsStillTakesParameterEvents) {
  Active a;
  InputEvents events;
  // One real parameter (Mix), the retired id 11 and the invalid id. The last two must be ignored
  // without a log message.
  events.param_value(0, 10, 40.0).param_value(0, 11, 1.0).param_value(0, CLAP_INVALID_ID, 1.0);
  OutputEvents oe;
  // With zero frames and no ports there is no tail to wait for, and the expected status is plain
  // CONTINUE, unlike the blocks with audio.
  EXPECT_EQ(a.plugin.process(0, {}, {}, events, oe), CLAP_PROCESS_CONTINUE);
  EXPECT_TRUE(a.host.logs().empty());
}

TEST(PrismelClap, InPlaceWithMixAtZeroGivesTheInputBack) {
  Active a;
  AudioPort port(2, 512);
  fill_tone(port, 0.5f);
  // Copied before any processing, because the port is both input and output and will be
  // overwritten.
  std::vector<float> left(port.f32(0).begin(), port.f32(0).end());
  InputEvents events;
  events.param_value(0, 10, 0.0);  // Mix 0 %
  OutputEvents oe;
  // Mix is smoothed: let it settle, then the dry signal comes back untouched.
  for (int i = 0; i < 40; ++i) {
    // The previous round replaced the samples with output, so the input is written again. It is
    // the same waveform each time, which is why the copy taken at the start can be compared with
    // the last block.
    fill_tone(port, 0.5f);
    // Only the first block carries the Mix event. Forty blocks of 512 frames give the smoothing
    // 20480 frames, about 0.43 s at 48 kHz.
    a.plugin.process_in_place(port, i == 0 ? events : InputEvents{}, oe);
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    ASSERT_NEAR(port.f32(0)[i], left[i], 1e-4f) << i;
  }
}

TEST(PrismelClap, ProcessAndFlushAllocateNothingAndTakeNoLock) {
  Active a;
  AudioPort in(2, 1024), out(2, 1024);
  fill_tone(in, 0.8f);
  const clap_audio_buffer inputs[1] = {in.clap()};
  clap_audio_buffer outputs[1] = {out.clap()};
  OutputEvents oe(256);
  // The event lists are built before counting starts, so their own allocations are not charged to
  // the plug-in.
  std::vector<InputEvents> blocks(16);
  // Times 0, 100 and 700 fall inside the 1024-frame block and 5000 lies past its end. The Amount
  // event rises by 10 per block and exceeds its maximum of 100 from b = 11; Width is sent 500
  // against a maximum of 200.
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    // Every block moves parameters, at several times, some out of range.
    blocks[b]
        .param_value(0, 1, 10.0 * static_cast<double>(b))
        .param_value(0, 7, 500.0)
        .param_value(100, 14, static_cast<double>(b % 3))
        .param_value(700, 17, 1.0)
        .param_value(700, 8, 90.0)
        .param_value(5000, 13, 3.0);
  }
  std::size_t allocations = 0;
  std::size_t locks = 0;
  for (const InputEvents& events : blocks) {
    ondrel::testing::AllocationScope scope;
    EXPECT_EQ(a.plugin.process(1024, inputs, outputs, events, oe), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
    EXPECT_TRUE(a.plugin.flush(events, oe));  // the params flush of an active plug-in
    // The counters are read before the output list is cleared, so the clearing is not counted.
    allocations += scope.allocations();
    locks += scope.locks();
    oe.clear();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);

  // The counter does see what the plug-in library itself allocates.
  a.plugin.stop_processing();
  // An active plug-in has to be stopped and deactivated before it can be activated again.
  a.plugin.deactivate();
  ondrel::testing::AllocationScope control;
  ASSERT_TRUE(a.plugin.activate(48000, 1, 4096));
  EXPECT_GT(control.allocations(), 0u);

  // ... and every lock it takes: the entry keeps its reference count behind a mutex.
  ondrel::testing::AllocationScope lock_control;
  {
    // The inner block closes the library again before the count is read, so locks taken on opening
    // and on closing both count.
    auto again = ondrel::host::Library::open(PRISMEL_CLAP_PATH);
    ASSERT_TRUE(again);
  }
  EXPECT_GT(lock_control.locks(), 0u);
}

// Random hosts: block sizes 1 to 4096, parameter events anywhere (also beyond the block and
// out of range), sample-rate changes through deactivate/activate, resets in between. The output
// must stay finite and inside the soft clip's bound.
TEST(PrismelClap, RandomisedSoakStaysFiniteAndBounded) {
  // A fixed seed repeats the generator's sequence on each run, so a failing activation and block
  // can be found again.
  std::mt19937 rng(20261216);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const double rates[] = {22050, 44100, 48000, 88200, 96000, 192000};
  std::vector<clap_id> ids;
  for (const auto& spec : prismel::PARAMS) {
    ids.push_back(spec.id());
  }
  ids.push_back(11);  // retired id
  ids.push_back(CLAP_INVALID_ID);

  Library lib = load();
  Host host;
  Plugin plugin = Plugin::create(lib, host).value();
  ASSERT_TRUE(plugin.init());
  AudioPort in(2, 4096), out(2, 4096);
  OutputEvents oe;
  // Lives outside both loops, so the tone continues without a jump when the block, frequency or
  // sample rate changes.
  double phase = 0.0;
  for (int activation = 0; activation < 6; ++activation) {
    const double rate = rates[rng() % std::size(rates)];
    ASSERT_TRUE(plugin.activate(rate, 1, 4096));
    ASSERT_TRUE(plugin.start_processing());
    for (int block = 0; block < 30; ++block) {
      // Gives 1 to 4096 frames, which matches both the activation limit and the size of the
      // buffers.
      const std::uint32_t frames = 1 + rng() % 4096;
      const float gain = (rng() % 4 == 0) ? 3.0f : 0.7f;
      // The frequency is 50 to 8049 Hz, which stays below half of even the lowest rate, 11025 Hz.
      const double step = 2.0 * M_PI * (50.0 + rng() % 8000) / rate;
      for (std::uint32_t i = 0; i < frames; ++i) {
        const float tone = static_cast<float>(std::sin(phase));
        phase += step;
        // Both channels share the tone but draw their own noise. At gain 3 the input can approach
        // 3.0, beyond the 2.0 allowed at the output, so the bound is really put to work.
        in.f32(0)[i] = gain * (0.6f * tone + 0.4f * unit(rng));
        in.f32(1)[i] = gain * (0.6f * tone - 0.4f * unit(rng));
      }
      InputEvents events;
      for (std::uint32_t e = rng() % 6; e > 0; --e) {
        const auto& spec = prismel::PARAMS[rng() % prismel::PARAMS.size()];
        const double span = spec.max() - spec.min();
        // The factor runs from -1 to 2, so a range of 0 to 100 produces values from -100 to 200.
        const double value = spec.min() + span * (1.5 * unit(rng) + 0.5);  // also out of range
        // One event in eight draws from the list that also holds the retired and the invalid id;
        // its value still comes from the parameter picked above.
        const clap_id id = rng() % 8 == 0 ? ids[rng() % ids.size()] : spec.id();
        // Times reach up to 63 frames past the last valid one, frames - 1, plus one more.
        events.param_value(rng() % (frames + 64), id, value);
      }
      const clap_audio_buffer inputs[1] = {in.clap()};
      clap_audio_buffer outputs[1] = {out.clap()};
      ASSERT_EQ(plugin.process(frames, inputs, outputs, events, oe), CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
      for (std::size_t c = 0; c < 2; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
          const float y = out.f32(c)[i];
          ASSERT_TRUE(std::isfinite(y)) << "activation " << activation << " block " << block;
          ASSERT_LE(std::fabs(y), 2.0f) << "activation " << activation << " block " << block;
        }
      }
      // About one block in ten is followed by a reset while processing is still started, so the
      // next block begins from cleared state with the parameters in use.
      if (rng() % 10 == 0) {
        plugin.reset();
      }
    }
    plugin.stop_processing();
    plugin.deactivate();
  }
  EXPECT_TRUE(host.logs().empty());
}

}  // namespace
