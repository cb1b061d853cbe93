/*
 * Renders audio for one active plugin instance and keeps the engine's parameters in step with the
 * host and the UI. Activation moves the link out of the main-thread state into the processor, and
 * deactivation moves it back, so just one side holds it at a time. Each process call checks the
 * host's pointers, passes on UI edits, copies the input into the output buffers and runs the
 * engine there in place, cut into slices at the event times. flush does the parameter half of that
 * work without audio.
 */
#include "ondrel/clap/processor.hpp"

#include <algorithm>
#include <cstring>

#include "ondrel/clap/denormals.hpp"
#include "ondrel/clap/instance.hpp"

namespace ondrel::clap {

namespace {

// Which sample arrays a port offers. An absent port, or one with neither array and no
// channels, goes with either format.
struct PortArrays {
  bool f32;
  bool f64;
  // An absent port reports both arrays, so neither only32 nor only64 holds for it and it cannot
  // cause a format error.
  bool only32() const noexcept { return f32 && !f64; }
  bool only64() const noexcept { return f64 && !f32; }
};

PortArrays arrays_of(const clap_audio_buffer* port) noexcept {
  if (port == nullptr) {
    return {true, true};
  }
  const bool f32 = port->data32 != nullptr;
  const bool f64 = port->data64 != nullptr;
  if (!f32 && !f64 && port->channel_count == 0) {
    return {true, true};
  }
  // {false, false} would mean channels without arrays; check_sample_format returns for that case
  // before it calls this.
  return {f32, f64};
}

bool has_channels_without_arrays(const clap_audio_buffer* port) noexcept {
  return port != nullptr && port->channel_count > 0 && port->data32 == nullptr && port->data64 == nullptr;
}

// Null pointers where the host promised buffers. Only the channels the processor reads are
// checked: the first two of port 0 in each direction.
const char* host_misuse(const clap_process& call) noexcept {
  if (call.in_events == nullptr || call.in_events->size == nullptr || call.in_events->get == nullptr) {
    return "process called without an input event list";
  }
  if (call.out_events == nullptr || call.out_events->try_push == nullptr) {
    return "process called without an output event list";
  }
  if ((call.audio_inputs_count > 0 && call.audio_inputs == nullptr) ||
      (call.audio_outputs_count > 0 && call.audio_outputs == nullptr)) {
    return "process called with a port count but no port array";
  }
  const clap_audio_buffer* ports[2] = {call.audio_inputs_count > 0 ? call.audio_inputs : nullptr,
                                       call.audio_outputs_count > 0 ? call.audio_outputs : nullptr};
  for (const clap_audio_buffer* port : ports) {
    // A port without data32 is passed over here and left to check_sample_format, which has its own
    // message for it.
    if (port == nullptr || port->data32 == nullptr) {
      continue;
    }
    for (std::uint32_t k = 0; k < std::min<std::uint32_t>(port->channel_count, 2); ++k) {
      if (port->data32[k] == nullptr) {
        return "process called with a null channel buffer";
      }
    }
  }
  return nullptr;
}

}  // namespace

// Returns null when 32-bit processing can go ahead. Input with only data32 and output with only
// data64 gives MIXED_SAMPLE_SIZES; input with only data64 and output with both gives EXPECTED_F32;
// a port offering both passes.
const char* check_sample_format(const clap_audio_buffer* in, const clap_audio_buffer* out) noexcept {
  if (has_channels_without_arrays(in) || has_channels_without_arrays(out)) {
    return NO_SAMPLE_ARRAYS;
  }
  const PortArrays a = arrays_of(in);
  const PortArrays b = arrays_of(out);
  if ((a.only32() && b.only64()) || (a.only64() && b.only32())) {
    return MIXED_SAMPLE_SIZES;
  }
  if (a.only64() || b.only64()) {
    return EXPECTED_F32;
  }
  return nullptr;
}

Processor::Processor(std::unique_ptr<Engine> engine, Link link, const Shared& shared,
                     std::span<const ParamSpec> table) noexcept
    : engine_(std::move(engine)), link_(std::move(link)), shared_(shared), table_(table) {}

Result<std::unique_ptr<Processor>> Processor::activate(const OndrelPlugin& product, const Shared& shared,
                                                       MainThread& main, double sample_rate) {
  if (!main.link) {
    return error("activated twice");
  }
  // Built while the link is still in main, so an exception from here leaves the link where it was.
  std::unique_ptr<Engine> engine = product.engine(static_cast<float>(sample_rate));
  Link link = std::move(*main.link);
  // Moving from an optional leaves it engaged; the reset is what makes a second activation fail at
  // the check above.
  main.link.reset();
  const std::size_t n = std::min(product.params().size(), link.end().count());
  // The engine gets the link's current values before reset, so it never resets with its own
  // initial parameters in place.
  for (std::size_t i = 0; i < n; ++i) {
    engine->set_param(i, link.end().seed(i));
  }
  engine->reset();
  return std::make_unique<Processor>(std::move(engine), std::move(link), shared, product.params());
}

// Takes ownership of the processor and saves its link before destroying it, so that the next
// activate finds the link in main.
void Processor::deactivate(std::unique_ptr<Processor> processor, MainThread& main) noexcept {
  main.link.emplace(std::move(processor->link_));
  processor.reset();
}

// An event that yields no parameter change is ignored. A change goes to the engine and is also
// published over the link, so the other end learns of it.
void Processor::apply(const clap_event_header& event) noexcept {
  if (const auto change = param_value(event, shared_.param_ids, table_)) {
    engine_->set_param(change->index, change->value);
    link_.end().publish_host(change->index, change->value);
  }
}

// Both ends are clamped to the block: with 512 frames, an event at 600 gives run(600, 512), which
// becomes 512 to 512 and runs nothing. block_ is 0 when there is no output channel, so the engine
// is not run then either.
void Processor::run(std::size_t start, std::size_t end) noexcept {
  start = std::min(start, block_);
  end = std::min(end, block_);
  if (end <= start) {
    return;
  }
  std::array<std::span<float>, 2> part{};
  for (std::size_t k = 0; k < channel_count_; ++k) {
    part[k] = channels_[k].subspan(start, end - start);
  }
  engine_->process(std::span<const std::span<float>>(part.data(), channel_count_));
}

Processor::Outcome Processor::process(const clap_process& call) noexcept {
  // Must be a named local: a temporary would be destroyed at the end of this statement, not when
  // process returns.
  const ScopedFlushDenormals flush_denormals;

  if (const char* misuse = host_misuse(call)) {
    return {CLAP_PROCESS_ERROR, misuse, CLAP_LOG_HOST_MISBEHAVING};
  }

  // Comes before the host's events, so that a host event for the same parameter reaches the engine
  // last.
  link_.ui_to_host(table_, call.out_events, engine_.get());

  const clap_input_events& events = *call.in_events;
  const std::uint32_t count = events.size(&events);

  // With no ports the call only carries parameters: the events are applied in list order, whatever
  // their times, and the engine does not run.
  if (call.audio_inputs_count == 0 && call.audio_outputs_count == 0) {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (const clap_event_header* e = events.get(&events, i)) {
        apply(*e);
      }
    }
    return {CLAP_PROCESS_CONTINUE};
  }

