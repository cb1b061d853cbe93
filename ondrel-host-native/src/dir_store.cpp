#include "ondrel/native/dir_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ondrel/model/preset.hpp"

namespace ondrel::native {
namespace fs = std::filesystem;
namespace {

// The extension with its point, as std::filesystem::path::extension gives it.
const std::string PRESET_SUFFIX = "." + std::string(PRESET_EXTENSION);

Error failure(const fs::path& path, const std::error_code& ec) { return error(path.string() + ": " + ec.message()); }

std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  out.append(text).append("\"");
  return out;
}

// Whether `path` is `root` or lies below it; both canonical.
bool is_inside(const fs::path& root, const fs::path& path) {
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// A name the listing may show: valid UTF-8 that the name rule keeps exactly as it is, so that
// what is listed can be read, renamed and removed by the same name.
bool listable(const std::string& name, Result<std::string> (*rule)(std::string_view)) {
  if (!is_valid_utf8(name)) {
    return false;
  }
  const auto checked = rule(name);
  return checked.ok() && *checked == name;
}

// Whether `to` names the same directory entry as `from` in another letter case (on a
// case-insensitive disk), rather than a second entry that a rename would destroy.
bool same_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  return fs::equivalent(from, to, ec) && !ec;
}

}  // namespace

DirStore::DirStore(fs::path root) : root_(std::move(root)) {}

std::unique_ptr<DirStore> DirStore::default_for(std::string_view maker, std::string_view product) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return nullptr;
  }
  return std::make_unique<DirStore>(fs::path(home) / "Library" / "Audio" / "Presets" / fs::path(maker) /
                                    fs::path(product));
}

Result<fs::path> DirStore::ensure_root() {
  std::error_code ec;
  fs::create_directories(root_, ec);
  if (ec) {
    return failure(root_, ec);
  }
  fs::path canonical = fs::canonical(root_, ec);
  if (ec) {
    return failure(root_, ec);
  }
  return canonical;
}

Status DirStore::ensure_within(const fs::path& canonical_root, const fs::path& path) const {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return failure(path, ec);
  }
  if (!is_inside(canonical_root, canonical)) {
    return error(path.string() + " is outside the preset folder " + canonical_root.string());
  }
  return success();
}

Result<DirStore::FolderSlot> DirStore::folder_slot(std::string_view name) {
  // Validated first: an empty name or ".." would otherwise address the root or its parent.
  auto valid = valid_folder_name(name);
  if (!valid) {
    return error(valid.error());
  }
  auto canonical_root = ensure_root();
  if (!canonical_root) {
    return error(canonical_root.error());
  }
  fs::path dir = root_ / fs::path(*valid);
  return FolderSlot{std::move(*valid), std::move(*canonical_root), std::move(dir)};
}

Result<fs::path> DirStore::existing_folder(std::string_view name) {
  auto slot = folder_slot(name);
  if (!slot) {
    return error(slot.error());
  }
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(slot->dir, ec);
  if (ec || !fs::exists(own)) {
    return error("no folder " + in_quotes(slot->name));
  }
  if (!fs::is_directory(own)) {
    return error(in_quotes(slot->name) + " is not a folder");
  }
  if (Status inside = ensure_within(slot->canonical_root, slot->dir); !inside) {
    return error(inside.error());
  }
  return slot->dir;
}

fs::path DirStore::file(const PresetPath& path) const {
  fs::path dir = path.folder ? root_ / fs::path(*path.folder) : root_;
  return dir / fs::path(path.name + "." + std::string(PRESET_EXTENSION));
}

std::vector<std::string> DirStore::presets_in(const fs::path& dir, const fs::path& canonical_root) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    if (entry.extension() != PRESET_SUFFIX) {
      continue;
    }
    const std::string stem = entry.stem().string();
    std::error_code type_ec;
    if (!fs::is_regular_file(entry, type_ec) || !listable(stem, valid_name)) {
      continue;
    }
    // A link that leads out of the store is never read, so it is not listed either.
    if (!ensure_within(canonical_root, entry)) {
      continue;
    }
    names.push_back(stem);
  }
  sort_names(names);
  return names;
}

std::vector<Folder> DirStore::tree() {
  std::vector<Folder> out{Folder{std::nullopt, {}}};
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root_, ec);
  if (ec) {
    return out;
  }
  out.front().presets = presets_in(root_, canonical_root);
  std::vector<std::string> folders;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const std::string name = it->path().filename().string();
    if (it->is_symlink(type_ec) || !it->is_directory(type_ec) || !listable(name, valid_folder_name)) {
      continue;
    }
    folders.push_back(name);
  }
  sort_names(folders);
  for (std::string& name : folders) {
    std::vector<std::string> presets = presets_in(root_ / fs::path(name), canonical_root);
    out.push_back(Folder{std::move(name), std::move(presets)});
  }
  return out;
}

