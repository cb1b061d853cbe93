#include "ondrel/preset_io.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "ondrel/model/preset.hpp"

namespace ondrel {

Result<std::string> read_text_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A directory opens as a stream on some systems and then reads as empty.
  if (std::filesystem::is_directory(path, ec)) {
    return error(std::make_error_code(std::errc::is_a_directory).message());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return error(std::strerror(errno));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    return error(std::make_error_code(std::errc::io_error).message());
  }
  if (!is_valid_utf8(text)) {
    return error("the file is not UTF-8 text");
  }
  return text;
}

}  // namespace ondrel
