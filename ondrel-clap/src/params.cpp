/*
 * Implements the CLAP params extension on top of an Instance. Each callback first passes ready(),
 * which yields null unless the plug-in pointer and the calling thread are accepted, and then finds
 * the parameter by table index or by host id. Values are read from the editor state's model, while
 * text conversion needs the ParamSpec alone. flush() moves changes both ways, through the
 * processor if there is one and otherwise through the main thread's link.
 */
#include "ondrel/clap/params.hpp"

#include <cstring>
#include <limits>
#include <string>

#include "ondrel/clap/instance.hpp"
#include "ondrel/clap/utf8.hpp"

namespace ondrel::clap {

namespace {

// The record of a host's parameter id, or null.
const ParamSpec* spec_of(Instance& instance, clap_id id) noexcept {
  // Indices in param_ids are positions in the product's params() table, so a found index can be
  // used on it directly.
  const auto index = instance.shared()->param_ids.index(id);
  return index ? &instance.product().params()[*index] : nullptr;
}

// Callers need one null test for both failures: a plug-in pointer with no instance, and an
// instance that refuses the call on this thread.
Instance* ready(const clap_plugin* plugin, const char* call, CallThread thread = CallThread::Main) noexcept {
  Instance* instance = Instance::from(plugin, call);
  return instance != nullptr && instance->ready(call, thread) ? instance : nullptr;
}

uint32_t count(const clap_plugin* plugin) noexcept {
  Instance* instance = ready(plugin, "params.count");
  return instance != nullptr ? static_cast<uint32_t>(instance->product().params().size()) : 0;
}

bool get_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info) noexcept {
  Instance* instance = ready(plugin, "params.get_info");
  if (instance == nullptr || info == nullptr) {
    return false;
  }
  const auto table = instance->product().params();
  if (index >= table.size()) {
    return false;
  }
  *info = param_info(table[index]);
  return true;
}

bool get_value(const clap_plugin* plugin, clap_id id, double* out) noexcept {
  Instance* instance = ready(plugin, "params.get_value");
  if (instance == nullptr || out == nullptr) {
    return false;
  }
  const auto index = instance->shared()->param_ids.index(id);
  if (!index) {
    return false;
  }
  MainThread& main = *instance->main_thread();
  // The state may not be available for borrowing; the call then fails and leaves *out untouched.
  const auto state = main.editor_state.try_borrow();
  if (!state) {
    return false;
  }
  // Pumped before the read, so the model is asked for its value only after pending work has been
  // handled.
  state->pump();
  *out = static_cast<double>(state->model().value(*index));
  return true;
}

bool value_to_text(const clap_plugin* plugin, clap_id id, double value, char* out, uint32_t capacity) noexcept {
  Instance* instance = ready(plugin, "params.value_to_text");
  // A capacity of 0 has no room even for the terminator, and capacity - 1 below would wrap around
  // to a huge count.
  if (instance == nullptr || out == nullptr || capacity == 0) {
    return false;
  }
  const ParamSpec* spec = spec_of(*instance, id);
  if (spec == nullptr) {
    return false;
  }
  // A double beyond the float range has no float conversion; it shows as the range end would.
  constexpr double LARGEST = std::numeric_limits<float>::max();
  const double limited = value > LARGEST ? LARGEST : (value < -LARGEST ? -LARGEST : value);
  const std::string text = spec->format(static_cast<float>(limited));
  const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return true;
}

bool text_to_value(const clap_plugin* plugin, clap_id id, const char* text, double* out) noexcept {
  Instance* instance = ready(plugin, "params.text_to_value");
  if (instance == nullptr || text == nullptr || out == nullptr) {
    return false;
  }
  const ParamSpec* spec = spec_of(*instance, id);
  // The host's bytes are checked first, so parse() is handed valid UTF-8 only.
  if (spec == nullptr || !is_valid_utf8(text)) {
    return false;
  }
  const std::optional<float> value = spec->parse(text);
  if (!value) {
    return false;
  }
  *out = static_cast<double>(*value);
  return true;
}

void flush(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out) noexcept {
  // An audio-thread call while active, a main-thread call otherwise.
  Instance* instance = ready(plugin, "params.flush", CallThread::Any);
  // ready() let any thread through because the right one depends on the active state; on_thread()
  // now checks for that one.
  if (instance == nullptr ||
      !instance->on_thread("params.flush", instance->is_active() ? CallThread::Audio : CallThread::Main)) {
    return;
  }
  // While active the processor owns the link: this is the audio-thread form.
  if (Processor* processor = instance->processor()) {
    processor->flush(in, out);
    return;
  }
  MainThread& main = *instance->main_thread();
  const auto table = instance->product().params();
  if (main.link) {
    // No engine is passed, so UI changes go out as host events only. They are sent before the
    // host's own events are read.
    main.link->ui_to_host(table, out, nullptr);
    if (in != nullptr && in->size != nullptr && in->get != nullptr) {
      for (uint32_t i = 0, n = in->size(in); i < n; ++i) {
        const clap_event_header* event = in->get(in, i);
        if (event == nullptr) {
          continue;
        }
        // Events that are not usable parameter values, such as those with an unknown id or NaN,
        // give nothing here and are skipped.
        if (const auto change = param_value(*event, instance->shared()->param_ids, table)) {
          main.link->end().publish_host(change->index, change->value);
        }
      }
    }
  }
  // Comes last, so the pump runs after the values published above. If the state cannot be
  // borrowed, the pump is skipped and the published values stay published.
  if (const auto state = main.editor_state.try_borrow()) {
    state->pump();
  }
}

// Filled by position, so the order must match the members of clap_plugin_params.
const clap_plugin_params PARAMS{&count, &get_info, &get_value, &value_to_text, &text_to_value, &flush};

}  // namespace

clap_param_info param_info(const ParamSpec& spec) noexcept {
  clap_param_info info{};
  info.id = spec.id();
  info.flags = 0;
  if (spec.is_discrete()) {
    info.flags |= CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;
  }
  // A parameter that cannot be automated is also hidden from the host's user; no parameter gets
  // both flags.
  info.flags |= spec.automatable() ? CLAP_PARAM_IS_AUTOMATABLE : CLAP_PARAM_IS_HIDDEN;
  info.cookie = nullptr;
  const std::string_view name = spec.name();
  // The limit is one less than the array, which keeps a byte for the terminator written below.
  const std::size_t n = utf8_cut(name, sizeof info.name - 1);
  std::memcpy(info.name, name.data(), n);
  info.name[n] = '\0';
  info.module[0] = '\0';
  info.min_value = spec.min();
  info.max_value = spec.max();
  info.default_value = spec.default_value();
  return info;
}

const clap_plugin_params* params_extension() noexcept { return &PARAMS; }

}  // namespace ondrel::clap
