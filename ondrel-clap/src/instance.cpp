/*
 * Carries the host's C calls to an Instance and refuses those that come in the wrong phase, on the
 * wrong thread or while inactive. init takes the phase from Created through Initialising to Ready
 * or Failed and builds the state shared by both threads, the editor state and the link between
 * editor and engine. activate then creates the Processor that process runs, and deactivate hands
 * it back on the main thread. get_extension gives out the extension tables, whose functions find
 * their instance again through plugin_data. destroy cleans up what the host left open and deletes
 * the object.
 */
#include "ondrel/clap/instance.hpp"

#include "ondrel/clap/gui.hpp"
#include "ondrel/clap/params.hpp"
#include "ondrel/clap/preset_load.hpp"
#include "ondrel/clap/remote_controls.hpp"
#include "ondrel/clap/state.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ondrel::clap {

namespace {

// Sample rates below this are refused: no host runs that slowly, and the product's filters
// have a lower limit of their own.
constexpr double MIN_SAMPLE_RATE = 1000.0;

// An initialised instance called on the main thread, or null (the refusal is logged).
Instance* main_call(const clap_plugin* plugin, const char* call) noexcept {
  Instance* instance = Instance::from(plugin, call);
  return instance != nullptr && instance->ready(call) ? instance : nullptr;
}

// ---- audio ports: one stereo port each way ----

uint32_t audio_ports_count(const clap_plugin* plugin, bool) noexcept {
  // The direction is ignored because input and output look the same; a refused call reports no
  // ports.
  return main_call(plugin, "audio_ports.count") != nullptr ? 1 : 0;
}

bool audio_ports_get(const clap_plugin* plugin, uint32_t index, bool, clap_audio_port_info* info) noexcept {
  if (main_call(plugin, "audio_ports.get") == nullptr || index != 0 || info == nullptr) {
    return false;
  }
  *info = clap_audio_port_info{};
  info->id = 0;
  std::snprintf(info->name, sizeof info->name, "%s", "main");
  info->flags = CLAP_AUDIO_PORT_IS_MAIN;
  info->channel_count = 2;
  info->port_type = CLAP_PORT_STEREO;
  // Names the port with id 0 on the other side as the partner, so the host may use one buffer for
  // both input and output.
  info->in_place_pair = 0;
  return true;
}

const clap_plugin_audio_ports AUDIO_PORTS{&audio_ports_count, &audio_ports_get};

// ---- note ports: none ----

uint32_t note_ports_count(const clap_plugin* plugin, bool) noexcept {
  // The answer is 0 either way; the call is made so that misuse gets logged.
  main_call(plugin, "note_ports.count");
  return 0;
}
bool note_ports_get(const clap_plugin* plugin, uint32_t, bool, clap_note_port_info*) noexcept {
  main_call(plugin, "note_ports.get");
  return false;
}
const clap_plugin_note_ports NOTE_PORTS{&note_ports_count, &note_ports_get};

// ---- latency: none ----

uint32_t latency_get(const clap_plugin* plugin) noexcept {
  main_call(plugin, "latency.get");
  return 0;
}
const clap_plugin_latency LATENCY{&latency_get};

}  // namespace

