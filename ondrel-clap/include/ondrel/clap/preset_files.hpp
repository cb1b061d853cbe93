#pragma once
// Preset files of the user preset folder as hosts name them. A host that browses presets itself
// (preset discovery, preset load) hands the plug-in a path, which is outside input: only a
// ".preset" file directly in the folder or in one of its folders is read, and only when, with
// symbolic links resolved, it lies inside the folder. Nothing outside the folder is opened.
//
// One thread at a time per UserPresetFolder (any thread): it touches only the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ondrel/base/result.hpp"
#include "ondrel/clap/abi.h"
#include "ondrel/model/preset.hpp"
#include "ondrel/presets.hpp"

namespace ondrel::clap {

// Preset files are a few hundred bytes; anything larger is refused before it is read.
inline constexpr std::uint64_t MAX_PRESET_FILE_BYTES = 1u << 20;

// Why a location gave no preset: a text ready for the host, and the system's error number
// (0 when the system reported none).
struct PresetFileProblem {
  std::string text;
  int os_error = 0;
};

struct UserPresetFile {
  PresetPath path;                     // the file name without ".preset", and its folder
  std::string text;                    // valid UTF-8
  std::uint64_t modified_seconds = 0;  // since the Unix epoch
};

using PresetFileRead = std::variant<UserPresetFile, PresetFileProblem>;

// What is wrong with a host's location before any file is looked at: a kind other than a file,
// no path, or no user preset folder to look in. None when it names a file to look for.
std::optional<PresetFileProblem> location_problem(uint32_t kind, const char* location, bool has_folder);

class UserPresetFolder {
 public:
  explicit UserPresetFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& path() const noexcept { return folder_; }

  // The preset file at `location`: a regular file named "<name>.preset" whose name and folder
  // the store could list, at most MAX_PRESET_FILE_BYTES long and valid UTF-8.
  PresetFileRead read(std::string_view location);

 private:
  std::filesystem::path folder_;
  // Resolved at the first read that finds the folder, then kept: indexing reads thousands.
  std::optional<std::filesystem::path> canonical_;
};

// The preset in a file, checked as the preset session checks presets: a text that does not
// parse, or (with `app`) belongs to another product or version, gives "“{name}”: {why}".
Result<Preset> preset_of(const UserPresetFile& file, const AppVersion* app);

}  // namespace ondrel::clap
