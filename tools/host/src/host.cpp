/*
 * Plays the host's part towards a CLAP plug-in: loads its library, answers its callbacks and
 * drives an instance through its life cycle. A Library brackets the entry's init and deinit,
 * Plugin::create asks its factory for an instance tied to a Host, and calls then run from init
 * through activate and start_processing to process. The Host records what the plug-in requests. In
 * re-entrant mode it also calls back into the attached plug-in during those requests, keeping the
 * values a host would display in shown_ and mismatches in failures_. Library and Host must both
 * outlive the Plugin, whose destruction uses them.
 */
#include "ondrel/host/host.hpp"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ondrel::host {

namespace {
// How many AudioCalls the calling thread is inside.
thread_local int audio_calls = 0;
}  // namespace

// ---- Library ------------------------------------------------------------------------------

Result<Library> Library::open(const std::string& path) {
  // RTLD_NOW makes an unresolved function symbol fail here and not at some later call; RTLD_LOCAL
  // keeps the plug-in's symbols from resolving those of libraries loaded afterwards.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return error("could not load " + path + ": " + (why ? why : "unknown error"));
  }
  const auto* entry = static_cast<const clap_plugin_entry*>(dlsym(handle, "clap_entry"));
  if (entry == nullptr) {
    dlclose(handle);
    return error(path + " has no clap_entry");
  }
  // The version is checked before any entry function is called. Until a Library takes over the
  // handle, each failing path has to close it by hand.
  if (!clap_version_is_compatible(entry->clap_version)) {
    dlclose(handle);
    return error(path + " speaks an incompatible CLAP version");
  }
  // A failed init is not paired with deinit; the library is just unloaded.
  if (!entry->init(path.c_str())) {
    dlclose(handle);
    return error(path + ": clap_entry init failed");
  }
  return Library(handle, entry, path);
}

// For an entry already linked into the process. The null handle makes close() call deinit without
// dlclose, and the entry is kept by address, so it must outlive the Library.
Result<Library> Library::from_entry(const clap_plugin_entry& entry, std::string name) {
  if (!entry.init(name.c_str())) {
    return error(name + ": clap_entry init failed");
  }
  return Library(nullptr, &entry, std::move(name));
}

// Nulling the source's handle and entry leaves its destructor nothing to do, so deinit and dlclose
// run once.
Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)),
      path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

Library::~Library() { close(); }

