/*
 * Carries out the preset commands on a folder store. Tool::run answers help and unknown commands
 * first, then opens the store and picks the branch by command name and argument count. Files to
 * check or import pass through read_import and as_library, which give single presets and libraries
 * the same shape, before each_import hands them on. Results go to out_, problems to err_ through
 * say, and the int a method returns becomes the exit status.
 */
#include "prismel/preset_tool.hpp"

#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ondrel/library.hpp"
#include "ondrel/model/preset.hpp"
#include "ondrel/native/dir_store.hpp"
#include "ondrel/preset_io.hpp"
#include "ondrel/random.hpp"
#include "ondrel/native/staged_file.hpp"
#include "prismel/params.hpp"
#include "prismel/tools/cli.hpp"

namespace prismel {
namespace {

using ondrel::PresetPath;
using ondrel::Result;
using ondrel::Status;

constexpr int OK = 0;
constexpr int FAILED = 1;
constexpr int USAGE = 2;

// The identity that files are checked against when read, and that export and random pass on to
// what they write.
const ondrel::AppVersion APP{std::string(PRODUCT_NAME), std::string(PRODUCT_VERSION)};

constexpr std::string_view OVERVIEW =
    "usage: prismel-preset COMMAND [ARGS]\n"
    "\n"
    "Manages your Prismel presets in ~/Library/Audio/Presets/Corvane Labs/Prismel.\n"
    "A preset is named NAME in the root or FOLDER/NAME in a folder.\n"
    "\n"
    "commands:\n"
    "  list                      list every folder and preset\n"
    "  show NAME                 print a preset's text\n"
    "  check FILE...             check preset or library files without importing them\n"
    "  import FILE...            import preset files and libraries into your presets\n"
    "  export FILE.presetbank    write all your presets into one library file\n"
    "  random [SEED] [--name NAME] [--folder FOLDER]\n"
    "                            write a random preset and print its seed\n"
    "  rm NAME | rm FOLDER/      delete a preset, or a folder with its presets\n"
    "  mv NAME NEW_NAME          rename a preset within its folder\n"
    "  mv NAME FOLDER/           move a preset into a folder (\"/\" for the root)\n"
    "  mv FOLDER/ NEW_FOLDER/    rename a folder\n"
    "  mkdir FOLDER              create a folder\n"
    "\n"
    "Files are written whole or not at all: through a hidden temporary file that takes the\n"
    "file's name only once it is complete. Names are shown with control characters escaped.\n"
    "Exit status: 0 on success, 1 when anything failed or could not be read (each problem is\n"
    "one line on standard error), 2 for a usage error.\n"
    "\n"
    "Run prismel-preset COMMAND --help for more on one command.\n";

// Also the list of known commands: run rejects a name that has no entry here before it looks at
// any branch. A new command therefore needs both an entry here and a branch in run; with only the
// entry it would just print its help as a usage error.
const std::map<std::string_view, std::string_view> COMMAND_HELP = {
    {"list",
     "usage: prismel-preset list\n\n"
     "Prints every preset, one per line: NAME for the root, FOLDER/NAME in a folder.\n"
     "A folder is printed as FOLDER/ before its presets. A folder or preset that cannot be\n"
     "read is named on standard error, and the exit status is then 1.\n"},
    {"show",
     "usage: prismel-preset show NAME\n\n"
     "Prints the text of the preset NAME (or FOLDER/NAME), or why it cannot be read.\n"},
    {"check",
     "usage: prismel-preset check FILE...\n\n"
     "Reads each preset (.preset) or library (.presetbank) file and checks that it was made\n"
     "by this version of Prismel. Prints FILE: NAME for a good preset and FILE: COUNT presets\n"
     "for a good library; errors go to standard error. Exits with 1 if any file has an error.\n"},
    {"import",
     "usage: prismel-preset import FILE...\n\n"
     "Imports libraries with their folders, and single preset files into the root. A name\n"
     "that is already taken gets a number: Lead becomes Lead 2. An existing preset is never\n"
     "overwritten, also when other programs write presets at the same time. Prints a summary\n"
     "per file; exits with 1 if a file or preset could not be imported.\n"},
    {"export",
     "usage: prismel-preset export FILE.presetbank [--force]\n\n"
     "Writes every preset and folder into one library file, replacing FILE if it exists.\n"
     "FILE is written whole or not at all. Each folder or preset that cannot be read is\n"
     "named on standard error and the exit status is 1; an existing FILE is then kept as it\n"
     "is, since the new export would lack them, unless --force is given.\n"},
    {"random",
     "usage: prismel-preset random [SEED] [--name NAME] [--folder FOLDER]\n\n"
     "Writes a random preset and prints its seed. The same SEED (five characters of\n"
     "0-9 and A-Z without I, L, O, U) always gives the same preset. Without a SEED a new one\n"
     "is drawn. The preset is named \"Random SEED\" unless NAME is given; an existing preset\n"
     "is never overwritten.\n"},
    {"rm",
     "usage: prismel-preset rm NAME\n"
     "       prismel-preset rm FOLDER/\n\n"
     "Deletes the preset NAME (or FOLDER/NAME), or the folder FOLDER with every preset in it.\n"},
    {"mv",
     "usage: prismel-preset mv NAME NEW_NAME\n"
     "       prismel-preset mv NAME FOLDER/\n"
     "       prismel-preset mv FOLDER/ NEW_FOLDER/\n\n"
     "Renames a preset within its folder, moves it into another folder (\"/\" is the root),\n"
     "or renames a folder. A preset is never moved over another one.\n"},
    {"mkdir", "usage: prismel-preset mkdir FOLDER\n\nCreates an empty folder.\n"},
};

// "Folder/Name" or "Name", split at the first slash.
PresetPath preset_path(std::string_view text) {
  // Only the first slash splits, so "Bass/Deep/Sub" becomes folder "Bass" and name "Deep/Sub".
  // Without a slash the folder is nullopt, which stands for the root.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return PresetPath(std::nullopt, std::string(text));
  }
  return PresetPath(std::string(text.substr(0, slash)), std::string(text.substr(slash + 1)));
}

// The trailing slash is the only thing that tells a folder from a preset on the command line:
// "Bass/" is a folder, "Bass" a preset. "/" alone counts as a folder too.
bool names_folder(std::string_view text) { return text.ends_with('/'); }

// A library, or a single preset carried as a library with one preset in the root, so both
// import the same way (validated names, version check, numbered on collision).
Result<ondrel::Library> as_library(const std::string& text) {
  // The content decides, not the file's ending.
  if (ondrel::is_library(text)) {
    auto library = ondrel::parse_library(text);
    if (!library) {
      return library;
    }
    // Covers only the product and version of the library itself. The presets inside are not parsed
    // here; check goes through them one by one.
    if (Status ok = APP.accepts(library->product, library->version); !ok) {
      return ondrel::error(ok.error());
    }
    return library;
  }
  auto preset = ondrel::Preset::parse(text);
  if (!preset) {
    return ondrel::error(preset.error());
  }
  if (Status ok = APP.accepts(preset->product, preset->version); !ok) {
    return ondrel::error(ok.error());
  }
  ondrel::Library single;
  // The preset goes under the name written inside it, not the file's name. Its original text is
  // carried along, since a library entry holds text rather than a parsed preset.
  single.presets.push_back({PresetPath(std::nullopt, preset->name), text});
  return single;
}

// A file to check or import, as a library; errors name the file.
struct ImportFile {
  // Kept beside the library because a single preset and a library of one look the same once
  // converted; check asks the text which it was.
  std::string text;
  ondrel::Library library;
};
// Either step can fail, and both errors get the file name in front, so callers print them
// unchanged.
Result<ImportFile> read_import(const std::string& file) {
  auto text = ondrel::read_text_file(file);
  if (!text) {
    return ondrel::error(file + ": " + text.error());
  }
  auto library = as_library(*text);
  if (!library) {
    return ondrel::error(file + ": " + library.error());
  }
  return ImportFile{std::move(*text), std::move(*library)};
}

// Runs one command. The streams are held by reference and must outlive the object. The store is
// opened by run, so the private methods that use it rely on being called from there.
class Tool {
 public:
  Tool(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  int run(std::span<const std::string_view> args) {
    // Asking for help and giving no command print the same text to out_, but only the first counts
    // as success; a bare call returns USAGE.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
      out_ << OVERVIEW;
      return args.empty() ? USAGE : OK;
    }
    const std::string_view command = args[0];
    const auto help = COMMAND_HELP.find(command);
    if (help == COMMAND_HELP.end()) {
      say(err_, "prismel-preset: unknown command \"" + std::string(command) + "\"");
      err_ << "\n" << OVERVIEW;
      return USAGE;
    }
    const std::span<const std::string_view> rest = args.subspan(1);
    // Help wins wherever it stands among the arguments, and before the store is opened, so "rm
    // Lead --help" deletes nothing. It also means that "-h" cannot be used as a preset name.
    for (const std::string_view arg : rest) {
      if (arg == "--help" || arg == "-h") {
        out_ << help->second;
        return OK;
      }
    }
    store_ = ondrel::native::DirStore::default_for(MAKER_NAME, PRODUCT_NAME);
    // Handled before the null test below because it reads only the files it is given, so it works
    // without HOME. Moving it down would lose that.
    if (command == "check") {
      return rest.empty() ? usage(help->second) : check(rest);
    }
    // The branches below use store_ without testing it again, so they must stay after this return.
    if (!store_) {
      err_ << "prismel-preset: HOME is not set, so there is no preset folder\n";
      return FAILED;
    }
    // Commands with a fixed form test their argument count here. A wrong count, such as "show"
    // with no name, matches no branch and falls through to the usage text at the end. export and
    // random take options, so they get the help text and judge their arguments themselves.
    if (command == "list" && rest.empty()) {
      return list();
    }
    if (command == "show" && rest.size() == 1) {
      return show(rest[0]);
    }
    if (command == "import" && !rest.empty()) {
      return import(rest);
    }
    if (command == "export") {
      return export_to(rest, help->second);
    }
    if (command == "random") {
      return random(rest, help->second);
    }
    if (command == "rm" && rest.size() == 1) {
      // The slash only selects the folder form and is cut off before the call: "Bass/" reaches
      // remove_folder as "Bass", while "Bass/Sub" goes to remove as a preset path.
      return names_folder(rest[0]) ? report(store_->remove_folder(rest[0].substr(0, rest[0].size() - 1)))
                                   : report(store_->remove(preset_path(rest[0])));
    }
    if (command == "mv" && rest.size() == 2) {
      return move(rest[0], rest[1]);
    }
    if (command == "mkdir" && rest.size() == 1) {
      return report(store_->add_folder(rest[0]));
    }
    return usage(help->second);
  }

