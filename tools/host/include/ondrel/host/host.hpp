#pragma once
// A small CLAP host for tests and command-line tools: loads a plug-in library, offers the host
// callbacks a plug-in may ask for and records every request, and drives an instance through its
// lifecycle.
//
//   auto lib = Library::open("prismel.clap");          // dlopen + clap_entry.init
//   Host host;                                          // records logs, rescans, flush requests
//   auto plugin = Plugin::create(*lib, host);           // first plug-in of the factory
//   plugin->init(); plugin->activate(48000);
//   AudioPort in(2, 256), out(2, 256);
//   InputEvents ev; ev.param_value(0, 10, 50.0);
//   OutputEvents out_ev;
//   plugin->process(in, out, ev, out_ev);
//
// Everything is meant for the thread that built the Host (the "main thread"); the audio calls
// mark themselves as audio-thread calls for the host's thread check.
//
// Re-entrant mode (HostOptions::reentrant) behaves like the hosts people use: from inside its
// callbacks it calls back into the plug-in it serves (the last one initialised), reading every
// parameter's value and text inside `rescan`, every value inside `request_flush`, the state
// inside a log call and the gui's size inside an accepted `request_resize` (it must be the
// size asked for). A refusal, or a value that no
// longer matches the plug-in's once its call returns, is recorded in `reentry_failures()`;
// tests check that list. Callbacks from the audio thread and callbacks made from inside such
// a nested call are not re-entered.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/clap/abi.h"
#include "ondrel/host/audio.hpp"
#include "ondrel/host/events.hpp"

namespace ondrel::host {

// A plug-in library opened with dlopen whose clap_entry has been initialised. Closing it (the
// destructor) calls deinit and dlclose.
class Library {
 public:
  static Result<Library> open(const std::string& path);
  // An entry linked into the calling program (tests of a product without a shared library);
  // init is called now and deinit on destruction, nothing is loaded or unloaded.
  static Result<Library> from_entry(const clap_plugin_entry& entry, std::string name);
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  const clap_plugin_entry& entry() const noexcept { return *entry_; }
  // The plug-in factory, or null when the library offers none.
  const clap_plugin_factory* factory() const;
  std::vector<const clap_plugin_descriptor*> descriptors() const;
  const std::string& path() const noexcept { return path_; }

 private:
  Library(void* handle, const clap_plugin_entry* entry, std::string path)
      : handle_(handle), entry_(entry), path_(std::move(path)) {}
  void close() noexcept;

  void* handle_ = nullptr;
  const clap_plugin_entry* entry_ = nullptr;
  std::string path_;
};

// Which host extensions the host offers, and how it answers requests.
struct HostOptions {
  bool log = true;
  bool params = true;
  bool gui = true;
  bool timer_support = true;
  bool posix_fd = true;  // the posix-fd-support extension
  bool thread_check = true;
  bool preset_load = true;    // the preset-load extension (outcomes of preset loads)
  bool accept_resize = true;  // answer to gui request_resize
  bool accept_timer = true;   // answer to register_timer
  bool accept_fd = true;      // answer to register_fd
  bool echo_logs = false;     // also print every log message on standard error
  bool reentrant = false;     // call back into the plug-in from inside callbacks (above)
};

struct LogRecord {
  clap_log_severity severity;
  std::string message;
};

struct FdRecord {
  int fd;
  clap_posix_fd_flags flags;
};

struct TimerRecord {
  clap_id id;
  std::uint32_t period_ms;
};

// What the plug-in told the preset-load extension about one load: `loaded`, or `on_error`
// with its message.
struct PresetLoadReport {
  std::uint32_t kind = 0;
  std::optional<std::string> location;
  std::optional<std::string> load_key;
  std::optional<std::string> error;  // none: loaded
  std::int32_t os_error = 0;
  bool operator==(const PresetLoadReport&) const = default;
};

// A parameter as a host's parameter window shows it: the value and its text as last read from
// the plug-in.
struct ShownValue {
  double value = 0.0;
  std::string text;
  bool operator==(const ShownValue&) const = default;
};
using ShownValues = std::map<clap_id, ShownValue>;

// The host side of the CLAP conversation. Not movable: the clap_host record points at it.
class Host {
 public:
  explicit Host(HostOptions options = {});
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const clap_host* clap() const noexcept { return &host_; }
  const HostOptions& options() const noexcept { return options_; }
  HostOptions& options() noexcept { return options_; }

