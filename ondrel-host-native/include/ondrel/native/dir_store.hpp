#pragma once
// The user preset store on disk: one text file per preset under
//   $HOME/Library/Audio/Presets/<maker>/<product>/[<folder>/]<name>.preset
// so presets survive across projects and hosts and can be managed with a file manager.
//
// Nothing it does reaches outside its root: names and folders are validated, and every
// directory and file it reads, writes, renames or deletes is checked by canonical path
// (symbolic links resolved) to lie inside the canonical root. Writes go through a hidden
// temporary file of their own and a rename (StagedFile), so a preset is never seen half written
// and writers in several programs never share a temporary file.
//
// Main thread only. No locking between plug-in instances: the last completed `write` wins, and
// `create` never replaces a preset, whoever wrote it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ondrel/native/staged_file.hpp"
#include "ondrel/presets.hpp"

namespace ondrel::native {

inline constexpr std::string_view PRESET_EXTENSION = "preset";

class DirStore final : public PresetStore {
 public:
  explicit DirStore(std::filesystem::path root);

  // The store for a maker's product under HOME; none when HOME is unset or empty. Nothing is
  // created on disk until the first write.
  static std::unique_ptr<DirStore> default_for(std::string_view maker, std::string_view product);

  const std::filesystem::path& root() const { return root_; }

  std::vector<Folder> tree() override;
  std::optional<std::string> read(const PresetPath& path) override;
  Status write(const PresetPath& path, std::string_view text) override;
  Result<bool> create(const PresetPath& path, std::string_view text) override;
  Listing list() override;
  Result<std::string> read_checked(const PresetPath& path) override;
  Status remove(const PresetPath& path) override;
  Status add_folder(std::string_view name) override;
  Status rename_folder(std::string_view old_name, std::string_view new_name) override;
  Status remove_folder(std::string_view name) override;
  Status rename(const PresetPath& path, std::string_view new_name) override;
  Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override;

 private:
  // A validated folder name, the canonical root (created if missing) and the folder's path.
  struct FolderSlot {
    std::string name;
    std::filesystem::path canonical_root;
    std::filesystem::path dir;
  };

  Result<std::filesystem::path> ensure_root();
  Result<FolderSlot> folder_slot(std::string_view name);
  Status ensure_within(const std::filesystem::path& canonical_root, const std::filesystem::path& path) const;
  Result<std::filesystem::path> existing_folder(std::string_view name);
  std::filesystem::path file(const PresetPath& path) const;
  Status relocate(const PresetPath& from, const PresetPath& to);
  // The preset's text written to a hidden file beside its place, the folder made if missing.
  Result<StagedFile> staged(const PresetPath& path, std::string_view text);
  std::vector<std::string> presets_in(const std::vector<std::filesystem::directory_entry>& entries,
                                      const std::optional<std::string>& folder,
                                      const std::filesystem::path& canonical_root,
                                      std::vector<std::string>& problems) const;

  std::filesystem::path root_;
};

}  // namespace ondrel::native
