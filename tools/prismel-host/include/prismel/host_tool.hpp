#pragma once
// prismel-host: a small CLAP host that shows Prismel's editor in a window of its own on X11
// while an audio file plays through the plug-in, so the display moves.
//
// It loads the plug-in library through the test host, makes a top-level window, embeds the
// editor with the gui extension (create, set_parent, show), drives the editor from a host
// timer and, unless told otherwise, from posix-fd-support, and streams the audio file (looping)
// through the plug-in on its own audio thread at the file's own pace. What the plug-in outputs
// can be written to a file, and a picture of the editor taken when it quits.

#include <ostream>
#include <span>
#include <string_view>

namespace prismel {

// The whole tool: arguments without the program name; a summary on `out`, errors as one line
// on `err`. Returns the process exit code (0 on success).
int run_host_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace prismel