 private:
  int usage(std::string_view help) {
    err_ << help;
    return USAGE;
  }

  // One line for the user, with whatever names it quotes made safe for a terminal.
  static void say(std::ostream& stream, std::string_view line) { stream << tools::printable(line) << "\n"; }

  // Turns a store result into an exit status. Success prints nothing, so rm, mv and mkdir are
  // silent when they work.
  int report(const Status& status) {
    if (!status) {
      say(err_, status.error());
      return FAILED;
    }
    return OK;
  }

  // Each problem on its own line; FAILED when there was any.
  int report_all(const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) {
      say(err_, problem);
    }
    return problems.empty() ? OK : FAILED;
  }

  int list() {
    const ondrel::Listing listing = store_->list();
    for (const ondrel::Folder& folder : listing.folders) {
      // The root has no name and gets no heading line; its presets are printed without a folder.
      if (folder.name) {
        say(out_, *folder.name + "/");
      }
      for (const std::string& name : folder.presets) {
        say(out_, PresetPath(folder.name, name).display());
      }
    }
    // Problems come after everything that could be read, so one unreadable folder does not hide
    // the rest of the list, but the status still fails.
    return report_all(listing.problems);
  }

  // The preset's own text goes out as it is, like any file printed to a terminal.
  int show(std::string_view name) {
    const auto text = store_->read_checked(preset_path(name));
    if (!text) {
      say(err_, text.error());
      return FAILED;
    }
    out_ << *text;
    return OK;
  }

