#pragma once
// A fresh temporary directory set as HOME for the lifetime of the fixture; the previous HOME
// is restored and the directory deleted afterwards, so tests never touch the real home. The
// path is canonical, so paths the code under test resolves compare equal to it.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ondrel::testing {

class TempHome {
 public:
  TempHome() {
    if (const char* home = std::getenv("HOME")) {
      previous_ = home;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrel-home-XXXXXX").string();
    path_ = std::filesystem::canonical(::mkdtemp(pattern.data()));
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (previous_) {
      ::setenv("HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

}  // namespace ondrel::testing