// deinit must come before dlclose, because the entry and its code live in the loaded library.
// Clearing both pointers makes a second close() harmless.
void Library::close() noexcept {
  if (entry_ != nullptr) {
    entry_->deinit();
    entry_ = nullptr;
  }
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

const clap_plugin_factory* Library::factory() const {
  return static_cast<const clap_plugin_factory*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// The descriptors belong to the plug-in library, so the pointers must not be used after this
// Library closes. Without a factory the list is empty.
std::vector<const clap_plugin_descriptor*> Library::descriptors() const {
  std::vector<const clap_plugin_descriptor*> out;
  if (const auto* f = factory()) {
    for (std::uint32_t i = 0, n = f->get_plugin_count(f); i < n; ++i) {
      out.push_back(f->get_plugin_descriptor(f, i));
    }
  }
  return out;
}

// ---- Host ---------------------------------------------------------------------------------

Host& Host::of(const clap_host* host) { return *static_cast<Host*>(host->host_data); }

// The constructing thread becomes the main thread. host_data holds this object's address, so the
// Host has to stay where it is while a plug-in knows it.
Host::Host(HostOptions options) : options_(options), main_thread_(std::this_thread::get_id()) {
  host_.clap_version = CLAP_VERSION_INIT;
  host_.host_data = this;
  host_.name = "ondrel test host";
  host_.vendor = "ondrel";
  host_.url = "";
  host_.version = "1.0.0";
  host_.get_extension = &Host::get_extension;
  host_.request_restart = [](const clap_host* h) { ++of(h).restart_requests_; };
  host_.request_process = [](const clap_host* h) { ++of(h).process_requests_; };
  host_.request_callback = [](const clap_host* h) { ++of(h).callback_requests_; };
}

// The extension tables are static and shared by all hosts; each callback finds its own Host
// through host_data. Which tables a plug-in gets to see depends on the options, so a test can
// leave an extension out.
const void* Host::get_extension(const clap_host* h, const char* id) {
  static const clap_host_log LOG{[](const clap_host* hh, clap_log_severity severity, const char* message) {
    Host& self = of(hh);
    std::string text = message ? message : "";
    if (self.options_.echo_logs) {
      std::fprintf(stderr, "[plug-in log %d] %s\n", static_cast<int>(severity), text.c_str());
    }
    // Stored before on_log(), whose state save may make the plug-in log again; the records then
    // stay in the order the messages arrived.
    self.logs_.push_back({severity, std::move(text)});
    self.on_log();
  }};
  static const clap_host_params PARAMS{[](const clap_host* hh, std::uint32_t flags) {
                                         Host& self = of(hh);
                                         self.rescans_.push_back(flags);
                                         self.on_rescan(flags);
                                       },
                                       [](const clap_host*, clap_id, std::uint32_t) {},
                                       [](const clap_host* hh) {
                                         Host& self = of(hh);
                                         ++self.flush_requests_;
                                         self.on_request_flush();
                                       }};
  static const clap_host_gui GUI{
      [](const clap_host*) {},
      [](const clap_host* hh, std::uint32_t w, std::uint32_t hgt) {
        Host& self = of(hh);
        // The request is recorded even when it is refused, but only an accepted one leads to the
        // get_size check.
        self.resize_requests_.emplace_back(w, hgt);
        if (self.options_.accept_resize) {
          self.on_request_resize(w, hgt);
        }
        return self.options_.accept_resize;
      },
      [](const clap_host*) { return true; }, [](const clap_host*) { return true; },
      [](const clap_host* hh, bool was_destroyed) { of(hh).gui_closed_.push_back(was_destroyed); }};
  static const clap_host_posix_fd_support FDS{
      [](const clap_host* hh, int fd, clap_posix_fd_flags flags) {
        Host& self = of(hh);
        const bool known =
            std::any_of(self.fds_.begin(), self.fds_.end(), [&](const FdRecord& r) { return r.fd == fd; });
        // A descriptor can be registered once: a second registration is refused and leaves the
        // first one's flags alone, which only the modify callback below changes.
        if (!self.options_.accept_fd || known || fd < 0) {
          return false;
        }
        self.fds_.push_back({fd, flags});
        return true;
      },
      [](const clap_host* hh, int fd, clap_posix_fd_flags flags) {
        for (FdRecord& r : of(hh).fds_) {
          if (r.fd == fd) {
            r.flags = flags;
            return true;
          }
        }
        return false;
      },
      [](const clap_host* hh, int fd) {
        auto& list = of(hh).fds_;
        const auto it = std::find_if(list.begin(), list.end(), [&](const FdRecord& r) { return r.fd == fd; });
        if (it == list.end()) {
          return false;
        }
        list.erase(it);
        return true;
      }};
  static const clap_host_timer_support TIMERS{
      [](const clap_host* hh, std::uint32_t period_ms, clap_id* timer_id) {
        Host& self = of(hh);
        // On refusal *timer_id is left untouched and no id is used up. Ids come from a counter, so
        // unregistering a timer does not free its id for the next one.
        if (!self.options_.accept_timer || timer_id == nullptr) {
          return false;
        }
        *timer_id = self.next_timer_++;
        self.timers_.push_back({*timer_id, period_ms});
        return true;
      },
      [](const clap_host* hh, clap_id timer_id) {
        auto& list = of(hh).timers_;
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const TimerRecord& t) { return t.id == timer_id; });
        if (it == list.end()) {
          return false;
        }
        list.erase(it);
        return true;
      }};
  static const clap_host_preset_load PRESET_LOAD{
      [](const clap_host* hh, std::uint32_t kind, const char* location, const char* load_key,
         std::int32_t os_error, const char* message) {
        // A null message still becomes an empty string and not nullopt, because on_preset_load
        // tells failure from success by whether the error is present.
        of(hh).on_preset_load({kind, location ? std::optional<std::string>(location) : std::nullopt,
                               load_key ? std::optional<std::string>(load_key) : std::nullopt,
                               std::string(message ? message : ""), os_error});
      },
      [](const clap_host* hh, std::uint32_t kind, const char* location, const char* load_key) {
        of(hh).on_preset_load({kind, location ? std::optional<std::string>(location) : std::nullopt,
                               load_key ? std::optional<std::string>(load_key) : std::nullopt, std::nullopt, 0});
      }};
  static const clap_host_thread_check THREAD_CHECK{[](const clap_host* hh) { return of(hh).is_main_thread(); },
                                                   [](const clap_host* hh) { return of(hh).is_audio_thread(); }};

  if (h == nullptr || id == nullptr) {
    return nullptr;
  }
  Host& self = of(h);
  // Noted before the options are looked at, so queries that get null are recorded too, and
  // repeated ones each time.
  self.queried_.emplace_back(id);
  const std::string_view name(id);
  const auto& o = self.options_;
  if (name == CLAP_EXT_LOG && o.log) {
    return &LOG;
  }
  if (name == CLAP_EXT_PARAMS && o.params) {
    return &PARAMS;
  }
  if (name == CLAP_EXT_GUI && o.gui) {
    return &GUI;
  }
  if (name == CLAP_EXT_TIMER_SUPPORT && o.timer_support) {
    return &TIMERS;
  }
  if (name == CLAP_EXT_POSIX_FD_SUPPORT && o.posix_fd) {
    return &FDS;
  }
  if (name == CLAP_EXT_THREAD_CHECK && o.thread_check) {
    return &THREAD_CHECK;
  }
  if (name == CLAP_EXT_PRESET_LOAD && o.preset_load) {
    return &PRESET_LOAD;
  }
  return nullptr;
}

