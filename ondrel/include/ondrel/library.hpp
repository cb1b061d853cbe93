#pragma once
// Preset libraries: many presets with their folders in one UTF-8 text file, so a whole
// collection can be exported, shared and imported in one step.
//
//   # ondrel preset library
//   library = 1
//   product = Prismel
//   version = 0.3.0
//
//   [Lead]
//   <preset text>
//
//   [Pads/Warm]
//   <preset text>
//
//   [Drafts/]          (a folder without presets)
//
// Main thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/model/preset.hpp"
#include "ondrel/presets.hpp"

namespace ondrel {

inline constexpr std::string_view LIBRARY_HEADER = "# ondrel preset library";
inline constexpr std::uint32_t LIBRARY_FORMAT = 1;

struct LibraryPreset {
  PresetPath path;
  std::string text;  // the preset's text as carried, unchecked
  bool operator==(const LibraryPreset&) const = default;
};

struct Library {
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::vector<std::string> folders;    // folders declared without presets
  std::vector<LibraryPreset> presets;  // in file order
  bool operator==(const Library&) const = default;
};

// What an import did. Failures of single presets or folders never stop the rest.
struct LibraryImport {
  std::size_t imported = 0;
  std::size_t renamed = 0;           // imported under another name to avoid a collision
  std::vector<std::string> skipped;  // one reason per preset or folder left out

  // "Imported 12 presets (2 renamed, 1 skipped: <first reason>)".
  std::string summary() const;
};

struct LibraryExport {
  std::string text;
  std::size_t count = 0;             // presets written
  std::vector<std::string> skipped;  // one text per folder or preset that could not be read
};

// Whether the first non-blank line is the library header.
bool is_library(std::string_view text);

// Reads the sections and header keys; section contents are not checked here.
Result<Library> parse_library(std::string_view text);

// The whole store as a library; folders and presets that cannot be read are left out, each
// with its reason in `skipped`. `app` is written as the library's product and version when
// given.
LibraryExport export_library(PresetStore& store, const std::optional<AppVersion>& app);

// Writes every acceptable preset of `library` into `store`: names are validated, texts parsed
// and (with `app`) checked for product and version, folders matched ignoring case or created,
// and a name already taken in its folder becomes "Name 2", "Name 3", ... Presets are written
// with `create`, so a name another program takes during the import is never overwritten but
// moves the preset on to the next number. Preset texts are written unchanged, so a renamed
// preset keeps its original name line.
LibraryImport import_library(PresetStore& store, const Library& library, const std::optional<AppVersion>& app);

}  // namespace ondrel
