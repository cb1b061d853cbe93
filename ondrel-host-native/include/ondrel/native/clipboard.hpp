#pragma once
// The X11 CLIPBOARD selection as UTF-8 text, read through a shell's connection and window.
// Reading asks the selection's owner for UTF8_STRING and waits at most CLIPBOARD_WAIT_MS for
// the answer; events that arrive meanwhile stay queued for the shell. Once the shell is gone
// the clipboard has no text.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "ondrel/clipboard.hpp"

namespace ondrel::native {

class Shell;

inline constexpr int CLIPBOARD_WAIT_MS = 200;

class SystemClipboard final : public Clipboard {
 public:
  explicit SystemClipboard(Shell& shell);
  ~SystemClipboard() override;
  SystemClipboard(const SystemClipboard&) = delete;
  SystemClipboard& operator=(const SystemClipboard&) = delete;

  // None without an owner, without UTF-8 text, for an empty or ill-formed text, for a
  // transfer in pieces (INCR, texts of several megabytes) and after CLIPBOARD_WAIT_MS.
  std::optional<std::string> text() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondrel::native