// Fills the C table with captureless lambdas, which convert to plain function pointers. Each finds
// its object through plugin_data, so the Instance must stay at one address for as long as the host
// holds the pointer.
Instance::Instance(const OndrelPlugin& product, const clap_plugin_descriptor& descriptor,
                   const clap_host* host) noexcept
    : product_(product), log_(host, product.identifier()), host_(host) {
  plugin_.desc = &descriptor;
  plugin_.plugin_data = this;
  plugin_.init = [](const clap_plugin* p) noexcept {
    Instance* self = from(p, "init");
    return self != nullptr && self->init();
  };
  plugin_.destroy = [](const clap_plugin* p) noexcept {
    if (Instance* self = from(p, "destroy")) {
      self->destroy();
    }
  };
  plugin_.activate = [](const clap_plugin* p, double sample_rate, uint32_t, uint32_t) noexcept {
    Instance* self = from(p, "activate");
    return self != nullptr && self->activate(sample_rate);
  };
  plugin_.deactivate = [](const clap_plugin* p) noexcept {
    if (Instance* self = from(p, "deactivate")) {
      self->deactivate();
    }
  };
  plugin_.start_processing = [](const clap_plugin* p) noexcept {
    Instance* self = from(p, "start_processing");
    return self != nullptr && self->start_processing();
  };
  plugin_.stop_processing = [](const clap_plugin* p) noexcept {
    if (Instance* self = from(p, "stop_processing")) {
      self->stop_processing();
    }
  };
  plugin_.reset = [](const clap_plugin* p) noexcept {
    if (Instance* self = from(p, "reset")) {
      self->reset();
    }
  };
  plugin_.process = [](const clap_plugin* p, const clap_process* call) noexcept {
    Instance* self = from(p, "process");
    // A null plug-in has no instance to log through, so the host just gets the error status.
    return self != nullptr ? self->process(call) : clap_process_status{CLAP_PROCESS_ERROR};
  };
  plugin_.get_extension = [](const clap_plugin* p, const char* id) noexcept {
    Instance* self = from(p, "get_extension");
    return self != nullptr ? self->get_extension(id) : nullptr;
  };
  // No work is queued for this callback; main_call only checks the phase and the thread.
  plugin_.on_main_thread = [](const clap_plugin* p) noexcept { main_call(p, "on_main_thread"); };
}

Instance::~Instance() = default;

// Checks for null and nothing more, so the phase is left to the caller. Without an instance there
// is no host log, hence stderr.
Instance* Instance::from(const clap_plugin* plugin, const char* call) noexcept {
  if (plugin == nullptr || plugin->plugin_data == nullptr) {
    std::fprintf(stderr, "clap_plugin.%s called with a null plug-in\n", call);
    return nullptr;
  }
  return static_cast<Instance*>(plugin->plugin_data);
}

// True only in phase Ready and on the asked thread. In the other phases the refusal names the
// phase, for example "gui.create called before init", and the thread is not looked at.
bool Instance::ready(const char* call, CallThread thread) const noexcept {
  const char* when = nullptr;
  switch (phase_) {
    case Phase::Ready:
      return on_thread(call, thread);
    case Phase::Created:
      when = "before init";
      break;
    case Phase::Initialising:
      when = "during init";
      break;
    case Phase::Failed:
      when = "after a failed init";
      break;
    case Phase::Destroying:
      when = "during destroy";
      break;
  }
  char text[128];
  std::snprintf(text, sizeof text, "%s called %s", call, when);
  log_.host_misbehaving(text);
  return false;
}

// A host without the thread-check extension cannot be asked, so its calls pass. With it, a call
// from the wrong thread is logged and refused.
bool Instance::on_thread(const char* call, CallThread thread) const noexcept {
  if (thread_check_ == nullptr || thread == CallThread::Any) {
    return true;
  }
  const bool main = thread == CallThread::Main;
  if (main ? thread_check_->is_main_thread(host_) : thread_check_->is_audio_thread(host_)) {
    return true;
  }
  char text[128];
  std::snprintf(text, sizeof text, "%s called outside the %s thread", call, main ? "main" : "audio");
  log_.host_misbehaving(text);
  return false;
}

// Checks in the order phase, processor, thread. The phase check passes CallThread::Any so that the
// thread is tested once, at the end: a call that is both inactive and on the wrong thread is
// reported as inactive.
bool Instance::active(const char* call, CallThread thread) const noexcept {
  if (!ready(call, CallThread::Any)) {
    return false;
  }
  if (processor_ == nullptr) {
    char text[128];
    std::snprintf(text, sizeof text, "%s called while the plug-in is not active", call);
    log_.host_misbehaving(text);
    return false;
  }
  return on_thread(call, thread);
}

