#pragma once
// The system clipboard as the editor reads it (text fields paste from it). The native window
// installs its implementation in the editor state while it is open.
//
// Main thread only.

#include <optional>
#include <string>

namespace ondrel {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; none when it holds no text, or an empty one.
  virtual std::optional<std::string> text() = 0;
};

}  // namespace ondrel
