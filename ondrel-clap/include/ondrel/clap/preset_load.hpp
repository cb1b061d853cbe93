#pragma once
// The preset-load extension: a host that found a user preset through the preset-discovery
// factory loads it by its file location. The preset goes into the editor state's preset
// session as a preset from the store does (one undo step, the place set to its folder, values
// to the engine and to the host as events) and the host hears the outcome through its own
// preset-load extension (`loaded` or `on_error`), once the editor state is free again.
//
// Main thread, active or inactive, with or without an editor window.

#include "ondrel/clap/abi.h"

namespace ondrel::clap {

const clap_plugin_preset_load* preset_load_extension() noexcept;

}  // namespace ondrel::clap