bool Instance::init() {
  if (phase_ != Phase::Created) {
    log_.host_misbehaving(phase_ == Phase::Ready ? "init called twice" : "init called again");
    return false;
  }
  log_.prepare();
  if (host_ != nullptr && host_->get_extension != nullptr) {
    const auto* check =
        static_cast<const clap_host_thread_check*>(host_->get_extension(host_, CLAP_EXT_THREAD_CHECK));
    // Taken only when both functions exist, because on_thread calls either one without a further
    // test.
    if (check != nullptr && check->is_main_thread != nullptr && check->is_audio_thread != nullptr) {
      thread_check_ = check;
    }
  }
  // The phase is still Created here, so a host that used the wrong thread can call init again on
  // the right one.
  if (!on_thread("init", CallThread::Main)) {
    return false;
  }
  // From here until Ready, a host that calls back in is refused by ready() with "during init".
  phase_ = Phase::Initialising;

  const std::span<const ParamSpec> table = product_.params();
  // An invalid parameter table is final: the phase becomes Failed, and later init calls are
  // refused.
  Result<ParamIds> ids = ParamIds::create(table);
  if (!ids) {
    log_.detail(ids.error());
    log_.error("invalid parameter table (details on stderr)");
    phase_ = Phase::Failed;
    return false;
  }
  // Must exist before MainThread, which is constructed with a reference to it.
  shared_ = std::make_unique<Shared>(std::move(*ids));

  std::vector<float> defaults;
  defaults.reserve(table.size());
  // Defaults go in table order, one per record, so an index into the table is also an index into
  // them.
  for (const ParamSpec& spec : table) {
    defaults.push_back(spec.default_value());
  }
  // Creates two connected ends: the ui end goes into the editor state, the engine end into the
  // Link that MainThread holds.
  BridgeEnds ends = bridge_with_frame(defaults, table.size(), RING_CAPACITY, product_.engine_frame_words());
  EditorState state = product_.editor_state(std::move(ends.ui));
  // Presets from outside (dropped files, libraries) are checked against this identity.
  state.presets().app = AppVersion{std::string(product_.name()), std::string(product_.version())};
  if (auto store = product_.preset_store()) {
    state.presets().set_presets(std::move(store), {});
  }
  // Read before the state is moved into the shared holder on the next line.
  const Size editor_size = state.layout().size;
  SharedEditorState editor_state = SharedEditorState::make(std::move(state));
  main_ = std::make_unique<MainThread>(host_, *shared_, Link(std::move(ends.engine)), std::move(editor_state));
  main_->editor_size = editor_size;
  // Set last, so no call is let through while main_ or shared_ is still missing.
  phase_ = Phase::Ready;
  return true;
}

void Instance::destroy() noexcept {
  // Reported, then carried out all the same: a refused destroy would leak the instance.
  on_thread("destroy", CallThread::Main);
  // An editor that was left open is closed while the log, the host pointer and main_ still exist.
  if (main_ != nullptr && (main_->gui_created || main_->window || main_->timer)) {
    log_.host_misbehaving("destroy called before gui.destroy");
    close_gui(*this);
  }
  // Comes before the delete because Processor::deactivate needs main_.
  if (processor_ != nullptr) {
    log_.host_misbehaving("destroy called while the plug-in is active");
    Processor::deactivate(std::move(processor_), *main_);
  }
  phase_ = Phase::Destroying;
  // Nothing may touch the object after this; the destroy callback returns straight away.
  delete this;
}

bool Instance::activate(double sample_rate) {
  if (!ready("activate")) {
    return false;
  }
  if (processor_ != nullptr) {
    log_.host_misbehaving("activate called while the plug-in is already active");
    return false;
  }
  // Written as a negated >= so that NaN, which fails every comparison, is refused too; isfinite
  // catches infinity. A rate of 999 is refused and 1000 accepted.
  if (!(sample_rate >= MIN_SAMPLE_RATE) || !std::isfinite(sample_rate)) {
    log_.host_misbehaving("activate called with an unusable sample rate");
    return false;
  }
  // On failure processor_ stays null, so the instance remains inactive and the host may try
  // activate again.
  Result<std::unique_ptr<Processor>> processor = Processor::activate(product_, *shared_, *main_, sample_rate);
  if (!processor) {
    log_.error(processor.error());
    return false;
  }
  processor_ = std::move(*processor);
  return true;
}

void Instance::deactivate() noexcept {
  if (!active("deactivate", CallThread::Main)) {
    return;
  }
  // Cleared here as well, in case the host did not call stop_processing; a flag left at true would
  // hold back flush requests.
  shared_->processing.store(false, std::memory_order_relaxed);
  // The move leaves processor_ null, which is what active() and activate test.
  Processor::deactivate(std::move(processor_), *main_);
}