std::vector<std::string> Host::messages(clap_log_severity severity) const {
  std::vector<std::string> out;
  for (const auto& r : logs_) {
    if (r.severity == severity) {
      out.push_back(r.message);
    }
  }
  return out;
}

// Clears the event records only. Registered descriptors and timers, failures_ and the shown values
// stay, since they describe state that still holds or has yet to be checked.
void Host::clear_records() {
  logs_.clear();
  rescans_.clear();
  flush_requests_ = restart_requests_ = process_requests_ = callback_requests_ = 0;
  resize_requests_.clear();
  queried_.clear();
  preset_loads_.clear();
  gui_closed_.clear();
}

// ---- re-entrant mode ----------------------------------------------------------------------

void Host::attach(const clap_plugin* plugin) { attached_ = plugin; }

// Compares first, so destroying one plug-in does not detach another that was attached later.
void Host::detach(const clap_plugin* plugin) noexcept {
  if (attached_ == plugin) {
    attached_ = nullptr;
  }
}

// The plug-in to call back into, or null when no call may be made now. The reentering_ test stops
// recursion: if a state save started by on_log() logs again, that message is recorded but starts
// no second save.
const clap_plugin* Host::reentry_target() const noexcept {
  // A log or flush request from the audio thread must not turn into main-thread calls there.
  if (!options_.reentrant || attached_ == nullptr || reentering_ || audio_calls > 0) {
    return nullptr;
  }
  return attached_;
}

namespace {

// Marks the host as inside a call back into the plug-in for the guard's lifetime.
class Reentry {
 public:
  // The destructor sets the flag to false and does not restore an earlier value, so guards must
  // not nest. They don't, because each is made only after reentry_target() has found the flag
  // clear.
  explicit Reentry(bool& flag) noexcept : flag_(flag) { flag_ = true; }
  ~Reentry() { flag_ = false; }
  Reentry(const Reentry&) = delete;
  Reentry& operator=(const Reentry&) = delete;

 private:
  bool& flag_;
};

// For failure messages: 0.5 shown as "50 %" gives 0.5 ("50 %"). With nine significant digits, two
// doubles that differ slightly can print alike.
std::string describe(double value, const std::string& text) {
  char number[64];
  std::snprintf(number, sizeof number, "%.9g", value);
  return std::string(number) + " (\"" + text + "\")";
}

}  // namespace

