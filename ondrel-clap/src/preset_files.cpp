#include "ondrel/clap/preset_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "ondrel/base/text.hpp"
#include "ondrel/clap/utf8.hpp"

namespace ondrel::clap {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view SUFFIX = ".preset";

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Whether `path` is `root` or lies below it; both canonical.
bool is_inside(const fs::path& root, const fs::path& path) {
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// A location as messages show it: hosts get valid UTF-8 even for a path that is not.
class Problems {
 public:
  explicit Problems(std::string_view location) : shown_(lossy_utf8(location)) {}

  PresetFileProblem operator()(std::string_view what) const { return {shown_ + std::string(what), 0}; }
  PresetFileProblem system(int os_error) const {
    return {shown_ + ": " + std::generic_category().message(os_error), os_error};
  }
  PresetFileProblem system(const std::error_code& ec) const { return {shown_ + ": " + ec.message(), ec.value()}; }

 private:
  std::string shown_;
};

}  // namespace

std::optional<PresetFileProblem> location_problem(uint32_t kind, const char* location, bool has_folder) {
  if (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
    return PresetFileProblem{"the plug-in holds no presets of its own; they are files in the user folder"};
  }
  if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE) {
    return PresetFileProblem{"unknown preset location kind " + std::to_string(kind)};
  }
  if (location == nullptr || *location == '\0') {
    return PresetFileProblem{"no preset location given"};
  }
  if (!has_folder) {
    return PresetFileProblem{"there is no user preset folder (HOME is not set)"};
  }
  return std::nullopt;
}

namespace {

// The folder and file name of a location that names an entry one or two plain names below
// `base` ("name.preset" or "folder/name.preset"); none for anything else.
std::optional<std::pair<std::optional<std::string>, std::string>> names_below(const fs::path& base,
                                                                              const fs::path& given) {
  auto b = base.begin();
  auto g = given.begin();
  for (; b != base.end(); ++b, ++g) {
    if (g == given.end() || *g != *b) {
      return std::nullopt;
    }
  }
  std::vector<std::string> rest;
  for (; g != given.end(); ++g) {
    const std::string part = g->string();
    if (part.empty() || part == "." || part == ".." || rest.size() == 2) {
      return std::nullopt;
    }
    rest.push_back(part);
  }
  if (rest.empty()) {
    return std::nullopt;
  }
  if (rest.size() == 1) {
    return std::pair{std::optional<std::string>{}, std::move(rest[0])};
  }
  return std::pair{std::optional<std::string>{std::move(rest[0])}, std::move(rest[1])};
}

// The store's listing rules for the names: a folder it lists and a "<name>.preset" file.
std::optional<PresetFileProblem> check_names(const Problems& problem, const std::optional<std::string>& folder,
                                             const std::string& file_name, std::string& name) {
  if (folder) {
    const auto valid = valid_folder_name(*folder);
    if (!valid || *valid != *folder) {
      return problem(" is in a folder the preset store does not list");
    }
  }
  if (!file_name.ends_with(SUFFIX) || file_name.size() == SUFFIX.size()) {
    return problem(" is not a preset file (its name does not end in .preset)");
  }
  name = file_name.substr(0, file_name.size() - SUFFIX.size());
  const auto valid = valid_name(name);
  if (!valid || *valid != name) {
    return problem(" is not named as the preset store names presets");
  }
  return std::nullopt;
}

// Checks and reads an open file the names of which have passed.
PresetFileRead read_open(const Problems& problem, const FileDescriptor& fd, std::optional<std::string> folder,
                         const std::string& file_name) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return problem.system(errno);
  }
  if (S_ISDIR(info.st_mode)) {
    return problem(" is a folder, not a preset file");
  }
  std::string name;
  if (auto wrong = check_names(problem, folder, file_name, name)) {
    return std::move(*wrong);
  }
  if (!S_ISREG(info.st_mode)) {
    return problem(" is not a regular file");
  }
  const auto too_large = [&](std::uint64_t bytes) {
    return problem(" is too large for a preset (" + std::to_string(bytes) + " bytes)");
  };
  if (static_cast<std::uint64_t>(info.st_size) > MAX_PRESET_FILE_BYTES) {
    return too_large(static_cast<std::uint64_t>(info.st_size));
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return problem.system(errno);
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > MAX_PRESET_FILE_BYTES) {  // it grew while being read
      return too_large(text.size());
    }
  }
  if (!is_valid_utf8(text)) {
    return problem(" is not UTF-8 text");
  }
  const auto modified = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
  return UserPresetFile{PresetPath(std::move(folder), std::move(name)), std::move(text), modified};
}

