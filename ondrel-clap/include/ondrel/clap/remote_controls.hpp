#pragma once
// The remote-controls extension: the product's pages of eight parameters for hardware
// controllers, in the product's order, with parameter ids from its table. Main thread.

#include "ondrel/clap/abi.h"

namespace ondrel::clap {

const clap_plugin_remote_controls* remote_controls_extension() noexcept;

}  // namespace ondrel::clap