// Reads every parameter the way a host fills its display. The result holds this pass only, while
// shown_ gathers across passes; a parameter that refuses a call is noted in failures_ and keeps
// its earlier entry in shown_. `where` names the occasion in the messages.
ShownValues Host::read_values(const clap_plugin* plugin, const char* where) {
  ShownValues read;
  const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  if (params == nullptr) {
    return read;
  }
  for (std::uint32_t i = 0, n = params->count(plugin); i < n; ++i) {
    clap_param_info info{};
    if (!params->get_info(plugin, i, &info)) {
      failures_.push_back(std::string(where) + ": get_info(" + std::to_string(i) + ") refused");
      continue;
    }
    // Appended piecewise: GCC 12 misreads `"\"" + std::string(...)` as an overlapping copy.
    std::string name = "\"";
    name.append(info.name).append("\"");
    double value = 0.0;
    if (!params->get_value(plugin, info.id, &value)) {
      failures_.push_back(std::string(where) + ": get_value of " + name + " refused");
      continue;
    }
    char text[256] = {};
    if (!params->value_to_text(plugin, info.id, value, text, sizeof text)) {
      failures_.push_back(std::string(where) + ": value_to_text of " + name + " refused");
      continue;
    }
    read[info.id] = ShownValue{value, text};
    shown_[info.id] = ShownValue{value, text};
  }
  return read;
}

void Host::on_rescan(std::uint32_t flags) {
  // Only these flags say that values or texts may have changed. A rescan with none of them, such
  // as one with just CLAP_PARAM_RESCAN_INFO, is recorded but reads nothing.
  constexpr std::uint32_t READS = CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT | CLAP_PARAM_RESCAN_ALL;
  const clap_plugin* plugin = reentry_target();
  if (plugin == nullptr || (flags & READS) == 0) {
    return;
  }
  const Reentry inside(reentering_);
  rescan_reads_ = read_values(plugin, "rescan");
}

void Host::on_request_resize(std::uint32_t width, std::uint32_t height) {
  const clap_plugin* plugin = reentry_target();
  if (plugin == nullptr) {
    return;
  }
  const auto* gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  if (gui == nullptr) {
    return;
  }
  // The size to give the plug-in's window, asked before the request returns.
  const Reentry inside(reentering_);
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  // The plug-in has to report the new size already while its request is running. If it asks for
  // 800 x 600 and get_size still answers 640 x 480, that is a failure.
  if (!gui->get_size(plugin, &w, &h)) {
    failures_.push_back("request_resize: get_size refused");
  } else if (w != width || h != height) {
    failures_.push_back("request_resize: asked for " + std::to_string(width) + " x " + std::to_string(height) +
                        " but get_size answers " + std::to_string(w) + " x " + std::to_string(h));
  }
}

void Host::on_request_flush() {
  if (const clap_plugin* plugin = reentry_target()) {
    const Reentry inside(reentering_);
    // The returned map is dropped; the call matters for refreshing shown_ and for the failures it
    // may add.
    read_values(plugin, "request_flush");
  }
}

void Host::on_log() {
  const clap_plugin* plugin = reentry_target();
  if (plugin == nullptr) {
    return;
  }
  // Saves the state from inside the log call, as a host may do on its own; the bytes are dropped
  // and only a refusal counts. A plug-in without the state extension passes.
  const Reentry inside(reentering_);
  const auto* state = static_cast<const clap_plugin_state*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
  OutputStream stream;
  if (state != nullptr && !state->save(plugin, stream.clap())) {
    failures_.push_back("log: state save refused");
  }
}

void Host::on_preset_load(PresetLoadReport report) {
  // Taken before the report is moved away on the next line.
  const bool loaded = !report.error.has_value();
  preset_loads_.push_back(std::move(report));
  if (const clap_plugin* plugin = reentry_target()) {
    const Reentry inside(reentering_);
    read_values(plugin, loaded ? "preset loaded" : "preset load error");
  }
}

// Takes over parameter values the plug-in sent out, as a host would to update its display. It does
// not use reentry_target(), because it runs after the plug-in's call has returned and outside any
// AudioCall made for it.
void Host::note_output(const clap_plugin* plugin, const OutputEvents& events) {
  if (!options_.reentrant || plugin != attached_ || plugin == nullptr) {
    return;
  }
  const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  if (params == nullptr) {
    return;
  }
  for (const OutEvent& event : events.events()) {
    if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE) {
      continue;
    }
    char text[256] = {};
    if (!params->value_to_text(plugin, event.param_id, event.value, text, sizeof text)) {
      failures_.push_back("output events: value_to_text of parameter " + std::to_string(event.param_id) +
                          " refused");
      continue;
    }
    // Events are taken in list order, so when a parameter occurs several times its last value
    // stays.
    shown_[event.param_id] = ShownValue{event.value, text};
  }
}

