#pragma once
// The user preset store as the editor sees it: named presets in the root or in one level of
// folders, behind an interface that hides where they are kept; the rules for preset and folder
// names, and the order in which names are listed.
//
// Main thread only. Stores are never handed to another thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/base/shared.hpp"

namespace ondrel {

// Where one preset lives: its name, and its folder (none for the root).
struct PresetPath {
  std::optional<std::string> folder;
  std::string name;

  PresetPath() = default;
  PresetPath(std::optional<std::string> folder_name, std::string preset_name)
      : folder(std::move(folder_name)), name(std::move(preset_name)) {}

  // "name" in the root, "folder/name" otherwise.
  std::string display() const;

  bool operator==(const PresetPath&) const = default;
};

// One folder of a listing; the root has no name and is shown as "Uncategorised".
struct Folder {
  std::optional<std::string> name;
  std::vector<std::string> presets;  // in sort_names order

  bool operator==(const Folder&) const = default;
};

// A listing with what it could not see: one ready-to-show text per folder or entry that could
// not be read ("folder \"Pads\" can't be read: Permission denied").
struct Listing {
  std::vector<Folder> folders;
  std::vector<std::string> problems;

  bool operator==(const Listing&) const = default;
};

// The name users see for the root; no real folder may take it.
inline constexpr std::string_view ROOT_FOLDER_LABEL = "Uncategorised";

// A store of user presets. Every operation reads the backing storage afresh, so changes made
// outside the program show up at the next `tree`. Errors are texts ready to show the user.
class PresetStore {
 public:
  virtual ~PresetStore() = default;

  // The root first, then every folder in sort_names order.
  virtual std::vector<Folder> tree() = 0;
  // The preset's text; none when it cannot be read, for whatever reason.
  virtual std::optional<std::string> read(const PresetPath& path) = 0;
  // Creates or overwrites; never refuses to overwrite (`create` is the write that never
  // replaces a preset).
  virtual Status write(const PresetPath& path, std::string_view text) = 0;
  virtual Status remove(const PresetPath& path) = 0;
  virtual Status add_folder(std::string_view name) = 0;
  virtual Status rename_folder(std::string_view old_name, std::string_view new_name) = 0;
  // Deletes the folder and every preset in it.
  virtual Status remove_folder(std::string_view name) = 0;
  // A problem of the store as a whole, for the browser to show.
  virtual std::optional<std::string> problem() { return std::nullopt; }
  virtual bool exists(const PresetPath& path) { return read(path).has_value(); }
  // Renames within the preset's folder.
  virtual Status rename(const PresetPath& path, std::string_view new_name) = 0;
  // Moves to another folder (none for the root), keeping the name; never creates folders.
  virtual Status move_to(const PresetPath& path, const std::optional<std::string>& folder) = 0;
  // Creates a folder with an unused name ("New Folder", "New Folder 2", ...) and returns it.
  virtual Result<std::string> create_folder();

  // Writes a preset only where none is: false, with nothing written, when the name is taken,
  // also by a preset another program wrote after the caller looked. The default checks
  // `exists` first, which only a store with no other writers can rely on.
  virtual Result<bool> create(const PresetPath& path, std::string_view text);
  // As `tree`, with the problems that kept folders or presets out of it; the default reports
  // `problem` when there is one.
  virtual Listing list();
  // As `read`, with the reason when there is no text: "no preset \"{}\"" when there is no such
  // preset, "preset \"{}\" can't be read: {}" when there is one that cannot be read.
  virtual Result<std::string> read_checked(const PresetPath& path);
};

// One owned store shared by the editor state, the preset browser and its panels. Copies share
// the store. Each call borrows it for its duration; a call that finds it borrowed (re-entry,
// which no caller does) fails with "preset store is busy" or answers as an empty store.
class SharedStore final : public PresetStore {
 public:
  SharedStore() = default;
  explicit SharedStore(std::unique_ptr<PresetStore> store);

  bool is_set() const { return cell_.is_set(); }
  bool same_as(const SharedStore& other) const { return cell_.same_as(other.cell_); }

  std::vector<Folder> tree() override;
  std::optional<std::string> read(const PresetPath& path) override;
  Status write(const PresetPath& path, std::string_view text) override;
  Status remove(const PresetPath& path) override;
  Status add_folder(std::string_view name) override;
  Status rename_folder(std::string_view old_name, std::string_view new_name) override;
  Status remove_folder(std::string_view name) override;
  std::optional<std::string> problem() override;
  bool exists(const PresetPath& path) override;
  Status rename(const PresetPath& path, std::string_view new_name) override;
  Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override;
  Result<std::string> create_folder() override;
  Result<bool> create(const PresetPath& path, std::string_view text) override;
  Listing list() override;
  Result<std::string> read_checked(const PresetPath& path) override;

 private:
  Shared<std::unique_ptr<PresetStore>> cell_;
};

// The trimmed name, or why it cannot name a preset: empty, or holding "/", "\", ":", a control
// character or invalid UTF-8, or starting with ".".
Result<std::string> valid_name(std::string_view text);
// As valid_name for a folder; the root's name "Uncategorised" (any ASCII case) is refused too.
Result<std::string> valid_folder_name(std::string_view text);
// Both parts validated and trimmed (the folder first), or the first error.
Result<PresetPath> valid_path(const PresetPath& path);

// Full Unicode lower-casing (with the final-sigma rule) of UTF-8 text; invalid bytes are kept.
std::string lower_case(std::string_view text);

// A name in typographic quotes, as messages quote preset and folder names: “Lead”.
std::string quoted_name(std::string_view name);

// Stable order by lower-cased bytes, ties broken by the unchanged bytes: alpha < Beta, Pad < pad.
void sort_names(std::vector<std::string>& names);

// Whether a file name ends in ".preset" or ".presetbank", in any letter case.
bool is_import_file(std::string_view file_name);

}  // namespace ondrel
