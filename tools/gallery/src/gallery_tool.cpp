/*
 * Draws one scene of the gallery's editor and writes it to a PNG file named on the command line.
 * The arguments are checked and stored in an Options first; the picture step then makes a home
 * folder, seeds example presets in it, opens the scene, renders and writes the file. Each step
 * returns an empty optional on success or a one-line problem, and the first problem ends the run.
 * The home folder has to outlive the driver working in it, and the presets must exist before a
 * scene opens.
 */
#include "ondrel/gallery/gallery_tool.hpp"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ondrel/core/png.hpp"
#include "ondrel/gallery/driver.hpp"
#include "ondrel/gallery/scenes.hpp"
#include "ondrel/native/staged_file.hpp"
#include "prismel/tools/cli.hpp"

namespace ondrel::gallery {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view USAGE =
    "usage: ondrel-gallery OUT.png [options]\n"
    "\n"
    "Writes a picture of the framework gallery: a small example product whose editor has one\n"
    "control of every kind, drawn with the framework's vector widgets, with user presets in a\n"
    "folder store and factory presets in two categories.\n"
    "\n"
    "options:\n"
    "  --zoom Z        0.75, 1, 1.25, 1.5 or 2 (default 1)\n"
    "  --panel NAME    open a panel before the picture is taken; NAME is one of\n"
    "                  none, browser, search, row-menu, text-field, confirm, message (the\n"
    "                  browser after a delete), drag (a preset dragged onto a folder),\n"
    "                  save-as, menu (a drop-down menu)\n"
    "                  (default none)\n"
    "  --home DIR      keep the gallery's presets under DIR as the user's home folder (a few\n"
    "                  example presets are added there); by default a scratch folder that is\n"
    "                  removed afterwards\n"
    "\n"
    "The picture is written whole or not at all. Exit status: 0 when it was written, 1\n"
    "otherwise, with one line on standard error saying why.\n";

// These values are exact in binary floating point, so a parsed number cast to float can be
// compared with them by equality.
constexpr std::array<float, 5> ZOOMS{0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

struct Options {
  std::string out;
  float zoom = 1.0f;
  std::string panel = "none";
  std::optional<std::string> home;
};

// Fills o from the arguments and returns nothing on success, or the problem to report. On a
// problem o may be partly filled, because options are stored as they are met.
std::optional<std::string> parse_options(std::span<const std::string_view> args, Options& o) {
  std::vector<std::string_view> positional;
  auto problem = prismel::tools::each_option(
      args, positional, [&](std::string_view arg, std::string_view v) -> std::optional<std::string> {
        if (arg == "--zoom") {
          const auto z = prismel::tools::parse_number(v);
          // Text that is not a number and a number outside the list get the same message; 1.1, for
          // instance, parses but matches no entry.
          if (!z || std::find(ZOOMS.begin(), ZOOMS.end(), static_cast<float>(*z)) == ZOOMS.end()) {
            return "--zoom takes 0.75, 1, 1.25, 1.5 or 2, not \"" + std::string(v) + "\"";
          }
          o.zoom = static_cast<float>(*z);
        } else if (arg == "--panel") {
          // Rejecting unknown names here is what lets picture() use the result of find_scene()
          // without a null check. The default "none" is itself a scene in the table.
          if (!find_scene(v)) {
            return "unknown panel \"" + std::string(v) + "\" (see --help)";
          }
          o.panel = std::string(v);
        } else if (arg == "--home") {
          o.home = std::string(v);
        } else {
          return "unknown option " + std::string(arg) + " (see --help)";
        }
        return std::nullopt;
      });
  if (problem) {
    return problem;
  }
  // Exactly one positional argument is accepted: none and several are both errors, with different
  // messages.
  if (positional.size() != 1) {
    return positional.empty() ? std::string("no output file given (see --help)")
                              : "one output file expected, got " + std::to_string(positional.size());
  }
  o.out = std::string(positional.front());
  return std::nullopt;
}

// A scratch home folder, removed with the object unless the user named one.
class Home {
 public:
  // A given folder is used as it is and never marked as scratch, so the destructor leaves it
  // alone. If no scratch folder can be made, path_ stays empty, which picture() tests for.
  explicit Home(const std::optional<std::string>& given) {
    if (given) {
      path_ = *given;
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "ondrel-gallery-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern holds
    // the real folder name afterwards.
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      scratch_ = true;
    }
  }
  ~Home() {
    if (scratch_) {
      std::error_code ignored;
      // The error_code overload reports a failed removal through its argument instead of throwing
      // out of the destructor.
      fs::remove_all(path_, ignored);
    }
  }
  // A copy of a scratch home would remove the folder while the other object still uses it.
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool scratch_ = false;
};

std::optional<std::string> write_png(const Pixmap& frame, const std::string& out) {
  const auto png = encode_png(frame.view());
  if (!png) {
    return "could not encode the picture: " + png.error();
  }
  // A view of the encoded bytes, not a copy, so png must stay alive until the write is done.
  const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
  if (auto written = native::write_whole_file(out, bytes); !written) {
    return "could not write " + written.error();
  }
  return std::nullopt;
}

std::optional<std::string> picture(const Options& o, std::ostream& out) {
  // Declared before the driver, so it is destroyed after it and a scratch folder is still there
  // while the driver shuts down.
  const Home home(o.home);
  if (home.path().empty()) {
    return std::string("could not make a scratch home folder");
  }
  Driver driver(home.path(), o.zoom);
  if (auto problem = seed_examples(driver)) {
    return problem;
  }
  const Scene* scene = find_scene(o.panel);
  if (auto problem = scene->open(driver)) {
    return problem;
  }
  driver.wait(SETTLE_MS);
  const Pixmap& frame = driver.render();
  if (auto problem = write_png(frame, o.out)) {
    return problem;
  }
  out << "wrote " << prismel::tools::printable(o.out) << ": " << frame.width() << " x " << frame.height()
      << " pixels (zoom " << o.zoom << "), panel " << o.panel << '\n';
  return std::nullopt;
}

}  // namespace

int run_gallery_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  return prismel::tools::run_with_options<Options>("ondrel-gallery", USAGE, args, out, err, parse_options,
                                                   picture);
}

}  // namespace ondrel::gallery