// Compares what the host last saw with what the plug-in holds now. If the host shows 0.5 and a
// state load sets 0.7 without a values rescan, shown_ still has 0.5 and a failure is added; with
// the rescan, on_rescan() has already stored 0.7.
void Host::check_shown(const char* after) {
  if (!options_.reentrant || attached_ == nullptr) {
    return;
  }
  const clap_plugin* plugin = attached_;
  const auto* params = static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
  if (params == nullptr) {
    return;
  }
  const std::string where = std::string("after ") + after;
  for (const auto& [id, shown] : shown_) {
    double value = 0.0;
    char text[256] = {};
    if (!params->get_value(plugin, id, &value) || !params->value_to_text(plugin, id, value, text, sizeof text)) {
      failures_.push_back(where + ": parameter " + std::to_string(id) + " could not be read");
      continue;
    }
    // Exact comparison is meant: both doubles come from the plug-in with no arithmetic in between.
    // The text is compared too, as it can change while the value stays the same.
    if (value != shown.value || shown.text != text) {
      failures_.push_back(where + ": parameter " + std::to_string(id) + " shows " +
                          describe(shown.value, shown.text) + " but the plug-in has " + describe(value, text));
    }
  }
}

// Counts on the calling thread and not in the Host, so the argument is unused. A counter lets
// scopes nest: leaving the inner one still leaves the thread inside the outer one.
Host::AudioCall::AudioCall(Host&) noexcept { ++audio_calls; }

Host::AudioCall::~AudioCall() { --audio_calls; }

// Inside an AudioCall even the constructing thread is not the main thread, so a single-threaded
// test can play both roles, one at a time. Any other thread outside an AudioCall is neither.
bool Host::is_main_thread() const noexcept {
  return std::this_thread::get_id() == main_thread_ && audio_calls == 0;
}

bool Host::is_audio_thread() const noexcept { return audio_calls > 0; }

// ---- streams ------------------------------------------------------------------------------

OutputStream::OutputStream(std::size_t max_per_call) : max_per_call_(max_per_call) {
  stream_.ctx = this;
  stream_.write = &OutputStream::write_of;
}

std::int64_t OutputStream::write_of(const clap_ostream* s, const void* buffer, std::uint64_t size) {
  auto& self = *static_cast<OutputStream*>(s->ctx);
  const int call = self.calls_++;
  // Calls are counted from 0, so a fail_from_ of 2 lets two writes through and fails from the
  // third on. A negative value turns this off.
  if (self.fail_from_ >= 0 && call >= self.fail_from_) {
    return self.fail_with_error_ ? -1 : 0;
  }
  // Short writes force the plug-in to loop: with a limit of 7, a write of 100 bytes takes 7 and
  // returns 7.
  const std::size_t n = std::min<std::uint64_t>(size, self.max_per_call_);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  self.bytes_.insert(self.bytes_.end(), p, p + n);
  return static_cast<std::int64_t>(n);
}

// The bytes are copied, so the caller's span need not outlive the stream.
InputStream::InputStream(std::span<const std::uint8_t> bytes, std::size_t max_per_call)
    : bytes_(bytes.begin(), bytes.end()), max_per_call_(max_per_call) {
  stream_.ctx = this;
  stream_.read = &InputStream::read_of;
}

std::int64_t InputStream::read_of(const clap_istream* s, void* buffer, std::uint64_t size) {
  auto& self = *static_cast<InputStream*>(s->ctx);
  const int call = self.calls_++;
  if (self.fail_from_ >= 0 && call >= self.fail_from_) {
    return -1;
  }
  const std::size_t left = self.bytes_.size() - self.position_;
  // Ten bytes with a limit of 4 are read as 4, 4, 2 and then 0, which is how a CLAP stream reports
  // its end.
  const std::size_t n = std::min<std::uint64_t>({size, self.max_per_call_, left});
  // Skipped at the end of the data, where an empty vector's data() may be null and memcpy must not
  // be given it.
  if (n > 0) {
    std::memcpy(buffer, self.bytes_.data() + self.position_, n);
  }
  self.position_ += n;
  return static_cast<std::int64_t>(n);
}

// ---- Plugin -------------------------------------------------------------------------------