bool Instance::start_processing() noexcept {
  if (!active("start_processing", CallThread::Audio)) {
    return false;
  }
  // Relaxed order is enough for a lone flag: request_flush_if_needed just reads it and takes no
  // other data on the strength of it.
  shared_->processing.store(true, std::memory_order_relaxed);
  return true;
}

void Instance::stop_processing() noexcept {
  if (!active("stop_processing", CallThread::Audio)) {
    return;
  }
  shared_->processing.store(false, std::memory_order_relaxed);
}

void Instance::reset() noexcept {
  if (!active("reset", CallThread::Audio)) {
    return;
  }
  processor_->reset();
}

clap_process_status Instance::process(const clap_process* call) noexcept {
  if (!active("process", CallThread::Audio)) {
    return CLAP_PROCESS_ERROR;
  }
  if (call == nullptr) {
    log_.host_misbehaving("process called with a null process record");
    return CLAP_PROCESS_ERROR;
  }
  const Processor::Outcome outcome = processor_->process(*call);
  // A message does not change the result; the status goes to the host as the processor gave it.
  if (outcome.error != nullptr) {
    log_.message(outcome.severity, outcome.error);
  }
  return outcome.status;
}

const void* Instance::get_extension(const char* id) noexcept {
  // Allowed on either thread, but not before init has succeeded.
  if (!ready("get_extension", CallThread::Any) || id == nullptr) {
    return nullptr;
  }
  if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) {
    return &AUDIO_PORTS;
  }
  if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) {
    return &NOTE_PORTS;
  }
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) {
    return &LATENCY;
  }
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) {
    return params_extension();
  }
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) {
    return state_extension();
  }
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) {
    return gui_extension();
  }
  if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) {
    return timer_extension();
  }
  if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) {
    return posix_fd_extension();
  }
  // Offered only by a product with preset discovery. Both ids lead to the same table, so hosts
  // that know just the compat id work too.
  if ((std::strcmp(id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp(id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0) &&
      product_.preset_discovery()) {
    return preset_load_extension();
  }
  // A product without remote pages does not offer the extension, so the host gets null instead of
  // an empty list.
  if ((std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS) == 0 || std::strcmp(id, CLAP_EXT_REMOTE_CONTROLS_COMPAT) == 0) &&
      !product_.remote_pages().empty()) {
    return remote_controls_extension();
  }
  return nullptr;
}

// Null unless the host has both functions, so callers can use either one without testing it.
const clap_host_params* MainThread::host_params() const noexcept {
  if (host == nullptr || host->get_extension == nullptr) {
    return nullptr;
  }
  const auto* params = static_cast<const clap_host_params*>(host->get_extension(host, CLAP_EXT_PARAMS));
  return params != nullptr && params->rescan != nullptr && params->request_flush != nullptr ? params : nullptr;
}

// Tries the current id first, then the compat id; an extension that lacks one of the two functions
// is passed over.
const clap_host_preset_load* MainThread::host_preset_load() const noexcept {
  if (host == nullptr || host->get_extension == nullptr) {
    return nullptr;
  }
  for (const char* id : {CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT}) {
    const auto* ext = static_cast<const clap_host_preset_load*>(host->get_extension(host, id));
    if (ext != nullptr && ext->on_error != nullptr && ext->loaded != nullptr) {
      return ext;
    }
  }
  return nullptr;
}

// Asks the host for a parameter flush if the editor wants one. A host that is processing already
// exchanges parameter events through process, so it is asked only while processing is off. If the
// editor state is borrowed elsewhere, nothing is taken and a later call can pick the request up.
void MainThread::request_flush_if_needed() const noexcept {
  bool wanted = false;
  if (const auto state = editor_state.try_borrow()) {
    wanted = state->take_flush_requested();
  }
  if (wanted && !shared.processing.load(std::memory_order_relaxed)) {
    if (const clap_host_params* params = host_params()) {
      params->request_flush(host);
    }
  }
}

// Tells the host that parameter values changed outside its own events and must be read again; does
// nothing for a host without usable params support.
void MainThread::rescan_values() const noexcept {
  if (const clap_host_params* params = host_params()) {
    params->rescan(host, CLAP_PARAM_RESCAN_VALUES);
  }
}

}  // namespace ondrel::clap
