// Writes the product's artwork: the embedded pictures into <dir>/png and the preview pictures
// into <dir>. Run through the `artwork` build target, which passes this folder.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "prismel/artwork.hpp"

namespace {

bool write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "artwork: could not write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <assets folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ignored;
  std::filesystem::create_directories(dir / "png", ignored);
  bool ok = true;
  for (const auto& file : prismel::artwork::embedded_files()) {
    ok = write(dir / "png" / file.name, file.png) && ok;
  }
  for (const auto& file : prismel::artwork::preview_files()) {
    ok = write(dir / file.name, file.png) && ok;
  }
  return ok ? 0 : 1;
}
