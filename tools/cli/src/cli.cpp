/*
 * Helpers for command-line tools: escaping text for a terminal, reading a number strictly,
 * comparing files by identity and finding the plug-in to load. None of them keeps state between
 * calls.
 */
#include "prismel/tools/cli.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "ondrel/base/text.hpp"

namespace prismel::tools {

std::string printable(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const ondrel::Utf8Char c = ondrel::decode_utf8(text, pos);
    // A step without a code marks bytes that are not UTF-8; `length` still says how far to move
    // on.
    if (!c.code) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      out.append("\\x").append(1, HEX[byte >> 4]).append(1, HEX[byte & 15]);
    } else if (*c.code == '\n') {
      out.append("\\n");
    } else if (*c.code == '\t') {
      out.append("\\t");
    } else if (*c.code == '\r') {
      out.append("\\r");
    } else if (*c.code < 32 || *c.code == 127) {
      out.append("\\x").append(1, HEX[*c.code >> 4]).append(1, HEX[*c.code & 15]);
    } else if (*c.code >= 0x80 && *c.code <= 0x9F) {
      out.append("\\u00").append(1, HEX[*c.code >> 4]).append(1, HEX[*c.code & 15]);
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

std::optional<double> parse_number(std::string_view text) {
  // `strtod` needs a terminating zero, which a view does not promise.
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Empty text needs its own test, since `end` would then equal the end of the text. An overflow
  // such as 1e999 reads as infinity and is refused here.
  if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  // `stat` follows symbolic links, so a link compares as its target; a path that cannot be read
  // makes the answer false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISREG(sa.st_mode) &&
         S_ISREG(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string default_plugin_path(const std::string& built) {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const std::filesystem::path installed = std::filesystem::path(home) / ".clap" / "prismel.clap";
    if (std::filesystem::exists(installed)) {
      return installed.string();
    }
  }
  return built;
}

}  // namespace prismel::tools
