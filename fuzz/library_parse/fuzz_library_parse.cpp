// Preset libraries come from other people: any byte string must read as a library or an
// error, and importing whatever it holds into a store must only ever write valid paths.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "ondrel/library.hpp"

namespace {

// Records writes and folders in memory; aborts on a path the name rules should have refused.
class CheckingStore final : public ondrel::PresetStore {
 public:
  std::map<std::string, std::map<std::string, std::string>> folders{{"", {}}};

  std::vector<ondrel::Folder> tree() override {
    std::vector<ondrel::Folder> out;
    for (const auto& [name, presets] : folders) {
      ondrel::Folder f{name.empty() ? std::nullopt : std::optional<std::string>(name), {}};
      for (const auto& [preset, text] : presets) {
        f.presets.push_back(preset);
      }
      out.push_back(std::move(f));
    }
    return out;
  }
  std::optional<std::string> read(const ondrel::PresetPath&) override { return std::nullopt; }
  ondrel::Status write(const ondrel::PresetPath& path, std::string_view text) override {
    const auto valid = ondrel::valid_path(path);
    if (!valid || !(*valid == path)) {
      std::abort();
    }
    folders[path.folder.value_or("")][path.name] = std::string(text);
    return ondrel::success();
  }
  ondrel::Status remove(const ondrel::PresetPath&) override { return ondrel::success(); }
  ondrel::Status add_folder(std::string_view name) override {
    const auto valid = ondrel::valid_folder_name(name);
    if (!valid || *valid != name) {
      std::abort();
    }
    folders[std::string(name)];
    return ondrel::success();
  }
  ondrel::Status rename_folder(std::string_view, std::string_view) override { return ondrel::success(); }
  ondrel::Status remove_folder(std::string_view) override { return ondrel::success(); }
  ondrel::Status rename(const ondrel::PresetPath&, std::string_view) override { return ondrel::success(); }
  ondrel::Status move_to(const ondrel::PresetPath&, const std::optional<std::string>&) override {
    return ondrel::success();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto library = ondrel::parse_library(text);
  if (!library) {
    return 0;
  }
  CheckingStore store;
  const auto result = ondrel::import_library(store, *library, ondrel::AppVersion{"Prismel", "0.3.0"});
  (void)result.summary();
  (void)ondrel::export_library(store, std::nullopt);
  return 0;
}
