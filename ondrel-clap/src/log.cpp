/*
 * Sends a line to the host's log extension, or to stderr when the host offers none. Both message
 * overloads go through extension(), which asks the host once and keeps the answer, and fall back
 * to detail().
 */
#include "ondrel/clap/log.hpp"

#include <cstdio>
#include <string>

namespace ondrel::clap {

const clap_host_log* HostLog::extension() const noexcept {
  if (!looked_up_) {
    // Set before the query, so a host without the extension is not asked again either.
    looked_up_ = true;
    if (host_ != nullptr && host_->get_extension != nullptr) {
      const auto* log = static_cast<const clap_host_log*>(host_->get_extension(host_, CLAP_EXT_LOG));
      log_ = (log != nullptr && log->log != nullptr) ? log : nullptr;
    }
  }
  return log_;
}

void HostLog::message(clap_log_severity severity, const char* text) const noexcept {
  if (const clap_host_log* log = extension()) {
    log->log(host_, severity, text);
  } else {
    detail(text);
  }
}

void HostLog::message(clap_log_severity severity, std::string_view text) const {
  const clap_host_log* log = extension();
  // The host takes a C string and would stop at the first NUL, so such text goes to stderr whole.
  if (log == nullptr || text.find('\0') != std::string_view::npos) {
    detail(text);
    return;
  }
  const std::string terminated(text);
  log->log(host_, severity, terminated.c_str());
}

void HostLog::detail(std::string_view detail) const noexcept {
  // fwrite, not a format: the detail may hold NUL bytes.
  std::fwrite(plugin_id_.data(), 1, plugin_id_.size(), stderr);
  std::fwrite(": ", 1, 2, stderr);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace ondrel::clap
