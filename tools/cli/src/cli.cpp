#include "prismel/tools/cli.hpp"

#include "ondrel/base/text.hpp"

namespace prismel::tools {

std::string printable(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const ondrel::Utf8Char c = ondrel::decode_utf8(text, pos);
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

}  // namespace prismel::tools