  const clap_audio_buffer* in = call.audio_inputs_count > 0 ? &call.audio_inputs[0] : nullptr;
  const clap_audio_buffer* out = call.audio_outputs_count > 0 ? &call.audio_outputs[0] : nullptr;
  if (const char* problem = check_sample_format(in, out)) {
    return {CLAP_PROCESS_ERROR, problem, CLAP_LOG_ERROR};
  }

  // Output channels 0 and 1 get the input's samples (or silence); the engine works on them.
  const std::size_t n = call.frames_count;
  channel_count_ = 0;
  const std::uint32_t outputs =
      out != nullptr && out->data32 != nullptr ? std::min<std::uint32_t>(out->channel_count, 2) : 0;
  const std::uint32_t inputs = in != nullptr && in->data32 != nullptr ? in->channel_count : 0;
  for (std::uint32_t k = 0; k < outputs; ++k) {
    float* o = out->data32[k];
    // A mono input with a stereo output fills channel 0 from the input and channel 1 with silence.
    const float* i = k < inputs ? in->data32[k] : nullptr;
    if (i == nullptr) {
      std::fill_n(o, n, 0.0f);
    } else if (i != o) {
      // The host may pass overlapping buffers, which memcpy does not allow; identical ones need no
      // copy at all.
      std::memmove(o, i, n * sizeof(float));
    }
    channels_[channel_count_++] = std::span<float>(o, n);
  }
  block_ = channel_count_ > 0 ? n : 0;

  // Batches: events of equal time are applied together, then the engine runs up to the next
  // distinct time. Out-of-order times still cut the block; a backwards range runs nothing.
  if (count == 0) {
    run(0, block_);
  } else {
    const clap_event_header* first = events.get(&events, 0);
    const std::uint32_t first_time = first != nullptr ? first->time : 0;
    // Frames before the first event run with the values that held before it.
    if (first_time != 0) {
      run(0, first_time);
    }
    std::uint32_t i = 0;
    std::uint32_t time = first_time;
    // For 256 frames and events at 0, 64 and 64: the first is applied, run(0, 64), then both
    // others are applied, run(64, 256). Event i is either null or has the batch time, so j moves
    // past it and the loop advances.
    while (i < count) {
      std::uint32_t j = i;
      // A null first event leaves time at 0, so the frames up to the first real event still run.
      if (const clap_event_header* e = events.get(&events, i)) {
        time = e->time;
      }
      const clap_event_header* next = nullptr;
      for (; j < count; ++j) {
        const clap_event_header* e = events.get(&events, j);
        if (e != nullptr && e->time != time) {
          next = e;
          break;
        }
        if (e != nullptr) {
          apply(*e);
        }
      }
      run(time, next != nullptr ? next->time : block_);
      i = j;
    }
  }

  // The spans point into the host's output buffers, so they are read here, after the last slice
  // and before the call returns.
  link_.end().telemetry().write_block(
      *engine_, std::span<const std::span<float>>(channels_.data(), channel_count_), channel_count_);
  return {CLAP_PROCESS_CONTINUE_IF_NOT_QUIET};
}

// UI edits go out even when the host passes no input list.
void Processor::flush(const clap_input_events* in, const clap_output_events* out) noexcept {
  link_.ui_to_host(table_, out, engine_.get());
  if (in == nullptr || in->size == nullptr || in->get == nullptr) {
    return;
  }
  for (std::uint32_t i = 0, count = in->size(in); i < count; ++i) {
    if (const clap_event_header* e = in->get(in, i)) {
      apply(*e);
    }
  }
}

}  // namespace ondrel::clap
