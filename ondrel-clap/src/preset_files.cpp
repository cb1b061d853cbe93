#include "ondrel/clap/preset_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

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
  PresetFileProblem system(const std::error_code& ec) const {
    return {shown_ + ": " + ec.message(), ec.value()};
  }

 private:
  std::string shown_;
};

}  // namespace

std::optional<PresetFileProblem> location_problem(uint32_t kind, const char* location,
                                                  bool has_folder) {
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

  // Resolved before anything is opened: a link that leads out of the folder is never followed.
  const fs::path given(location);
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
      return problem(" is not in the preset folder " + lossy_utf8(root.string()) +
                     " or one of its folders");
    }
    folder = parent.filename().string();
    const auto valid = valid_folder_name(*folder);
    if (!valid || *valid != *folder) {
      return problem(" is in a folder the preset store does not list");
    }
  }
  const std::string file_name = given.filename().string();
  if (!file_name.ends_with(SUFFIX) || file_name.size() == SUFFIX.size()) {
    return problem(" is not a preset file (its name does not end in .preset)");
  }
  std::string name = file_name.substr(0, file_name.size() - SUFFIX.size());
  const auto valid = valid_name(name);
  if (!valid || *valid != name) {
    return problem(" is not named as the preset store names presets");
  }

  // No blocking open (a FIFO), no link swapped in since the check.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) {
    return problem.system(errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return problem.system(errno);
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
