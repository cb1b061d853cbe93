#pragma once
// The CLAP params extension: the product's parameter table as host parameters, in plain units.
// Host values reach the editor through the bridge (published by the processor or the
// main-thread flush, collected when the editor state is pumped); editor edits reach the host
// as events written by the Link.

#include "ondrel/clap/abi.h"
#include "ondrel/model/param.hpp"

namespace ondrel::clap {

// Parameter info for a host: flags, name (cut to 255 bytes at a character boundary), range.
clap_param_info param_info(const ParamSpec& spec) noexcept;

const clap_plugin_params* params_extension() noexcept;

}  // namespace ondrel::clap
