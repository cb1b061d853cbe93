#pragma once
// A fresh HOME for a test and Prismel's user preset folder inside it, with a writer for preset
// files. The previous HOME comes back and everything is deleted afterwards.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace prismel::testing {

namespace fs = std::filesystem;

class UserFolder {
 public:
  UserFolder() {
    if (const char* home = std::getenv("HOME")) {
      previous_ = home;
    }
    std::string pattern = (fs::temp_directory_path() / "prismel-home-XXXXXX").string();
    home_ = fs::canonical(::mkdtemp(pattern.data()));
    ::setenv("HOME", home_.c_str(), 1);
    root_ = home_ / "Library" / "Audio" / "Presets" / "Corvane Labs" / "Prismel";
  }
  ~UserFolder() {
    if (previous_) {
      ::setenv("HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  UserFolder(const UserFolder&) = delete;
  UserFolder& operator=(const UserFolder&) = delete;

  const fs::path& home() const { return home_; }
  const fs::path& root() const { return root_; }

  // Writes `text` at `relative` below the folder, modified at `modified` seconds.
  std::string write(const fs::path& relative, std::string_view text, std::int64_t modified = 1700000000) const {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path.string();
  }

 private:
  fs::path home_, root_;
  std::optional<std::string> previous_;
};

}  // namespace prismel::testing
