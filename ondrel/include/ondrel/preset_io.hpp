#pragma once
// Presets leaving and entering the program as files: the import and export service the
// editor uses without knowing the platform, the events through which finished file dialogs
// report back, and reading a dropped or picked file as text.
//
// Main thread only. A service's dialogs never block the editor: the editor polls
// `take_event` on its timer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "ondrel/base/result.hpp"

namespace ondrel {

namespace io_event {
// The whole content of the file the user picked to import.
struct Imported {
  std::string text;
  bool operator==(const Imported&) const = default;
};
// The file name (last path component) that an export wrote.
struct Exported {
  std::string file_name;
  bool operator==(const Exported&) const = default;
};
// A failure to show the user ("Couldn't export: ...", "Couldn't import: ...").
struct Message {
  std::string text;
  bool operator==(const Message&) const = default;
};
}  // namespace io_event

using IoEvent = std::variant<io_event::Imported, io_event::Exported, io_event::Message>;

// The platform's import and export service, shared by the editor state and the window that
// installs it. `export_file` and `import_file` start a dialog unless one is pending (then the
// request is ignored); the outcome arrives later through `take_event`.
class PresetIo {
 public:
  virtual ~PresetIo() = default;

  // Offers to save `text`; a suggested name ending in ".presetbank" asks for a library file,
  // any other for a single preset file.
  virtual void export_file(std::string_view suggested_name, std::string_view text) = 0;
  // Offers to open one preset or library file.
  virtual void import_file() = 0;
  // Dropped numeric codes, for platforms whose drops carry them; true when handled.
  virtual bool import_dropped(std::span<const std::uint32_t> codes) {
    (void)codes;
    return false;
  }
  virtual bool can_share() const { return false; }
  virtual Status share(std::string_view preset_text) {
    (void)preset_text;
    return error("sharing isn't available here");
  }
  // Polls a pending dialog once without waiting, then hands out the oldest finished event.
  virtual std::optional<IoEvent> take_event() = 0;
};

// The whole file as UTF-8 text, or the reason it cannot be read (the system's error text, or
// that it is not UTF-8 text).
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace ondrel
