/*
 * Implements the PresetStore interface on nested maps, turning a path's optional folder into a key
 * with value_or(""). write and add_folder check names before they touch the map, while the rename
 * and move calls take the new name as given. rename and move_to fetch the text through read, so a
 * preset marked unreadable counts as missing for them too. The maps and switches are public so
 * that a test can set up and inspect the state directly.
 */
#pragma once
// A preset store in memory for tests: folders keyed by exact name, presets by exact name, the
// same name rules as a real store. `fail_writes` makes every write fail, to test error paths.

#include <map>
#include <optional>
#include <set>
#include <string>

#include "ondrel/presets.hpp"

namespace ondrel::testing {

class MemoryStore final : public PresetStore {
 public:
  // Folder name -> (preset name -> text); the root is the empty key.
  std::map<std::string, std::map<std::string, std::string>> folders{{"", {}}};
  // Looked at in write alone, after the path check, so a bad name still reports its own error and
  // add_folder keeps working.
  bool fail_writes = false;
  std::set<std::string> unreadable;  // display forms listed by tree but gone when read

  std::vector<Folder> tree() override {
    std::vector<Folder> out;
    std::vector<std::string> folder_names;
    for (const auto& [name, presets] : folders) {
      if (!name.empty()) {
        folder_names.push_back(name);
      }
    }
    // The map iterates in its own key order, so the names are put in sort_names order here; the
    // root stays first and is listed even when empty.
    sort_names(folder_names);
    out.push_back(listing(std::nullopt));
    for (const std::string& name : folder_names) {
      out.push_back(listing(name));
    }
    return out;
  }

  std::optional<std::string> read(const PresetPath& path) override {
    if (unreadable.contains(path.display())) {
      return std::nullopt;
    }
    // find rather than indexing, so that reading from an unknown folder doesn't create it.
    const auto folder = folders.find(path.folder.value_or(""));
    if (folder == folders.end()) {
      return std::nullopt;
    }
    const auto preset = folder->second.find(path.name);
    if (preset == folder->second.end()) {
      return std::nullopt;
    }
    return preset->second;
  }

  Status write(const PresetPath& path, std::string_view text) override {
    auto checked = valid_path(path);
    if (!checked) {
      return error(checked.error());
    }
    if (fail_writes) {
      return error("disk full");
    }
    // Indexing creates a missing folder and replaces the text of an existing preset, so callers
    // need no add_folder first.
    folders[checked->folder.value_or("")][checked->name] = std::string(text);
    return success();
  }

  Status remove(const PresetPath& path) override {
    auto& presets = folders[path.folder.value_or("")];
    if (presets.erase(path.name) == 0) {
      return error("no preset \"" + path.display() + "\"");
    }
    return success();
  }

  Status add_folder(std::string_view name) override {
    auto checked = valid_folder_name(name);
    if (!checked) {
      return error(checked.error());
    }
    if (folders.contains(*checked)) {
      return error("a folder called \"" + *checked + "\" already exists");
    }
    // Indexing alone inserts the empty folder.
    folders[*checked];
    return success();
  }

  Status rename_folder(std::string_view old_name, std::string_view new_name) override {
    // A map key can't be changed in place; extracting the node allows it and carries the presets
    // along without copying them.
    auto node = folders.extract(std::string(old_name));
    if (node.empty()) {
      return error("no folder");
    }
    node.key() = std::string(new_name);
    folders.insert(std::move(node));
    return success();
  }

  Status remove_folder(std::string_view name) override {
    folders.erase(std::string(name));
    return success();
  }

  Status rename(const PresetPath& path, std::string_view new_name) override {
    // The text is copied out before the erase, so renaming a preset to its own name keeps it.
    auto text = read(path);
    if (!text) {
      return error("no preset");
    }
    folders[path.folder.value_or("")].erase(path.name);
    folders[path.folder.value_or("")][std::string(new_name)] = *text;
    return success();
  }

  Status move_to(const PresetPath& path, const std::optional<std::string>& folder) override {
    auto text = read(path);
    if (!text) {
      return error("no preset");
    }
    folders[path.folder.value_or("")].erase(path.name);
    folders[folder.value_or("")][path.name] = *text;
    return success();
  }

 private:
  Folder listing(const std::optional<std::string>& name) {
    Folder f{name, {}};
    for (const auto& [preset, text] : folders[name.value_or("")]) {
      f.presets.push_back(preset);
    }
    sort_names(f.presets);
    return f;
  }
};

}  // namespace ondrel::testing
