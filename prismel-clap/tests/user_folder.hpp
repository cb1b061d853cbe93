#pragma once
// A fresh HOME for a test and Prismel's user preset folder inside it, with a writer for preset
// files. The previous HOME comes back and everything is deleted afterwards.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "ondrel/testing/temp_home.hpp"

namespace prismel::testing {

namespace fs = std::filesystem;

class UserFolder {
 public:
  const fs::path& home() const { return home_.path(); }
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
  ondrel::testing::TempHome home_;
  fs::path root_ = home_.path() / "Library" / "Audio" / "Presets" / "Corvane Labs" / "Prismel";
};

}  // namespace prismel::testing
