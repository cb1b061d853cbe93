#pragma once
// Reports from the binding to the host: plug-in errors (CLAP_LOG_ERROR), host misuse
// (CLAP_LOG_HOST_MISBEHAVING) and developer detail lines on standard error.
//
// The host's log extension is looked up once and cached; when the host has none, or a message
// cannot travel as a C string (it holds a NUL byte), the message goes to standard error as
// "<plug-in id>: <message>".
//
// Hosts may call back into the plug-in from inside a log call (a state save, for one), so no
// caller logs while it holds the editor state.

#include <string_view>

#include "ondrel/clap/abi.h"

namespace ondrel::clap {

class HostLog {
 public:
  HostLog(const clap_host* host, std::string_view plugin_id) noexcept : host_(host), plugin_id_(plugin_id) {}

  // Looks the host's log extension up now (main thread, from init), so that later messages
  // from the audio thread only read the cached pointer.
  void prepare() const noexcept { extension(); }

  // Any thread. A C-string message is passed on without copying (the audio thread's errors
  // are constant texts).
  void message(clap_log_severity severity, const char* text) const noexcept;
  // Main thread: copies the text to terminate it.
  void message(clap_log_severity severity, std::string_view text) const;

  void error(std::string_view text) const { message(CLAP_LOG_ERROR, text); }
  void host_misbehaving(const char* text) const noexcept { message(CLAP_LOG_HOST_MISBEHAVING, text); }

  // One developer detail line on standard error: "<plug-in id>: <detail>".
  void detail(std::string_view detail) const noexcept;

 private:
  const clap_host_log* extension() const noexcept;

  const clap_host* host_;
  std::string_view plugin_id_;
  mutable const clap_host_log* log_ = nullptr;
  mutable bool looked_up_ = false;
};

}  // namespace ondrel::clap