  // Reads every file as a preset or library and hands it to `each`, which reports on it and
  // says whether it went well; a file that does not read is reported here. The status fails
  // when any file did.
  template <typename Each>
  int each_import(std::span<const std::string_view> files, Each&& each) {
    // Moves from OK to FAILED and never back, so a good file after a bad one cannot hide the
    // failure. The loop always goes on to the remaining files.
    int status = OK;
    for (const std::string_view file_view : files) {
      const std::string file(file_view);
      const auto read = read_import(file);
      if (!read) {
        say(err_, read.error());
        status = FAILED;
      } else if (!each(file, *read)) {
        status = FAILED;
      }
    }
    return status;
  }

  int check(std::span<const std::string_view> files) {
    return each_import(files, [&](const std::string& file, const ImportFile& read) {
      const ondrel::Library& library = read.library;
      // A single preset was already parsed and version-checked in as_library, so only its name is
      // left to print. front() is valid because as_library puts exactly one entry in that library.
      if (!ondrel::is_library(read.text)) {
        say(out_, file + ": " + library.presets.front().path.name);
        return true;
      }
      // Every preset of a library must read and belong to this version.
      bool good = true;
      for (const ondrel::LibraryPreset& item : library.presets) {
        auto preset = ondrel::Preset::parse(item.text);
        // A preset that does not parse and one from another version end up in the same Status, so
        // both are reported by the one branch below.
        Status ok = preset ? APP.accepts(preset->product, preset->version) : Status(ondrel::error(preset.error()));
        if (!ok) {
          say(err_, file + ": [" + item.path.display() + "]: " + ok.error());
          // The loop goes on after a bad preset, so one run names every bad preset in the library.
          good = false;
        }
      }
      // The count is printed only for a library without errors: "1 preset" for one, "2 presets" or
      // "0 presets" otherwise.
      if (good) {
        say(out_, file + ": " + std::to_string(library.presets.size()) + " preset" +
                      (library.presets.size() == 1 ? "" : "s"));
      }
      return good;
    });
  }