std::optional<std::string> DirStore::read(const PresetPath& path) {
  const auto valid = valid_path(path);
  if (!valid) {
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root_, ec);
  const fs::path preset = file(*valid);
  if (ec || !ensure_within(canonical_root, preset)) {
    return std::nullopt;
  }
  std::ifstream in(preset, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

Status DirStore::write(const PresetPath& path, std::string_view text) {
  const auto valid = valid_path(path);
  if (!valid) {
    return error(valid.error());
  }
  auto canonical_root = ensure_root();
  if (!canonical_root) {
    return error(canonical_root.error());
  }
  fs::path dir = root_;
  if (valid->folder) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root_ / fs::path(*valid->folder), ec))) {
      if (Status added = add_folder(*valid->folder); !added) {
        return added;
      }
    }
    auto folder = existing_folder(*valid->folder);
    if (!folder) {
      return error(folder.error());
    }
    dir = *folder;
  }
  if (Status inside = ensure_within(*canonical_root, dir); !inside) {
    return inside;
  }

  const std::string file_name = valid->name + "." + std::string(PRESET_EXTENSION);
  const fs::path temp = dir / fs::path("." + file_name + ".tmp");
  const fs::path target = dir / fs::path(file_name);
  // A left-over temporary file is ours to replace, but never followed if it is a link.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(temp, ec))) {
    fs::remove(temp, ec);
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return failure(temp, std::error_code(errno, std::generic_category()));
  }
  std::size_t done = 0;
  int write_errno = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      write_errno = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (write_errno == 0 && ::fsync(fd) != 0) {
    write_errno = errno;
  }
  if (::close(fd) != 0 && write_errno == 0) {
    write_errno = errno;
  }
  if (write_errno != 0) {
    fs::remove(temp, ec);
    return failure(temp, std::error_code(write_errno, std::generic_category()));
  }
  fs::rename(temp, target, ec);
  if (ec) {
    return failure(target, ec);
  }
  return success();
}

Status DirStore::remove(const PresetPath& path) {
  const auto valid = valid_path(path);
  if (!valid) {
    return error(valid.error());
  }
  const fs::path preset = file(*valid);
  std::error_code ec;
  if (!fs::is_regular_file(preset, ec)) {
    return error("no preset " + in_quotes(valid->display()));
  }
  auto canonical_root = ensure_root();
  if (!canonical_root) {
    return error(canonical_root.error());
  }
  if (Status inside = ensure_within(*canonical_root, preset.parent_path()); !inside) {
    return inside;
  }
  if (!fs::remove(preset, ec) || ec) {
    return failure(preset, ec);
  }
  return success();
}

Status DirStore::rename(const PresetPath& path, std::string_view new_name) {
  const auto from = valid_path(path);
  if (!from) {
    return error(from.error());
  }
  const auto to = valid_path(PresetPath(from->folder, std::string(new_name)));
  if (!to) {
    return error(to.error());
  }
  return relocate(*from, *to);
}

Status DirStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
  const auto from = valid_path(path);
  if (!from) {
    return error(from.error());
  }
  const auto to = valid_path(PresetPath(folder, from->name));
  if (!to) {
    return error(to.error());
  }
  return relocate(*from, *to);
}

Status DirStore::relocate(const PresetPath& from, const PresetPath& to) {
  if (from == to) {
    return success();
  }
  const fs::path source = file(from);
  const fs::path target = file(to);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) {
    return error("no preset " + in_quotes(from.display()));
  }
  const bool case_only = from.folder == to.folder && equal_ignoring_ascii_case(from.name, to.name);
  // On a case-sensitive disk the other spelling may be a second preset: never rename over it.
  if (fs::exists(fs::symlink_status(target, ec)) && !(case_only && same_entry(source, target))) {
    return error("a preset called " + in_quotes(to.display()) + " already exists");
  }
  if (to.folder) {
    if (auto folder = existing_folder(*to.folder); !folder) {
      return error(folder.error());
    }
  }
  auto canonical_root = ensure_root();
  if (!canonical_root) {
    return error(canonical_root.error());
  }
  if (Status inside = ensure_within(*canonical_root, source.parent_path()); !inside) {
    return inside;
  }
  if (Status inside = ensure_within(*canonical_root, target.parent_path()); !inside) {
    return inside;
  }
  fs::rename(source, target, ec);
  if (ec) {
    return failure(source, ec);
  }
  return success();
}

Status DirStore::add_folder(std::string_view name) {
  auto slot = folder_slot(name);
  if (!slot) {
    return error(slot.error());
  }
  std::error_code ec;
  if (fs::exists(fs::symlink_status(slot->dir, ec))) {
    return error("a folder called " + in_quotes(slot->name) + " already exists");
  }
  if (!fs::create_directory(slot->dir, ec) || ec) {
    return failure(slot->dir, ec);
  }
  return success();
}

Status DirStore::remove_folder(std::string_view name) {
  auto dir = existing_folder(name);
  if (!dir) {
    return error(dir.error());
  }
  std::error_code ec;
  fs::remove_all(*dir, ec);  // links inside are removed, never followed
  if (ec) {
    return failure(*dir, ec);
  }
  return success();
}

Status DirStore::rename_folder(std::string_view old_name, std::string_view new_name) {
  const auto valid = valid_folder_name(new_name);
  if (!valid) {
    return error(valid.error());
  }
  auto dir = existing_folder(old_name);
  if (!dir) {
    return error(dir.error());
  }
  const std::string old_trimmed = dir->filename().string();
  if (*valid == old_trimmed) {
    return success();
  }
  const fs::path target = root_ / fs::path(*valid);
  std::error_code ec;
  const bool case_only = equal_ignoring_ascii_case(old_trimmed, *valid);
  if (fs::exists(fs::symlink_status(target, ec)) && !(case_only && same_entry(*dir, target))) {
    return error("a folder called " + in_quotes(*valid) + " already exists");
  }
  fs::rename(*dir, target, ec);
  if (ec) {
    return failure(*dir, ec);
  }
  return success();
}

}  // namespace ondrel::native
