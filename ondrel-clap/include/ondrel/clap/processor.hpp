#pragma once
// Processor: the audio-thread part of an instance, alive between activate and deactivate. It
// owns the product's engine and, meanwhile, the Link. One process call becomes: editor edits
// applied and echoed to the host, host parameter events applied at their sample times, the
// engine run over the sub-blocks between distinct event times, and one telemetry write.
//
// Audio thread only (activate and deactivate run on the main thread while no audio call can
// happen). Nothing here allocates, locks or blocks after activation.

#include <array>
#include <cstddef>
#include <memory>
#include <span>

#include "ondrel/base/result.hpp"
#include "ondrel/bridge/engine.hpp"
#include "ondrel/clap/abi.h"
#include "ondrel/clap/link.hpp"
#include "ondrel/clap/param_ids.hpp"
#include "ondrel/clap/plugin.hpp"

namespace ondrel::clap {

struct Shared;
struct MainThread;

// The texts of the sample-format rules, as the host log shows them.
inline constexpr char NO_SAMPLE_ARRAYS[] =
    "Invalid port channels buffers: both the data32 and data64 pointers were null";
inline constexpr char MIXED_SAMPLE_SIZES[] =
    "Invalid channel buffer pairing: attempted to read/write a 32-bit buffer and a 64-bit "
    "buffer together";
inline constexpr char EXPECTED_F32[] = "expected f32 audio";

// The sample-format decision for one process call, from input port 0 and output port 0 (either
// may be absent). Null when 32-bit processing can go ahead, else the error text.
const char* check_sample_format(const clap_audio_buffer* in, const clap_audio_buffer* out) noexcept;

class Processor {
 public:
  // Takes the Link out of `main`, builds the engine for the sample rate, seeds its parameters
  // with the bridge's start values and resets it. Fails with "activated twice" when `main`
  // holds no Link.
  static Result<std::unique_ptr<Processor>> activate(const OndrelPlugin& product, const Shared& shared,
                                                     MainThread& main, double sample_rate);
  // Moves the Link back into `main`, then destroys the engine.
  static void deactivate(std::unique_ptr<Processor> processor, MainThread& main) noexcept;

  struct Outcome {
    clap_process_status status;
    const char* error = nullptr;  // constant text for the host log when status is an error
    clap_log_severity severity = CLAP_LOG_ERROR;
  };
  Outcome process(const clap_process& call) noexcept;

  // The params extension's flush while active: editor edits out, then the input events.
  void flush(const clap_input_events* in, const clap_output_events* out) noexcept;
  void reset() noexcept { engine_->reset(); }

  Engine& engine() noexcept { return *engine_; }
  Link& link() noexcept { return link_; }

  Processor(std::unique_ptr<Engine> engine, Link link, const Shared& shared,
            std::span<const ParamSpec> table) noexcept;

 private:
  void apply(const clap_event_header& event) noexcept;
  void run(std::size_t start, std::size_t end) noexcept;

  std::unique_ptr<Engine> engine_;
  Link link_;
  const Shared& shared_;
  std::span<const ParamSpec> table_;

  // Prepared output channels of the current call.
  std::array<std::span<float>, 2> channels_{};
  std::size_t channel_count_ = 0;
  std::size_t block_ = 0;  // shortest prepared channel
};

}  // namespace ondrel::clap