  // Recorded requests, oldest first.
  const std::vector<LogRecord>& logs() const noexcept { return logs_; }
  std::vector<std::string> messages(clap_log_severity severity) const;
  const std::vector<std::uint32_t>& rescans() const noexcept { return rescans_; }
  int flush_requests() const noexcept { return flush_requests_; }
  int restart_requests() const noexcept { return restart_requests_; }
  int process_requests() const noexcept { return process_requests_; }
  int callback_requests() const noexcept { return callback_requests_; }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& resize_requests() const noexcept {
    return resize_requests_;
  }
  const std::vector<PresetLoadReport>& preset_loads() const noexcept { return preset_loads_; }
  // Timers currently registered (unregistering removes them).
  const std::vector<TimerRecord>& timers() const noexcept { return timers_; }
  // Descriptors currently watched for the plug-in (unregistering removes them).
  const std::vector<FdRecord>& fds() const noexcept { return fds_; }
  // The gui's `closed` calls, with their was_destroyed flags.
  const std::vector<bool>& gui_closed() const noexcept { return gui_closed_; }
  // Extension ids the plug-in asked for, including ones the host does not offer.
  const std::vector<std::string>& queried_extensions() const noexcept { return queried_; }

  // Forgets every recorded request (registered timers stay).
  void clear_records();

  // Re-entrant mode. What the host shows for each parameter (read after init, inside rescan,
  // request_flush and the preset-load callbacks, and taken from the parameter value events the
  // plug-in writes in process and flush), the values read inside the last value rescan, and every
  // refusal or stale value met so far, as "<callback>: <what went wrong>".
  const ShownValues& shown_values() const noexcept { return shown_; }
  const ShownValues& rescan_reads() const noexcept { return rescan_reads_; }
  const std::vector<std::string>& reentry_failures() const noexcept { return failures_; }
  void clear_reentry_failures() { failures_.clear(); }
  // Compares every shown value with what the plug-in answers now; each difference is recorded
  // as a stale value. The test host's Plugin does this after every state load.
  void check_shown(const char* after);

  // While an AudioCall lives, the calling thread is the host's audio thread. Kept per thread,
  // so that a real audio thread can process while the main thread runs the editor.
  class AudioCall {
   public:
    explicit AudioCall(Host& host) noexcept;
    ~AudioCall();
    AudioCall(const AudioCall&) = delete;
    AudioCall& operator=(const AudioCall&) = delete;
  };

  bool is_main_thread() const noexcept;
  bool is_audio_thread() const noexcept;

 private:
  friend class Plugin;

  static Host& of(const clap_host* host);
  static const void* get_extension(const clap_host* host, const char* id);

  // Re-entrant mode: the plug-in the callbacks call back into.
  void attach(const clap_plugin* plugin);
  void detach(const clap_plugin* plugin) noexcept;
  // The attached plug-in when a callback may call back into it now, else null.
  const clap_plugin* reentry_target() const noexcept;
  // Reads every parameter's value and text into the shown values, recording refusals.
  ShownValues read_values(const clap_plugin* plugin, const char* where);
  void on_rescan(std::uint32_t flags);
  void on_request_flush();
  void on_request_resize(std::uint32_t width, std::uint32_t height);
  void on_log();
  void on_preset_load(PresetLoadReport report);
  // Re-entrant mode: the values of the plug-in's parameter value events become shown values.
  void note_output(const clap_plugin* plugin, const OutputEvents& events);

  HostOptions options_;
  clap_host host_{};
  std::thread::id main_thread_;

  std::vector<LogRecord> logs_;
  std::vector<std::uint32_t> rescans_;
  int flush_requests_ = 0;
  int restart_requests_ = 0;
  int process_requests_ = 0;
  int callback_requests_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resize_requests_;
  std::vector<TimerRecord> timers_;
  std::vector<FdRecord> fds_;
  std::vector<bool> gui_closed_;
  clap_id next_timer_ = 1;
  std::vector<std::string> queried_;
  std::vector<PresetLoadReport> preset_loads_;

  const clap_plugin* attached_ = nullptr;
  bool reentering_ = false;
  ShownValues shown_;
  ShownValues rescan_reads_;
  std::vector<std::string> failures_;
};

// State streams over memory. The output stream accepts at most `max_per_call` bytes per write
// and can be told to fail; the input stream likewise hands out at most `max_per_call` bytes.
class OutputStream {
 public:
  explicit OutputStream(std::size_t max_per_call = std::numeric_limits<std::size_t>::max());
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  const clap_ostream* clap() const noexcept { return &stream_; }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  int calls() const noexcept { return calls_; }
  // Every write from the n-th on (counting from 0) fails with -1, or accepts 0 bytes.
  void fail_from(int call, bool with_error = true) noexcept {
    fail_from_ = call;
    fail_with_error_ = with_error;
  }

 private:
  static std::int64_t write_of(const clap_ostream* s, const void* buffer, std::uint64_t size);
  std::size_t max_per_call_;
  std::vector<std::uint8_t> bytes_;
  int calls_ = 0;
  int fail_from_ = -1;
  bool fail_with_error_ = true;
  clap_ostream stream_{};
};

class InputStream {
 public:
  explicit InputStream(std::span<const std::uint8_t> bytes,
                       std::size_t max_per_call = std::numeric_limits<std::size_t>::max());
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  const clap_istream* clap() const noexcept { return &stream_; }
  int calls() const noexcept { return calls_; }
  // Every read from the n-th on (counting from 0) fails with -1.
  void fail_from(int call) noexcept { fail_from_ = call; }