Result<Plugin> Plugin::create(const Library& library, Host& host, std::string_view id) {
  // An empty id picks the factory's first plug-in. The instance is returned before its init has
  // been called, so the caller must call init() before anything else.
  const clap_plugin_factory* factory = library.factory();
  if (factory == nullptr) {
    return error(library.path() + " has no plug-in factory");
  }
  std::string wanted(id);
  if (wanted.empty()) {
    if (factory->get_plugin_count(factory) == 0) {
      return error(library.path() + " offers no plug-in");
    }
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
    if (d == nullptr || d->id == nullptr) {
      return error(library.path() + ": plug-in 0 has no descriptor");
    }
    wanted = d->id;
  }
  const clap_plugin* plugin = factory->create_plugin(factory, host.clap(), wanted.c_str());
  if (plugin == nullptr) {
    return error(library.path() + ": could not create " + wanted);
  }
  return Plugin(plugin, host);
}

// The source ends up null and inactive, so its destructor does nothing. The Host needs no update,
// because it attaches the clap_plugin pointer and not this wrapper.
Plugin::Plugin(Plugin&& other) noexcept
    : plugin_(std::exchange(other.plugin_, nullptr)),
      host_(other.host_),
      active_(std::exchange(other.active_, false)),
      processing_(std::exchange(other.processing_, false)),
      steady_time_(other.steady_time_) {}

Plugin::~Plugin() { destroy(); }

void Plugin::destroy() {
  if (plugin_ == nullptr) {
    return;
  }
  // The order follows the CLAP life cycle: stop processing, deactivate, destroy. Detaching comes
  // before the last step so that requests made during destruction no longer call back into the
  // instance.
  if (processing_) {
    stop_processing();
  }
  if (active_) {
    deactivate();
  }
  host_->detach(plugin_);
  plugin_->destroy(plugin_);
  plugin_ = nullptr;
}

bool Plugin::init() {
  if (!plugin_->init(plugin_)) {
    return false;
  }
  // Attached only after init has succeeded, so requests made during init are recorded but not
  // answered with calls into a half-built plug-in. The first read fills shown_.
  if (host_->options().reentrant) {
    // A host lists the parameters with their values once the plug-in is ready.
    host_->attach(plugin_);
    host_->read_values(plugin_, "init");
  }
  return true;
}

bool Plugin::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
  const bool ok = plugin_->activate(plugin_, sample_rate, min_frames, max_frames);
  // A refused activation leaves the flags as they were; a successful one restarts the steady time
  // at 0.
  if (ok) {
    active_ = true;
    steady_time_ = 0;
  }
  return ok;
}

void Plugin::deactivate() {
  plugin_->deactivate(plugin_);
  active_ = false;
  processing_ = false;
}

bool Plugin::start_processing() {
  Host::AudioCall audio(*host_);
  const bool ok = plugin_->start_processing(plugin_);
  // A refused repeat of the call does not clear the flag set by an earlier success, so destroy()
  // still stops processing.
  processing_ = processing_ || ok;
  return ok;
}

void Plugin::stop_processing() {
  Host::AudioCall audio(*host_);
  plugin_->stop_processing(plugin_);
  processing_ = false;
}

void Plugin::reset() {
  Host::AudioCall audio(*host_);
  plugin_->reset(plugin_);
}

// Passes the caller's struct through as it is: the steady time is not advanced and the output
// events are not noted. The overload taking buffers and events does both.
clap_process_status Plugin::process(const clap_process& call) {
  Host::AudioCall audio(*host_);
  return plugin_->process(plugin_, &call);
}

clap_process process_call(std::uint32_t frames, std::span<const clap_audio_buffer> inputs,
                          std::span<clap_audio_buffer> outputs, const InputEvents& events,
                          OutputEvents& out_events) {
  // The struct only borrows the buffers and event lists, which must live until the process call
  // returns. steady_time stays 0 here, and the null transport tells the plug-in that there is no
  // timeline information.
  clap_process call{};
  call.frames_count = frames;
  call.transport = nullptr;
  call.audio_inputs = inputs.empty() ? nullptr : inputs.data();
  call.audio_outputs = outputs.empty() ? nullptr : outputs.data();
  call.audio_inputs_count = static_cast<std::uint32_t>(inputs.size());
  call.audio_outputs_count = static_cast<std::uint32_t>(outputs.size());
  call.in_events = events.clap();
  call.out_events = out_events.clap();
  return call;
}

