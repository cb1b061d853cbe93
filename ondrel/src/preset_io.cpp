/*
 * Reads a whole file and refuses content that is not valid UTF-8, while a read failure keeps its
 * own error.
 */
#include "ondrel/preset_io.hpp"

#include "ondrel/base/file.hpp"
#include "ondrel/base/text.hpp"
#include "ondrel/model/preset.hpp"

namespace ondrel {

Result<std::string> read_text_file(const std::filesystem::path& path) {
  Result<std::string> text = read_whole_file(path);
  if (text && !is_valid_utf8(*text)) {
    return error("the file is not UTF-8 text");
  }
  return text;
}

}  // namespace ondrel
