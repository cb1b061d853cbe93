/*
 * Keeps presets as files directly in a root directory or in a named folder below it, and lists,
 * reads, writes, moves and removes them by name. Names go through the validators first; paths are
 * then built from the configured root, and their canonical forms are compared with the canonical
 * root to refuse links that lead out of it. New text is written to a staged file that takes the
 * preset's name when complete, while renames and moves share one routine. Nothing is cached, so
 * each call looks at the disk again.
 */
#include "ondrel/native/dir_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "ondrel/base/file.hpp"
#include "ondrel/model/preset.hpp"
#include "ondrel/native/staged_file.hpp"

namespace ondrel::native {
namespace fs = std::filesystem;
namespace {

// The extension with its point, as std::filesystem::path::extension gives it.
const std::string PRESET_SUFFIX = "." + std::string(PRESET_EXTENSION);

Error failure(const fs::path& path, const std::error_code& ec) {
  return error(path.string() + ": " + ec.message());
}

std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  out.append(text).append("\"");
  return out;
}

// Whether `path` is `root` or lies below it; both canonical.
bool is_inside(const fs::path& root, const fs::path& path) {
  // The comparison goes by path components, not characters: with root /a/b, the path /a/b/c uses
  // up the whole root and is inside, while /a/bc differs at the second name and is not. A path
  // equal to the root counts as inside.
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

// The error for a name that passes the name rules but not the file system's length limit.
Error too_long(std::string_view name, std::string_view noun) {
  return error(in_quotes(name) + " can't be a " + std::string(noun) + " name (too long for the file system)");
}

// One directory's entries, or the system's reason why it cannot be read.
Result<std::vector<fs::directory_entry>> entries_of(const fs::path& dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  // The error code is set by the constructor or by a later increment, and either ends the loop.
  // Entries gathered before a failure are dropped, so a caller never takes a partial listing for a
  // full one.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) {
    return error(ec.message());
  }
  return entries;
}

// The longest file name the file system holding `dir` takes.
std::size_t name_max(const fs::path& dir) {
  const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  // pathconf answers -1 both for an error and for a file system without a limit; either way the
  // compile-time NAME_MAX stands in.
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// Whether `to` names the same directory entry as `from` in another letter case (on a
// case-insensitive disk), rather than a second entry that a rename would destroy.
bool same_entry(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  return fs::equivalent(from, to, ec) && !ec;
}

}  // namespace

DirStore::DirStore(fs::path root) : root_(std::move(root)) {}

// Answers null when HOME is unset or empty, so the caller must check before using the store. The
// directory itself is not created here.
std::unique_ptr<DirStore> DirStore::default_for(std::string_view maker, std::string_view product) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    return nullptr;
  }
  return std::make_unique<DirStore>(fs::path(home) / "Library" / "Audio" / "Presets" / fs::path(maker) /
                                    fs::path(product));
}

// Creates the root when it is absent, then resolves it. The paths that only look things up, list
// and read_checked, call fs::canonical themselves instead, so that looking at a store does not
// create it.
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

// `canonical_root` must already be resolved, because only `path` is resolved here. `path` has to
// exist: canonical fails on a missing entry, a dangling link or a link loop, and that failure is
// reported as the error.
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

// Says where a folder of this name belongs without requiring that it exists, which lets add_folder
// and existing_folder share it. The directory is built on the root as configured; the canonical
// root travels along for the containment check.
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
  // symlink_status does not follow links, so a link to a directory is reported as not being a
  // folder. list skips such links too, which keeps what is shown and what can be used the same.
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

// Pure path building with no checks: the methods here pass paths that valid_path has already
// accepted.
fs::path DirStore::file(const PresetPath& path) const {
  fs::path dir = path.folder ? root_ / fs::path(*path.folder) : root_;
  return dir / fs::path(path.name + "." + std::string(PRESET_EXTENSION));
}

std::vector<std::string> DirStore::presets_in(const std::vector<fs::directory_entry>& entries,
                                              const std::optional<std::string>& folder,
                                              const fs::path& canonical_root,
                                              std::vector<std::string>& problems) const {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : entries) {
    // The match is exact, letter case included. A file named with nothing but the suffix has no
    // extension by the rules of std::filesystem, so it is passed over as well.
    if (entry.path().extension() != PRESET_SUFFIX) {
      continue;
    }
    const std::string stem = entry.path().stem().string();
    if (!listable(stem, valid_name)) {
      continue;
    }
    std::error_code type_ec;
    // This follows links, so a link to a regular file elsewhere in the store is listed like any
    // other preset.
    const bool regular = entry.is_regular_file(type_ec);
    if (type_ec) {
      // A link loop or an entry that cannot be looked at: a preset by its name, not readable.
      problems.push_back("preset " + in_quotes(PresetPath(folder, stem).display()) +
                         " can't be read: " + type_ec.message());
      continue;
    }
    // A link that leads out of the store is never read, so it is not listed either.
    if (!regular || !ensure_within(canonical_root, entry.path())) {
      continue;
    }
    names.push_back(stem);
  }
  sort_names(names);
  return names;
}

