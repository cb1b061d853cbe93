#pragma once
// A small product for tests of the binding: four parameters of every kind and an engine that
// records what the processor asks of it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/clap/clap.hpp"
#include "ondrel/clap/instance.hpp"
#include "ondrel/host/host.hpp"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace ondrel::clap::testing {

inline constexpr std::array<std::string_view, 3> SHAPE_LABELS = {"Sine", "Saw", "Square"};

// Ids are out of table order on purpose, so lookups cannot get away with index == id.
inline constexpr clap_id GAIN_ID = 20;    // index 0: -24 .. 24 dB, 1 decimal
inline constexpr clap_id SHAPE_ID = 3;    // index 1: stepped "Sine", "Saw", "Square"
inline constexpr clap_id BYPASS_ID = 11;  // index 2: toggle, not automatable
inline constexpr clap_id MIX_ID = 7;      // index 3: 0 .. 100 %
inline constexpr std::array<ParamSpec, 4> TEST_PARAMS = {
    ParamSpec::continuous("Gain", -24, 24, 0).id(GAIN_ID).unit("dB").decimals(1),
    ParamSpec::stepped("Shape", SHAPE_LABELS, 1).id(SHAPE_ID),
    ParamSpec::toggle("Bypass", false).id(BYPASS_ID).automatable(false),
    ParamSpec::continuous("Mix", 0, 100, 100).id(MIX_ID).unit("%"),
};

// One engine call: where its sub-block starts in the output buffer, its length, and the
// parameter slots it saw.
struct EngineRun {
  std::size_t channels;
  const float* data;
  std::size_t frames;
  std::array<float, 4> params;
  unsigned mxcsr;
};

class RecordingEngine final : public Engine {
 public:
  explicit RecordingEngine(float sample_rate) : sample_rate(sample_rate) {
    runs.reserve(1024);
    params = {0, 0, 0, 0};
  }

  void process(std::span<const std::span<float>> channels) noexcept override {
    EngineRun run{channels.size(), channels.empty() ? nullptr : channels[0].data(),
                  channels.empty() ? 0 : channels[0].size(), params, 0};
#if defined(__x86_64__)
    run.mxcsr = _mm_getcsr();
#endif
    if (runs.size() < runs.capacity()) {
      runs.push_back(run);
    }
    // A recognisable effect: every sample is scaled by 0.5.
    for (const auto& c : channels) {
      for (float& s : c) {
        s *= 0.5f;
      }
    }
  }
  void reset() noexcept override { ++resets; }
  void frame(FunctionRef<void(std::span<const float>)> sink) noexcept override {
    ++frames;
    const float words[2] = {static_cast<float>(frames), sample_rate};
    sink(words);
  }
  void set_param(std::size_t index, float value) noexcept override {
    if (index < params.size()) {
      params[index] = value;
    }
  }

  float sample_rate;
  std::array<float, 4> params;
  std::vector<EngineRun> runs;
  int resets = 0;
  int frames = 0;
};

// An editor without controls and one page group of three pages, so the state has UI pairs.
inline constexpr std::array<Layer, 3> TEST_PAGES{};
inline constexpr std::array<PageGroup, 1> TEST_GROUPS{{{"tabs", TEST_PAGES, {0, 0, 100, 40}}}};
inline constexpr Layout TEST_LAYOUT{{}, TEST_GROUPS, {400, 132}};

template <std::size_t N>
struct TableProduct : OndrelPlugin {
  std::string_view identifier() const noexcept override { return "org.example.ondrel.test"; }
  std::string_view name() const noexcept override { return "Test"; }
  std::string_view vendor() const noexcept override { return "Ondrel Tests"; }
  std::string_view version() const noexcept override { return "1.2.3"; }
  std::span<const std::string_view> features() const noexcept override {
    static constexpr std::array<std::string_view, 2> F = {"audio-effect", "utility"};
    return F;
  }
  std::unique_ptr<Engine> engine(float sample_rate) const override {
    return std::make_unique<RecordingEngine>(sample_rate);
  }
  std::size_t engine_frame_words() const noexcept override { return 2; }
  EditorState editor_state(std::unique_ptr<EngineLink> link) const override {
    return EditorState(TEST_LAYOUT, params(), {}, std::move(link));
  }
};

struct TestProduct : TableProduct<4> {
  std::span<const ParamSpec> params() const noexcept override { return TEST_PARAMS; }
};

using TestClap = Clap<TestProduct>;

// The binding's own view of an instance created through the test host.
inline Instance& instance_of(const host::Plugin& plugin) {
  return *static_cast<Instance*>(plugin.clap()->plugin_data);
}

// The editor state of an initialised instance, borrowed for one operation.
inline SharedEditorState::Borrow editor_state_of(const host::Plugin& plugin) {
  return instance_of(plugin).main_thread()->editor_state.try_borrow();
}

// The editor's end of the bridge (owned by the editor state).
inline EngineLink& editor_link_of(const host::Plugin& plugin) { return editor_state_of(plugin)->engine(); }

inline RecordingEngine& engine_of(const host::Plugin& plugin) {
  return static_cast<RecordingEngine&>(instance_of(plugin).processor()->engine());
}

// The host-misbehaving reports one call should leave: `text`, or none when it is null.
inline std::vector<std::string> reports(const char* text) {
  return text == nullptr ? std::vector<std::string>{} : std::vector<std::string>{text};
}

// A loaded test product and a host; `plugin` is created, initialised and active at 48 kHz.
struct ActivePlugin {
  ActivePlugin()
      : library(host::Library::from_entry(TestClap::entry, "test").value()),
        plugin(host::Plugin::create(library, host).value()) {
    plugin.init();
    plugin.activate(48000);
  }
  host::Library library;
  host::Host host;
  host::Plugin plugin;
};

}  // namespace ondrel::clap::testing
