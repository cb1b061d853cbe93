#include "ondrel/clap/plugin.hpp"

#include "ondrel/native/dir_store.hpp"

namespace ondrel::clap {

std::unique_ptr<PresetStore> OndrelPlugin::preset_store() const {
  return native::DirStore::default_for(vendor(), name());
}

}  // namespace ondrel::clap
