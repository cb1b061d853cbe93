#pragma once
// Whole files for test fixtures: what a file holds, and a file written in one go.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace ondrel::testing {

// The bytes of the file at `path`; empty when there is none or it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes `text` as the whole file at `path`, making the folders on the way.
inline void put(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace ondrel::testing