  int import(std::span<const std::string_view> files) {
    return each_import(files, [&](const std::string& file, const ImportFile& read) {
      // Gets APP as well, because as_library has checked a library only as a whole and not the
      // presets in it.
      const ondrel::LibraryImport result = ondrel::import_library(*store_, read.library, APP);
      say(out_, file + ": " + result.summary());
      for (const std::string& reason : result.skipped) {
        say(err_, file + ": skipped " + reason);
      }
      // One skipped preset is enough to fail the file, even though its summary has gone to out_ as
      // usual.
      return result.skipped.empty();
    });
  }

  int export_to(std::span<const std::string_view> args, std::string_view help) {
    std::optional<std::string> file;
    bool force = false;
    for (const std::string_view arg : args) {
      if (arg == "--force") {
        force = true;
      } else if (!file && !arg.starts_with("--")) {
        file = std::string(arg);
      } else {
        return usage(help);
      }
    }
    if (!file) {
      return usage(help);
    }
    // The whole library is built in memory first, so the target file is untouched while it is
    // decided whether the export is complete enough to replace it.
    const ondrel::LibraryExport library = ondrel::export_library(*store_, APP);
    const int status = report_all(library.skipped);
    std::error_code ec;
    // Protects only a file that is already there: with no file yet, an incomplete export is still
    // written. The error_code overload keeps exists from throwing; on an error it returns false.
    if (status != OK && !force && std::filesystem::exists(*file, ec)) {
      say(err_, *file + " is kept as it was: this export would lack what could not be read (--force replaces it)");
      return FAILED;
    }
    if (Status written = ondrel::native::write_whole_file(*file, library.text); !written) {
      say(err_, written.error());
      return FAILED;
    }
    say(out_, "Exported " + std::to_string(library.count) + " preset" + (library.count == 1 ? "" : "s") + " to " +
                  *file);
    // Not simply OK: an export written with presets missing, forced or to a new file, still exits
    // with FAILED.
    return status;
  }