clap_process_status Plugin::process(std::uint32_t frames, std::span<const clap_audio_buffer> inputs,
                                    std::span<clap_audio_buffer> outputs, const InputEvents& events,
                                    OutputEvents& out_events) {
  clap_process call = process_call(frames, inputs, outputs, events, out_events);
  // The block gets the time of its first frame: three blocks of 64 frames see 0, 64 and 128. The
  // time moves on whatever status comes back.
  call.steady_time = steady_time_;
  steady_time_ += frames;
  const clap_process_status status = process(call);
  // The AudioCall ended when process() returned, so the value_to_text calls made here run as the
  // main thread if this is the host's own.
  host_->note_output(plugin_, out_events);
  return status;
}

clap_process_status Plugin::process(AudioPort& in, AudioPort& out, const InputEvents& events,
                                    OutputEvents& out_events) {
  const clap_audio_buffer inputs[1] = {in.clap()};
  clap_audio_buffer outputs[1] = {out.clap()};
  // The output port sets the frame count, so the input port must hold at least as many frames.
  return process(static_cast<std::uint32_t>(out.frames()), inputs, outputs, events, out_events);
}

clap_process_status Plugin::process_in_place(AudioPort& port, const InputEvents& events,
                                             OutputEvents& out_events) {
  // One view serves as both input and output, so the plug-in sees identical channel pointers on
  // both sides.
  const clap_audio_buffer view = port.clap();
  const clap_audio_buffer inputs[1] = {view};
  clap_audio_buffer outputs[1] = {view};
  return process(static_cast<std::uint32_t>(port.frames()), inputs, outputs, events, out_events);
}

const void* Plugin::extension(const char* id) const { return plugin_->get_extension(plugin_, id); }

std::uint32_t Plugin::param_count() const {
  const auto* p = extension_as<clap_plugin_params>(CLAP_EXT_PARAMS);
  return p ? p->count(plugin_) : 0;
}

std::optional<clap_param_info> Plugin::param_info(std::uint32_t index) const {
  const auto* p = extension_as<clap_plugin_params>(CLAP_EXT_PARAMS);
  clap_param_info info{};
  if (p == nullptr || !p->get_info(plugin_, index, &info)) {
    return std::nullopt;
  }
  return info;
}

