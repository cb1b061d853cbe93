#pragma once
// prismel-snapshot: renders the Prismel editor offscreen into a PNG at a chosen moment while
// audio (a file or a generated tone) plays through the plug-in. The plug-in instance is the
// real one, built in-process through the product's CLAP entry and driven through the test
// host: its engine runs behind the real bridge and telemetry, and the editor view is built
// over the instance's own editor state and ticked every 16 ms of the editor clock, as a host
// timer would, with raw pointer events for hovering and dragging.

#include <ostream>
#include <span>
#include <string_view>

namespace prismel {

// The whole tool: arguments without the program name; a summary on `out`, errors as one line
// on `err`. Returns the process exit code (0 on success).
int run_snapshot_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace prismel
