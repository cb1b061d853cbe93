#pragma once
// Shared by the command-line tools: names and messages made safe for a terminal, the guard
// around a tool's main body, and the small readers of arguments and files every tool needs.

#include <cstdio>
#include <exception>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A number given on the command line: the whole text reads as a finite number, or none.
std::optional<double> parse_number(std::string_view text);

// Whether two paths reach one regular file (the same device and inode), whatever the names and
// links on the way. Devices and pipes never count: reading and writing one of them is no
// conflict of files.
bool same_file(const std::string& a, const std::string& b);

// The plug-in a tool loads when none is named: the one installed in ~/.clap when there is one,
// else `built` (the build tree's).
std::string default_plugin_path(const std::string& built);

// Walks the arguments of a tool whose every option takes one value (`--name VALUE`): other
// arguments are appended to `positional`, each option goes to `option(name, value)`, which
// returns the problem that stops the walk.
template <typename Option>
std::optional<std::string> each_option(std::span<const std::string_view> args,
                                       std::vector<std::string_view>& positional, Option&& option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= args.size()) {
      return "missing value after " + std::string(arg);
    }
    if (auto problem = option(arg, args[++i])) {
      return problem;
    }
  }
  return std::nullopt;
}

// The body of a tool whose options are read before it runs. `--help` or `-h` anywhere prints
// `usage` and succeeds; otherwise `parse(args, options)` and then `run(options, out)`, each
// returning the problem that stops the tool. A problem, or an exception that escapes either,
// ends the tool with one line "{program}: {problem}" on `err` and status 1.
template <typename Options, typename Parse, typename Run>
int run_with_options(std::string_view program, std::string_view usage, std::span<const std::string_view> args,
                     std::ostream& out, std::ostream& err, Parse&& parse, Run&& run) {
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << usage;
      return 0;
    }
  }
  std::optional<std::string> problem;
  try {
    Options options;
    problem = parse(args, options);
    if (!problem) {
      problem = run(options, out);
    }
  } catch (const std::exception& e) {
    problem = e.what();
  }
  if (problem) {
    err << program << ": " << printable(*problem) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace prismel::tools