 private:
  static std::int64_t read_of(const clap_istream* s, void* buffer, std::uint64_t size);
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::size_t max_per_call_;
  int calls_ = 0;
  int fail_from_ = -1;
  clap_istream stream_{};
};

// The record of one block over raw port records, for a caller that makes the raw call itself
// (steady time 0, no transport). The records and event lists must outlive the call.
clap_process process_call(std::uint32_t frames, std::span<const clap_audio_buffer> inputs,
                          std::span<clap_audio_buffer> outputs, const InputEvents& events,
                          OutputEvents& out_events);

// One plug-in instance. The destructor stops processing, deactivates and destroys it as needed.
class Plugin {
 public:
  // create_plugin for `id` (the factory's first plug-in when empty); init is not called yet.
  static Result<Plugin> create(const Library& library, Host& host, std::string_view id = {});
  Plugin(Plugin&& other) noexcept;
  Plugin& operator=(Plugin&&) = delete;
  Plugin(const Plugin&) = delete;
  ~Plugin();

  const clap_plugin* clap() const noexcept { return plugin_; }
  Host& host() const noexcept { return *host_; }

  bool init();
  bool activate(double sample_rate, std::uint32_t min_frames = 1, std::uint32_t max_frames = 4096);
  void deactivate();
  bool start_processing();
  void stop_processing();
  void reset();
  bool is_active() const noexcept { return active_; }
  bool is_processing() const noexcept { return processing_; }
  // destroy now (the destructor would otherwise); the object is empty afterwards.
  void destroy();

  // The raw call: the record is passed unchanged.
  clap_process_status process(const clap_process& call);
  // One block over whole ports: frames = the ports' frame count (the output's when both exist).
  clap_process_status process(AudioPort& in, AudioPort& out, const InputEvents& events, OutputEvents& out_events);
  // One block processed in place on one 32-bit port (input and output share the buffers).
  clap_process_status process_in_place(AudioPort& port, const InputEvents& events, OutputEvents& out_events);
  // One block over raw port records.
  clap_process_status process(std::uint32_t frames, std::span<const clap_audio_buffer> inputs,
                              std::span<clap_audio_buffer> outputs, const InputEvents& events,
                              OutputEvents& out_events);

  // The plug-in's extension table, or null.
  const void* extension(const char* id) const;
  template <typename T>
  const T* extension_as(const char* id) const {
    return static_cast<const T*>(extension(id));
  }

  // Params extension (empty / false when the plug-in has none or refuses).
  std::uint32_t param_count() const;
  std::optional<clap_param_info> param_info(std::uint32_t index) const;
  std::optional<double> param_value(clap_id id) const;
  std::optional<std::string> value_to_text(clap_id id, double value, std::uint32_t capacity = 256) const;
  std::optional<double> text_to_value(clap_id id, const char* text) const;
  // params.flush; an audio-thread call while the plug-in is active.
  bool flush(const InputEvents& events, OutputEvents& out_events);

  // State extension.
  std::optional<std::vector<std::uint8_t>> save_state(
      std::size_t max_per_write = std::numeric_limits<std::size_t>::max());
  bool save_state(OutputStream& stream);
  bool load_state(std::span<const std::uint8_t> bytes,
                  std::size_t max_per_read = std::numeric_limits<std::size_t>::max());
  bool load_state(InputStream& stream);

  // Fires every timer registered with the host (timer-support extension); false without one.
  bool fire_timers();
  // Waits up to `timeout_ms` for a watched descriptor to become readable (or fail) and passes
  // each ready one to the plug-in's on_fd; false when none was ready.
  bool poll_fds(int timeout_ms = 0);
  // The gui extension, or null.
  const clap_plugin_gui* gui() const { return extension_as<clap_plugin_gui>(CLAP_EXT_GUI); }

  // Preset-load extension (under either id); false when the plug-in has none or refuses.
  bool load_preset(std::uint32_t kind, const char* location, const char* load_key = nullptr);

  // Remote-controls extension (under either id): every page in order; empty without one, and
  // none when the plug-in refuses a page it counted.
  std::optional<std::vector<clap_remote_controls_page>> remote_pages() const;

 private:
  Plugin(const clap_plugin* plugin, Host& host) : plugin_(plugin), host_(&host) {}

  const clap_plugin* plugin_ = nullptr;
  Host* host_ = nullptr;
  bool active_ = false;
  bool processing_ = false;
  std::int64_t steady_time_ = 0;
};

}  // namespace ondrel::host