  int random(std::span<const std::string_view> args, std::string_view help) {
    std::optional<ondrel::Seed> seed;
    std::optional<std::string> name;
    std::optional<std::string> folder;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // An option needs a value after it. "--name" as the last argument fails this test and the
      // next one, and so ends in the usage text. The value is taken as it stands, even if it
      // starts with dashes, and a repeated option keeps the last value.
      if ((args[i] == "--name" || args[i] == "--folder") && i + 1 < args.size()) {
        std::optional<std::string>& option = args[i] == "--name" ? name : folder;
        option = std::string(args[i + 1]);
        // Steps over the value, which would otherwise be read as a seed in the next round.
        ++i;
      } else if (!seed && !args[i].starts_with("--")) {
        seed = ondrel::Seed::parse(args[i]);
        if (!seed) {
          say(err_,
              "prismel-preset: \"" + std::string(args[i]) + "\" is not a seed (five characters of 0-9 and A-Z)");
          return USAGE;
        }
      } else {
        return usage(help);
      }
    }
    if (!seed) {
      std::random_device device;
      // random_device gives 32 bits a call, so two draws fill the 64-bit state.
      std::uint64_t state = (static_cast<std::uint64_t>(device()) << 32) | device();
      seed = ondrel::next_seed(state).seed;
    }
    // Taken from the seed itself, so a drawn seed and a typed one are named and printed the same
    // way, and the printed text can be passed back in as SEED.
    const std::string seed_text = seed->text();
    const std::vector<float> values = ondrel::random_values(*seed, PARAMS);
    ondrel::Preset preset = ondrel::Preset::capture(name.value_or("Random " + seed_text), PARAMS, values);
    // Stamps the preset with the same product and version that as_library and check later hold it
    // to.
    preset.product = APP.product;
    preset.version = APP.version;
    preset.comment = "Random, seed " + seed_text;
    // The name and folder come from the command line, so the path is validated before the store
    // sees it, and only the validated path is used from here on.
    const auto path = ondrel::valid_path(PresetPath(folder, preset.name));
    if (!path) {
      say(err_, path.error());
      return FAILED;
    }
    // Created only where no preset is, so a preset written meanwhile by another program is safe.
    const auto created = store_->create(*path, preset.to_text(PARAMS));
    if (!created) {
      say(err_, created.error());
      return FAILED;
    }
    // Creation has three outcomes: an error, handled above, false when the name is already taken,
    // and true when the preset was written.
    if (!*created) {
      say(err_, "a preset called \"" + path->display() + "\" already exists");
      return FAILED;
    }
    // Names the seed even when --name was given, though the preset's name then no longer shows it.
    say(out_, "seed " + seed_text + ": " + path->display());
    return OK;
  }

  int move(std::string_view from, std::string_view to) {
    // The form of the first argument decides what is moved, and that of the second decides how. A
    // folder can only become another folder, so "Bass/ Low" is refused and "Bass/ Low/" renames
    // Bass to Low.
    if (names_folder(from)) {
      if (!names_folder(to)) {
        say(err_, "prismel-preset: a folder is renamed to FOLDER/, with a slash");
        return USAGE;
      }
      return report(store_->rename_folder(from.substr(0, from.size() - 1), to.substr(0, to.size() - 1)));
    }
    const PresetPath path = preset_path(from);
    if (names_folder(to)) {
      const std::string_view folder = to.substr(0, to.size() - 1);
      // "/" leaves an empty folder name once its slash is cut, and that becomes nullopt, the root:
      // "Bass/Sub /" moves Sub out of Bass.
      return report(store_->move_to(path, folder.empty() ? std::nullopt : std::optional<std::string>(folder)));
    }
    // The new name is passed on whole and not split at a slash, since this form renames within the
    // folder that path already names.
    return report(store_->rename(path, to));
  }

  std::ostream& out_;
  std::ostream& err_;
  // Null until run opens it, and still null afterwards when there is no preset folder to use.
  std::unique_ptr<ondrel::native::DirStore> store_;
};

}  // namespace

int run_preset_tool(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  // A fresh Tool for each call, so no store or other state carries over from one command to the
  // next.
  return Tool(out, err).run(args);
}

}  // namespace prismel
