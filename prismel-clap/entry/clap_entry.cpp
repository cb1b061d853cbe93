// The one symbol prismel.clap exports.
#include "ondrel/clap/clap.hpp"
#include "prismel/plugin.hpp"

// NOLINTNEXTLINE(readability-identifier-naming): the symbol name hosts look up.
extern "C" ONDREL_CLAP_EXPORT const clap_plugin_entry clap_entry =
    ondrel::clap::Clap<prismel::PrismelPlugin>::entry;
