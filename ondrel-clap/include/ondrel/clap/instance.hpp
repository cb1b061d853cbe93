#pragma once
// One plug-in instance: the CLAP plug-in object and its three parts.
//   Shared     - read from every thread: the parameter ids and the processing flag.
//   MainThread - the host's main thread only: the host link while inactive, the editor end.
//   Processor  - the audio thread only, between activate and deactivate (processor.hpp).
// Instance routes every CLAP call to the part that implements it, refuses calls made in the
// wrong state or (when the host offers clap.thread-check) on the wrong thread and reports them
// to the host's log.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "ondrel/bridge/link.hpp"
#include "ondrel/clap/abi.h"
#include "ondrel/clap/link.hpp"
#include "ondrel/clap/log.hpp"
#include "ondrel/clap/param_ids.hpp"
#include "ondrel/clap/plugin.hpp"
#include "ondrel/clap/processor.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/native/window.hpp"

namespace ondrel::clap {

inline constexpr std::size_t RING_CAPACITY = 1024;

// The thread a CLAP call must come from.
enum class CallThread { Main, Audio, Any };

struct Shared {
  explicit Shared(ParamIds ids) : param_ids(std::move(ids)) {}
  const ParamIds param_ids;
  // True between start_processing and stop_processing. Plain loads and stores: a stale read
  // only changes whether the main thread asks the host for a parameter flush.
  std::atomic<bool> processing{false};
};

// Calls into the host are made only while the editor state is not borrowed: hosts call back
// from inside them (values from inside rescan and request_flush, a state save from inside a
// log call) and would find the editor state busy. Every such call goes through the members
// below, which borrow the editor state only around their own work.
struct MainThread {
  MainThread(const clap_host* host, Shared& shared, Link link, SharedEditorState editor_state)
      : link(std::move(link)), host(host), shared(shared), editor_state(std::move(editor_state)) {}

  // When the editor state sent something to the engine side (its flush-requested flag, taken
  // here) and the plug-in is not processing (a process call would carry it anyway), asks the
  // host for a parameter flush. Skipped while the editor state is busy: the flag stays set.
  // The editor state must not be borrowed by the caller.
  void request_flush_if_needed() const noexcept;
  // Asks the host to read every parameter value again. The editor state must not be borrowed
  // by the caller.
  void rescan_values() const noexcept;
  // The host's params extension, or null.
  const clap_host_params* host_params() const noexcept;
  // The host's preset-load extension (either id), or null.
  const clap_host_preset_load* host_preset_load() const noexcept;

  // Present while inactive; activate moves it into the processor and deactivate back.
  std::optional<Link> link;
  const clap_host* host;
  Shared& shared;
  // Lives as long as the instance; owns the editor's end of the bridge.
  SharedEditorState editor_state;
  // Editor zoom level, stored in the state chunk.
  float zoom = 1.0f;
  // The editor's base size: the layout's logical size.
  Size editor_size;

  // The gui extension's part (gui.hpp). Host calls are made only while nothing is borrowed.
  bool gui_created = false;
  // Host size units per logical unit: the display's backing scale (X11 sizes are pixels),
  // read when the gui is created and taken from each window that opens.
  double backing_scale = 1.0;
  // Between a successful set_parent and the gui destroy (or the editor closing on its own
  // when the X server goes away or the host destroys its window).
  std::optional<native::EmbeddedWindow> window;
  struct HostTimer {
    const clap_host_timer_support* extension;
    clap_id id;
  };
  // From the first successful set_parent to the gui destroy.
  std::optional<HostTimer> timer;
  // Descriptors of the window the host watches for us (its X connection, and a 16 ms timer
  // descriptor when the host gave no timer), with the host's extension.
  const clap_host_posix_fd_support* fd_support = nullptr;
  std::vector<int> watched_fds;
};

class Instance {
 public:
  Instance(const OndrelPlugin& product, const clap_plugin_descriptor& descriptor, const clap_host* host) noexcept;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const clap_plugin* clap() const noexcept { return &plugin_; }

  // The instance behind a plug-in pointer of ours; null (reported on standard error) for a
  // null pointer.
  static Instance* from(const clap_plugin* plugin, const char* call) noexcept;
  // Refuses a call outside the initialised phase or from another thread than `thread` (both
  // logged as host misuse).
  bool ready(const char* call, CallThread thread = CallThread::Main) const noexcept;
  // Refuses a call from another thread than `thread`, when the host can tell (logged as host
  // misuse). Any thread.
  bool on_thread(const char* call, CallThread thread) const noexcept;

  const OndrelPlugin& product() const noexcept { return product_; }
  const HostLog& log() const noexcept { return log_; }
  bool is_active() const noexcept { return processor_ != nullptr; }
  const Shared* shared() const noexcept { return shared_.get(); }
  // Present once init succeeded.
  MainThread* main_thread() noexcept { return main_.get(); }
  // Present while active.
  Processor* processor() noexcept { return processor_.get(); }

 private:
  enum class Phase { Created, Initialising, Ready, Failed, Destroying };

  ~Instance();

  bool init();
  void destroy() noexcept;
  bool activate(double sample_rate);
  void deactivate() noexcept;
  bool start_processing() noexcept;
  void stop_processing() noexcept;
  void reset() noexcept;
  clap_process_status process(const clap_process* call) noexcept;
  const void* get_extension(const char* id) noexcept;

  // Refuses a call without an active processor, or from another thread than `thread` (logged
  // as host misuse).
  bool active(const char* call, CallThread thread) const noexcept;

  const OndrelPlugin& product_;
  clap_plugin plugin_{};
  HostLog log_;
  const clap_host* host_;
  // The host's thread-check extension, looked up by init; null when the host has none.
  const clap_host_thread_check* thread_check_ = nullptr;
  Phase phase_ = Phase::Created;
  std::unique_ptr<Shared> shared_;
  std::unique_ptr<MainThread> main_;
  std::unique_ptr<Processor> processor_;
};

}  // namespace ondrel::clap