// The root's own presets come first, in a folder without a name that is present even when the
// store is empty or unreadable; the named folders follow in sort_names order. Trouble with one
// folder or preset is added to `problems` and the rest is still listed.
Listing DirStore::list() {
  Listing out{{Folder{std::nullopt, {}}}, {}};
  std::error_code ec;
  // A store nothing has been written to yet is empty, not broken.
  if (fs::symlink_status(root_, ec).type() == fs::file_type::not_found) {
    return out;
  }
  const auto root_problem = [&](const std::string& reason) {
    out.problems.push_back("the preset folder " + root_.string() + " can't be read: " + reason);
    return out;
  };
  const fs::path canonical_root = fs::canonical(root_, ec);
  if (ec) {
    return root_problem(ec.message());
  }
  const auto entries = entries_of(root_);
  if (!entries) {
    return root_problem(entries.error());
  }
  out.folders.front().presets = presets_in(*entries, std::nullopt, canonical_root, out.problems);
  std::vector<std::string> folders;
  for (const fs::directory_entry& entry : *entries) {
    std::error_code type_ec;
    const std::string name = entry.path().filename().string();
    if (entry.is_symlink(type_ec) || !entry.is_directory(type_ec) || !listable(name, valid_folder_name)) {
      continue;
    }
    folders.push_back(name);
  }
  sort_names(folders);
  for (std::string& name : folders) {
    std::vector<std::string> presets;
    if (const auto inside = entries_of(root_ / fs::path(name)); inside) {
      presets = presets_in(*inside, name, canonical_root, out.problems);
    } else {
      // The folder is still listed, with no presets, so an unreadable folder does not vanish from
      // view.
      out.problems.push_back("folder " + in_quotes(name) + " can't be read: " + inside.error());
    }
    // `name` is moved from only here, after its last use in the presets and the problem text.
    out.folders.push_back(Folder{std::move(name), std::move(presets)});
  }
  return out;
}

std::vector<Folder> DirStore::tree() { return list().folders; }

// Folds a missing and an unreadable preset into no value; read_checked gives the reason.
std::optional<std::string> DirStore::read(const PresetPath& path) {
  auto text = read_checked(path);
  if (!text) {
    return std::nullopt;
  }
  return std::move(*text);
}

// Separates two failures: "no preset" when nothing has the name, and "can't be read" when an entry
// is there but is no use. An unresolvable root counts as the first.
Result<std::string> DirStore::read_checked(const PresetPath& path) {
  const auto valid = valid_path(path);
  if (!valid) {
    return error(valid.error());
  }
  const std::string missing = "no preset " + in_quotes(valid->display());
  const std::string unreadable = "preset " + in_quotes(valid->display()) + " can't be read: ";
  const fs::path preset = file(*valid);
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root_, ec);
  if (ec) {
    return error(missing);
  }
  // The entry itself is examined, not what it leads to, so a dangling link passes this test and is
  // reported as unreadable by canonical below.
  if (!fs::exists(fs::symlink_status(preset, ec))) {
    return error(ec && ec != std::errc::no_such_file_or_directory ? unreadable + ec.message() : missing);
  }
  // A link loop is a preset that cannot be read; a link out of the store is not read at all.
  const fs::path canonical = fs::canonical(preset, ec);
  if (ec) {
    return error(unreadable + ec.message());
  }
  if (!is_inside(canonical_root, canonical)) {
    return error(unreadable + preset.string() + " is outside the preset folder " + canonical_root.string());
  }
  int error_number = 0;
  auto text = read_whole_file(preset, FileKind::Regular, &error_number);
  if (!text) {
    // The file can disappear after the checks above; ENOENT here then gives the same text as a
    // preset that was never there.
    return error(error_number == ENOENT ? missing : unreadable + text.error());
  }
  if (!is_valid_utf8(*text)) {
    return error(unreadable + "it is not UTF-8 text");
  }
  return text;
}

