#pragma once
// A scratch home folder for one test, removed with the fixture.

#include <unistd.h>

#include <filesystem>
#include <string>

namespace ondrel::gallery::testing {

struct ScratchHome {
  ScratchHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrel-gallery-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path = pattern;
    }
  }
  ~ScratchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  std::filesystem::path path;
};

}  // namespace ondrel::gallery::testing