std::optional<double> Plugin::param_value(clap_id id) const {
  const auto* p = extension_as<clap_plugin_params>(CLAP_EXT_PARAMS);
  double v = 0.0;
  if (p == nullptr || !p->get_value(plugin_, id, &v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> Plugin::value_to_text(clap_id id, double value, std::uint32_t capacity) const {
  const auto* p = extension_as<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (p == nullptr) {
    return std::nullopt;
  }
  // Guard bytes past the capacity catch a plug-in that writes beyond it.
  std::vector<char> buffer(capacity + 16, '\x7f');
  // The plug-in is told `capacity`, not the buffer's real size, so the 16 extra bytes are outside
  // what it may write.
  if (!p->value_to_text(plugin_, id, value, buffer.data(), capacity)) {
    return std::nullopt;
  }
  // With a capacity of 8 the buffer has 24 bytes, and bytes 8 to 23 must still hold the fill
  // value.
  for (std::size_t i = capacity; i < buffer.size(); ++i) {
    if (buffer[i] != '\x7f') {
      return std::string("<overrun>");
    }
  }
  // The fill value is not zero, so a text the plug-in left without a terminator is found here and
  // reported. A capacity of 0 has no room for one and gives the same answer if the plug-in accepts
  // the call.
  const auto end = std::find(buffer.begin(), buffer.begin() + capacity, '\0');
  if (end == buffer.begin() + capacity) {
    return std::string("<unterminated>");
  }
  return std::string(buffer.begin(), end);
}

std::optional<double> Plugin::text_to_value(clap_id id, const char* text) const {
  const auto* p = extension_as<clap_plugin_params>(CLAP_EXT_PARAMS);
  double v = 0.0;
  if (p == nullptr || !p->text_to_value(plugin_, id, text, &v)) {
    return std::nullopt;
  }
  return v;
}

bool Plugin::flush(const InputEvents& events, OutputEvents& out_events) {
  const auto* p = extension_as<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (p == nullptr) {
    return false;
  }
  // CLAP wants flush on the audio thread while the plug-in is active and on the main thread
  // otherwise, so only the first case is an AudioCall. Its scope ends before note_output() asks
  // for texts.
  if (active_) {
    Host::AudioCall audio(*host_);
    p->flush(plugin_, events.clap(), out_events.clap());
  } else {
    p->flush(plugin_, events.clap(), out_events.clap());
  }
  host_->note_output(plugin_, out_events);
  return true;
}

// nullopt stands for a missing state extension as well as a refused save; a save that writes
// nothing but succeeds gives an empty vector.
std::optional<std::vector<std::uint8_t>> Plugin::save_state(std::size_t max_per_write) {
  OutputStream stream(max_per_write);
  if (!save_state(stream)) {
    return std::nullopt;
  }
  return stream.bytes();
}

bool Plugin::save_state(OutputStream& stream) {
  const auto* s = extension_as<clap_plugin_state>(CLAP_EXT_STATE);
  return s != nullptr && s->save(plugin_, stream.clap());
}

bool Plugin::load_state(std::span<const std::uint8_t> bytes, std::size_t max_per_read) {
  InputStream stream(bytes, max_per_read);
  return load_state(stream);
}

bool Plugin::load_state(InputStream& stream) {
  const auto* s = extension_as<clap_plugin_state>(CLAP_EXT_STATE);
  const bool loaded = s != nullptr && s->load(plugin_, stream.clap());
  // Whatever the outcome, the host must not be left showing values the plug-in no longer has.
  host_->check_shown("state load");
  return loaded;
}

bool Plugin::load_preset(std::uint32_t kind, const char* location, const char* load_key) {
  const auto* p = extension_as<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD);
  // Older plug-ins know this extension only under its draft id, so that is asked for second.
  if (p == nullptr) {
    p = extension_as<clap_plugin_preset_load>(CLAP_EXT_PRESET_LOAD_COMPAT);
  }
  return p != nullptr && p->from_location(plugin_, kind, location, load_key);
}

// No extension gives an empty list, while a page that the plug-in counts but then refuses gives
// nullopt and drops the pages read so far.
std::optional<std::vector<clap_remote_controls_page>> Plugin::remote_pages() const {
  const auto* r = extension_as<clap_plugin_remote_controls>(CLAP_EXT_REMOTE_CONTROLS);
  if (r == nullptr) {
    r = extension_as<clap_plugin_remote_controls>(CLAP_EXT_REMOTE_CONTROLS_COMPAT);
  }
  std::vector<clap_remote_controls_page> pages;
  if (r == nullptr) {
    return pages;
  }
  for (std::uint32_t i = 0, n = r->count(plugin_); i < n; ++i) {
    clap_remote_controls_page page{};
    if (!r->get(plugin_, i, &page)) {
      return std::nullopt;
    }
    pages.push_back(page);
  }
  return pages;
}

bool Plugin::poll_fds(int timeout_ms) {
  const auto* f = extension_as<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
  if (f == nullptr || host_->fds().empty()) {
    return false;
  }
  // The poll list is built before any callback, so on_fd may register or unregister descriptors
  // without disturbing the loop below.
  std::vector<pollfd> watched;
  for (const FdRecord& r : host_->fds()) {
    // A descriptor without the read flag is still watched, because poll reports errors and
    // hang-ups even when no events are asked for.
    watched.push_back(pollfd{r.fd, static_cast<short>((r.flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0), 0});
  }
  // 0 is a timeout and a negative result a failed or interrupted poll; both mean that no callback
  // ran.
  if (::poll(watched.data(), watched.size(), timeout_ms) <= 0) {
    return false;
  }
  bool any = false;
  for (const pollfd& p : watched) {
    if (p.revents != 0) {
      clap_posix_fd_flags flags = 0;
      if ((p.revents & POLLIN) != 0) {
        flags |= CLAP_POSIX_FD_READ;
      }
      // Checked apart from POLLIN, as a closed pipe with data left can report both, and the
      // plug-in then gets both flags in one call.
      if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        flags |= CLAP_POSIX_FD_ERROR;
      }
      f->on_fd(plugin_, p.fd, flags);
      any = true;
    }
  }
  return any;
}

bool Plugin::fire_timers() {
  const auto* t = extension_as<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  if (t == nullptr) {
    return false;
  }
  // Copy: a timer callback may register or unregister timers.
  const std::vector<TimerRecord> timers = host_->timers();
  // Fires each timer registered at the start once, without waiting for or looking at its period.
  // One registered by a callback waits for the next call.
  for (const auto& timer : timers) {
    t->on_timer(plugin_, timer.id);
  }
  return true;
}

}  // namespace ondrel::host
