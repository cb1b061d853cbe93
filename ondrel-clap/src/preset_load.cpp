#include "ondrel/clap/preset_load.hpp"

#include <optional>
#include <string>

#include "ondrel/clap/instance.hpp"
#include "ondrel/clap/preset_files.hpp"

namespace ondrel::clap {
namespace {

// Loads the preset, or says why not. Borrows the editor state only for the load itself.
std::optional<PresetFileProblem> load(Instance& instance, uint32_t kind, const char* location,
                                      const char* load_key) {
  const std::optional<std::filesystem::path> folder = instance.product().user_preset_folder();
  if (auto problem = location_problem(kind, location, folder.has_value())) {
    return problem;
  }
  if (load_key != nullptr && *load_key != '\0') {
    return PresetFileProblem{"a preset file holds one preset and takes no load key"};
  }
  UserPresetFolder users(*folder);
  PresetFileRead read = users.read(location);
  if (auto* problem = std::get_if<PresetFileProblem>(&read)) {
    return std::move(*problem);
  }
  const UserPresetFile& file = std::get<UserPresetFile>(read);
  // As from the store: the folder's presets are the user's own, loaded without a version check.
  const Result<Preset> preset = preset_of(file, nullptr);
  if (!preset) {
    return PresetFileProblem{preset.error()};
  }
  const auto state = instance.main_thread()->editor_state.try_borrow();
  if (!state) {
    return PresetFileProblem{std::string(EDITOR_STATE_BUSY)};
  }
  // Pending host changes first, so that the undo step restores what the host last set.
  state->pump();
  if (Status loaded = state->presets().load_preset(*preset); !loaded) {
    return PresetFileProblem{loaded.error()};
  }
  state->presets().place = UserPlace{file.path.folder};
  return std::nullopt;
}

bool from_location(const clap_plugin* plugin, uint32_t kind, const char* location, const char* load_key) noexcept {
  Instance* instance = Instance::from(plugin, "preset_load.from_location");
  if (instance == nullptr || !instance->ready("preset_load.from_location")) {
    return false;
  }
  const std::optional<PresetFileProblem> problem = load(*instance, kind, location, load_key);
  // The editor state is free again: hosts read the new values from inside these calls.
  MainThread& main = *instance->main_thread();
  const clap_host_preset_load* host = main.host_preset_load();
  if (problem) {
    instance->log().error(problem->text);
    if (host != nullptr) {
      host->on_error(main.host, kind, location, load_key, problem->os_error, problem->text.c_str());
    }
    return false;
  }
  if (host != nullptr) {
    // A file of one preset: no load key.
    host->loaded(main.host, kind, location, nullptr);
  }
  main.request_flush_if_needed();
  return true;
}

const clap_plugin_preset_load PRESET_LOAD{&from_location};

}  // namespace

const clap_plugin_preset_load* preset_load_extension() noexcept { return &PRESET_LOAD; }

}  // namespace ondrel::clap