// Opens without following a link or blocking on a FIFO.
constexpr int FILE_FLAGS = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

PresetFileRead UserPresetFolder::read(std::string_view location) {
  if (location.empty()) {
    return PresetFileProblem{"no preset location given"};
  }
  const Problems problem(location);
  std::error_code ec;
  if (!canonical_) {
    fs::path root = fs::canonical(folder_, ec);
    if (ec) {
      return PresetFileProblem{lossy_utf8(folder_.string()) + ": " + ec.message(), ec.value()};
    }
    canonical_ = std::move(root);
  }
  const fs::path& root = *canonical_;
  const fs::path given(location);

  // The usual case, a path built from the declared folder: opened name by name from the folder
  // without following links, so nothing can lead out between a check and the open. A link on
  // the way is left to the general case below.
  auto names = names_below(root, given);
  if (!names) {
    names = names_below(folder_, given);
  }
  if (names) {
    const FileDescriptor root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root_fd.get() < 0) {
      return problem.system(errno);
    }
    std::optional<FileDescriptor> folder_fd;
    if (names->first) {
      folder_fd.emplace(
          ::openat(root_fd.get(), names->first->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    const int dir = folder_fd ? folder_fd->get() : root_fd.get();
    if (dir < 0 && errno != ELOOP && errno != ENOTDIR) {
      return problem.system(errno);
    }
    if (dir >= 0) {
      const FileDescriptor fd(::openat(dir, names->second.c_str(), FILE_FLAGS));
      if (fd.get() >= 0) {
        return read_open(problem, fd, std::move(names->first), names->second);
      }
      if (errno != ELOOP) {
        return problem.system(errno);
      }
    }
  }

  // Any other path, or one through a link: resolved first, and never opened unless it lies
  // inside the folder.
  const fs::path file = fs::canonical(given, ec);
  if (ec) {
    return problem.system(ec);
  }
  if (!is_inside(root, file)) {
    return problem(" is outside the preset folder " + lossy_utf8(root.string()));
  }
  if (fs::is_directory(file, ec)) {
    return problem(" is a folder, not a preset file");
  }
  // Where the store would list it: the root or one of its folders, by the name of the entry
  // the host named (a link in the folder is listed under its own name).
  const fs::path parent = fs::canonical(given.has_parent_path() ? given.parent_path() : fs::path("."), ec);
  if (ec) {
    return problem.system(ec);
  }
  std::optional<std::string> folder;
  if (parent != root) {
    if (parent.parent_path() != root) {
      return problem(" is not in the preset folder " + lossy_utf8(root.string()) + " or one of its folders");
    }
    folder = parent.filename().string();
  }
  const std::string file_name = given.filename().string();
  std::string name;
  if (auto wrong = check_names(problem, folder, file_name, name)) {
    return std::move(*wrong);
  }
  const FileDescriptor fd(::open(file.c_str(), FILE_FLAGS));
  if (fd.get() < 0) {
    return problem.system(errno);
  }
  return read_open(problem, fd, std::move(folder), file_name);
}

Result<Preset> preset_of(const UserPresetFile& file, const AppVersion* app) {
  auto preset = Preset::parse(file.text);
  if (!preset) {
    return error(quoted_name(file.path.name) + ": " + preset.error());
  }
  if (app != nullptr) {
    if (Status accepted = app->accepts(preset->product, preset->version); !accepted) {
      return error(quoted_name(file.path.name) + ": " + accepted.error());
    }
  }
  return preset;
}

}  // namespace ondrel::clap
