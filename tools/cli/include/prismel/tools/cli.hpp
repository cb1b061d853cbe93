#pragma once
// Shared by the command-line tools: names and messages made safe for a terminal, and the guard
// around a tool's main body.

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace prismel::tools {

// `text` as it may be shown on a terminal: control characters (below 32, 127, and U+0080 to
// U+009F) become \n, \t, \r, \xNN or \uNNNN, and bytes that are not UTF-8 become \xNN, so a
// name from a file can never move the cursor or recolour the screen. Everything else is kept.
std::string printable(std::string_view text);

// Runs a tool's main body. Errors are handled inside it; whatever still escapes (out of memory,
// a library that throws) ends the tool with one line "{program}: {what}" on standard error and
// `status`, never with an abort.
template <typename Body>
int guarded_main(const char* program, int status, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, printable(e.what()).c_str());
  } catch (...) {
    std::fprintf(stderr, "%s: unexpected failure\n", program);
  }
  return status;
}

}  // namespace prismel::tools