// The shared first half of write and create: it makes the root and, if needed, the folder, and
// returns the text in a hidden file that does not yet have the preset's name. The caller decides
// whether that file may replace an existing preset.
Result<StagedFile> DirStore::staged(const PresetPath& path, std::string_view text) {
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
    const fs::path folder_path = root_ / fs::path(*valid->folder);
    if (!fs::exists(fs::symlink_status(folder_path, ec))) {
      // Another writer may create the folder first; then it is simply there to use.
      Status added = add_folder(*valid->folder);
      if (!added && !fs::exists(fs::symlink_status(folder_path, ec))) {
        return error(added.error());
      }
    }
    // Runs whether the folder was found, just added or made by someone else, since the test above
    // accepts any kind of entry: a plain file or a link of that name is refused here.
    auto folder = existing_folder(*valid->folder);
    if (!folder) {
      return error(folder.error());
    }
    dir = *folder;
  }
  if (Status inside = ensure_within(*canonical_root, dir); !inside) {
    return error(inside.error());
  }
  const std::string file_name = valid->name + PRESET_SUFFIX;
  // The limit applies to the whole file name in bytes, so the suffix counts along with the
  // preset's name.
  if (file_name.size() > name_max(dir)) {
    return too_long(valid->name, "preset");
  }
  // With replace_entry, a link that has the preset's name is itself replaced, and the file it
  // leads to stays as it was.
  auto staged = StagedFile::open(dir / fs::path(file_name), Existing::replace_entry);
  if (!staged) {
    return staged;
  }
  // Returning early destroys the staged file, which removes its hidden file and leaves an existing
  // preset untouched.
  if (Status written = staged->write(text); !written) {
    return error(written.error());
  }
  return staged;
}

Status DirStore::write(const PresetPath& path, std::string_view text) {
  auto staged_file = staged(path, text);
  if (!staged_file) {
    return error(staged_file.error());
  }
  return staged_file->replace();
}

// Unlike write, this leaves an existing preset alone and answers false when the name is taken.
Result<bool> DirStore::create(const PresetPath& path, std::string_view text) {
  auto staged_file = staged(path, text);
  if (!staged_file) {
    return error(staged_file.error());
  }
  return staged_file->place_new();
}

Status DirStore::remove(const PresetPath& path) {
  const auto valid = valid_path(path);
  if (!valid) {
    return error(valid.error());
  }
  const fs::path preset = file(*valid);
  std::error_code ec;
  // Tested before ensure_root, so removing a preset from a store that does not exist fails without
  // creating the root.
  if (!fs::is_regular_file(preset, ec)) {
    return error("no preset " + in_quotes(valid->display()));
  }
  auto canonical_root = ensure_root();
  if (!canonical_root) {
    return error(canonical_root.error());
  }
  // The parent is checked and not the preset, because fs::remove deletes a link itself and not its
  // destination. A link that leads out of the store can thus still be removed.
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

// Expects both paths validated, as rename and move_to do. It never overwrites: fs::rename would
// silently replace an existing file, so the target's name has to be free first.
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
  // Renaming "Lead" to "LEAD" on a case-insensitive disk finds the target already there, because
  // it is the source itself; this flag together with same_entry lets that rename through. A move
  // to another folder never qualifies.
  const bool case_only = from.folder == to.folder && equal_ignoring_ascii_case(from.name, to.name);
  // On a case-sensitive disk the other spelling may be a second preset: never rename over it.
  if (fs::exists(fs::symlink_status(target, ec)) && !(case_only && same_entry(source, target))) {
    return error("a preset called " + in_quotes(to.display()) + " already exists");
  }
  // The destination folder must already exist; unlike staged, a move does not create it.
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
  if (target.filename().string().size() > name_max(target.parent_path())) {
    return too_long(to.name, "preset");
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
  // Any entry blocks the name, a plain file or a dangling link included, because links are not
  // followed.
  if (fs::exists(fs::symlink_status(slot->dir, ec))) {
    return error("a folder called " + in_quotes(slot->name) + " already exists");
  }
  if (slot->name.size() > name_max(root_)) {
    return too_long(slot->name, "folder");
  }
  if (!fs::create_directory(slot->dir, ec) || ec) {
    return failure(slot->dir, ec);
  }
  return success();
}

Status DirStore::remove_folder(std::string_view name) {
  // existing_folder turns away links and anything outside the root, so the recursive removal below
  // starts at a real directory in the store. It takes everything in that directory, not just
  // presets.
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
  // Taken from the path that existing_folder built from the validated name, so two validated names
  // are compared and not the caller's raw spelling.
  const std::string old_trimmed = dir->filename().string();
  if (*valid == old_trimmed) {
    return success();
  }
  const fs::path target = root_ / fs::path(*valid);
  std::error_code ec;
  const bool case_only = equal_ignoring_ascii_case(old_trimmed, *valid);
  // The same rule as in relocate: an existing target is refused unless it is this very folder in
  // another letter case, as when "bass" becomes "Bass" on a case-insensitive disk.
  if (fs::exists(fs::symlink_status(target, ec)) && !(case_only && same_entry(*dir, target))) {
    return error("a folder called " + in_quotes(*valid) + " already exists");
  }
  if (valid->size() > name_max(root_)) {
    return too_long(*valid, "folder");
  }
  fs::rename(*dir, target, ec);
  if (ec) {
    return failure(*dir, ec);
  }
  return success();
}

}  // namespace ondrel::native
