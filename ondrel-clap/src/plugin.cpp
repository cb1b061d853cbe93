/*
 * Default preset storage for a plug-in: a DirStore chosen by vendor and name, whose root is also
 * the user preset folder.
 */
#include "ondrel/clap/plugin.hpp"

#include "ondrel/native/dir_store.hpp"

namespace ondrel::clap {

std::unique_ptr<PresetStore> OndrelPlugin::preset_store() const {
  return native::DirStore::default_for(vendor(), name());
}

std::optional<std::filesystem::path> OndrelPlugin::user_preset_folder() const {
  if (auto store = native::DirStore::default_for(vendor(), name())) {
    return store->root();
  }
  return std::nullopt;
}

}  // namespace ondrel::clap
