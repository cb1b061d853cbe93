#pragma once
// ondrel-gallery: pictures the framework gallery's editor, optionally with one of its panels
// open, as a PNG at a chosen zoom.

#include <ostream>
#include <span>
#include <string_view>

namespace ondrel::gallery {

// The whole tool: arguments without the program name; a summary on `out`, errors as one line
// on `err`. Returns the process exit code (0 on success).
int run_gallery_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace ondrel::gallery
