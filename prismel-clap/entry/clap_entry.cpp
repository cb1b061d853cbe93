// The one symbol prismel.clap exports.
#include "ondrel/clap/clap.hpp"
#include "prismel/plugin.hpp"

extern "C" ONDREL_CLAP_EXPORT const clap_plugin_entry clap_entry =
    ondrel::clap::Clap<prismel::PrismelPlugin>::entry;
