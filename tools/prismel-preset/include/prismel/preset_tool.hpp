#pragma once
// prismel-preset: manages the user's Prismel presets from the command line (on Linux the
// faceplate has no preset browser). Works on the same folder tree the plug-in uses, under HOME.

#include <iosfwd>
#include <span>
#include <string_view>

namespace prismel {

// Runs one command. `args` excludes the program name. Normal output goes to `out`; error texts
// (the store's and the format's own) go to `err`. Returns the exit status: 0 on success, 1 when
// a command failed, 2 for a usage error.
int run_preset_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace prismel
