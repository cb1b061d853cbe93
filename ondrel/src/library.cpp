/*
 * Packs a store's presets into one text and reads such a text back into a store. export_library()
 * writes a header and a bracketed section per readable preset; parse_library() splits the text
 * into folder names and preset texts without checking the presets, and import_library() hands
 * these to an Importer. The Importer mirrors the store's folders and taken names so it can settle
 * clashes by numbering. An item that can't be read or stored goes into `skipped` and the rest
 * carries on, while a malformed header line fails the whole parse.
 */
#include "ondrel/library.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include "ondrel/model/param.hpp"

namespace ondrel {
namespace {

std::string_view trim_ascii_end(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Calls `line(number, text)` for every line: split at line feeds, a carriage return before
// the line feed removed, a final line without a line feed included. Stops when it returns an
// error and passes that on.
template <typename F>
Status for_each_line(std::string_view text, F&& line) {
  std::size_t number = 0;
  // `<=` makes the empty piece after a last line feed count as a line: "a\n" gives "a" and "", and
  // an empty text gives one empty line.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) {
      stop = text.size();
    }
    std::string_view piece = text.substr(start, stop - start);
    if (!piece.empty() && piece.back() == '\r') {
      piece.remove_suffix(1);
    }
    if (Status s = line(++number, piece); !s) {
      return s;
    }
    start = stop + 1;
  }
  return success();
}

// A folder of the store during an import, with the lower-cased names it holds.
struct ImportFolder {
  std::optional<std::string> name;
  std::set<std::string> taken;
};

// Keeps `folders_` in step with the store: filled from its tree, then extended as folders and
// presets are created. Names are compared lower-cased, so "Bass" and "bass" clash. `store_` and
// `app_` are references, and what they refer to must outlive the object.
class Importer {
 public:
  Importer(PresetStore& store, const std::optional<AppVersion>& app) : store_(store), app_(app) {
    for (const Folder& f : store_.tree()) {
      ImportFolder& folder = folders_.emplace_back(ImportFolder{f.name, {}});
      for (const std::string& preset : f.presets) {
        folder.taken.insert(lower_case(preset));
      }
    }
    // root() dereferences its search result unchecked, so an unnamed folder must exist even if the
    // tree lists none.
    if (std::none_of(folders_.begin(), folders_.end(), [](const ImportFolder& f) { return !f.name; })) {
      folders_.push_back(ImportFolder{std::nullopt, {}});
    }
  }

  void declare(const std::string& folder) {
    auto found = lookup(folder);
    if (!found) {
      result_.skipped.push_back("folder " + quoted_name(folder) + ": " + found.error());
    }
  }

  // The folder is looked up after the other checks because lookup() may create it: a preset with a
  // bad name, unparsable text or a refused version then leaves no empty folder behind. What gets
  // written is the item's own text, not the parsed preset.
  void import(const LibraryPreset& item) {
    const auto skip = [&](const std::string& why) {
      result_.skipped.push_back(quoted_name(item.path.name) + ": " + why);
    };
    auto name = valid_name(item.path.name);
    if (!name) {
      return skip(name.error());
    }
    auto preset = Preset::parse(item.text);
    if (!preset) {
      return skip(preset.error());
    }
    if (app_) {
      if (Status ok = app_->accepts(preset->product, preset->version); !ok) {
        return skip(ok.error());
      }
    }
    auto folder = item.path.folder ? lookup(*item.path.folder) : Result<ImportFolder*>(root());
    if (!folder) {
      return skip(folder.error());
    }
    // The listing may be out of date by now (another program importing into the same store):
    // a name found taken on writing counts as taken, and the next number is tried.
    std::string final_name = *name;
    std::size_t refused = 0;
    // `n` is the number for the next candidate, not the current one: with "Bass" taken the first
    // pass sets "Bass 2", the second "Bass 3". Each candidate starts from `*name`, so numbers
    // don't pile up.
    for (std::size_t n = 2;; ++n) {
      if (!(*folder)->taken.contains(lower_case(final_name))) {
        auto created = store_.create(PresetPath((*folder)->name, final_name), item.text);
        if (!created) {
          return skip(created.error());
        }
        if (*created) {
          break;
        }
        // Only a store that refuses names its listing never shows would keep refusing.
        if (++refused == 1000) {
          return skip("no free name was found for it");
        }
        (*folder)->taken.insert(lower_case(final_name));
      }
      final_name = *name + " " + std::to_string(n);
    }
    ++result_.imported;
    if (final_name != *name) {
      ++result_.renamed;
    }
    (*folder)->taken.insert(lower_case(final_name));
  }

  // Moves the result out, so call it once, after the last import.
  LibraryImport take() { return std::move(result_); }

 private:
  ImportFolder* root() {
    return &*std::find_if(folders_.begin(), folders_.end(), [](const ImportFolder& f) { return !f.name; });
  }

  // Finds a folder by its lower-cased name, or creates it in the store, and returns a pointer into
  // `folders_`. The existing spelling wins: asked for "pads" where "Pads" exists, it returns
  // "Pads" and import() writes there.
  Result<ImportFolder*> lookup(const std::string& wanted) {
    auto name = valid_folder_name(wanted);
    if (!name) {
      return error(name.error());
    }
    const std::string lower = lower_case(*name);
    for (ImportFolder& f : folders_) {
      if (f.name && lower_case(*f.name) == lower) {
        return &f;
      }
    }
    if (Status added = store_.add_folder(*name); !added) {
      // Another program may have made the folder since the listing; then it is the one to use.
      for (const Folder& f : store_.tree()) {
        if (f.name && lower_case(*f.name) == lower) {
          ImportFolder& folder = folders_.emplace_back(ImportFolder{f.name, {}});
          for (const std::string& preset : f.presets) {
            folder.taken.insert(lower_case(preset));
          }
          return &folder;
        }
      }
      return error(added.error());
    }
    folders_.push_back(ImportFolder{*name, {}});
    return &folders_.back();
  }

  PresetStore& store_;
  const std::optional<AppVersion>& app_;
  std::deque<ImportFolder> folders_;  // a deque: pointers into it survive new folders
  LibraryImport result_;
};

}  // namespace

// Shows just the first skip reason; the count tells how many there are. With 3 imported, 1 renamed
// and 2 skipped it reads "Imported 3 presets (1 renamed, 2 skipped: ...)", ending in that reason.
std::string LibraryImport::summary() const {
  std::string out = "Imported " + std::to_string(imported) + " preset" + (imported == 1 ? "" : "s");
  std::vector<std::string> parts;
  if (renamed > 0) {
    parts.push_back(std::to_string(renamed) + " renamed");
  }
  if (!skipped.empty()) {
    parts.push_back(std::to_string(skipped.size()) + " skipped: " + skipped.front());
  }
  if (!parts.empty()) {
    out += " (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      out += (i > 0 ? ", " : "") + parts[i];
    }
    out += ")";
  }
  return out;
}

bool is_library(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) {
      stop = text.size();
    }
    const std::string_view line = trim_unicode_space(text.substr(start, stop - start));
    if (!line.empty()) {
      return line == LIBRARY_HEADER;
    }
    start = stop + 1;
  }
  return false;
}

Result<Library> parse_library(std::string_view text) {
  if (!is_library(text)) {
    return error("not a preset library (its first line isn't \"" + std::string(LIBRARY_HEADER) + "\")");
  }
  Library library;
  std::optional<PresetPath> section;
  std::vector<std::string_view> lines;
  // Finishes the open section, if there is one. Empty lines at both ends are dropped and a single
  // line feed ends the text, so the empty line export_library() puts before a section doesn't
  // stick to the preset above it.
  const auto close = [&] {
    if (!section) {
      return;
    }
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) {
        joined += '\n';
      }
      joined += lines[i];
    }
    const std::size_t first = joined.find_first_not_of('\n');
    joined = first == std::string::npos ? std::string()
                                        : joined.substr(first, joined.find_last_not_of('\n') - first + 1);
    joined += '\n';
    library.presets.push_back({std::move(*section), std::move(joined)});
    // Moving from `*section` leaves the optional engaged; without the reset the next close() would
    // add another preset.
    section.reset();
    lines.clear();
  };
  Status read = for_each_line(text, [&](std::size_t number, std::string_view line) -> Status {
    const std::string_view end_trimmed = trim_ascii_end(line);
    // Tested before the open section is, so a bracketed line ends the preset above it. Only the
    // line's end is trimmed: an indented "[x]" inside a section stays preset text.
    if (end_trimmed.size() >= 2 && end_trimmed.front() == '[' && end_trimmed.back() == ']') {
      close();
      const std::string_view inside = end_trimmed.substr(1, end_trimmed.size() - 2);
      // Split at the first slash: "[Pads/Warm]" is preset "Warm" in folder "Pads", "[Init]" a
      // preset without a folder, "[Pads/]" only declares the folder and "[]" adds nothing. After
      // the last two no section is open, so the lines that follow are read as header lines.
      const std::size_t slash = inside.find('/');
      std::optional<std::string> folder;
      std::string_view name = inside;
      if (slash != std::string_view::npos) {
        folder = std::string(inside.substr(0, slash));
        name = inside.substr(slash + 1);
      }
      if (!name.empty()) {
        section = PresetPath(std::move(folder), std::string(name));
      } else if (folder) {
        library.folders.push_back(std::move(*folder));
      }
      return success();
    }
    if (section) {
      lines.push_back(line);
      return success();
    }
    const std::string_view content = trim_unicode_space(line.substr(0, line.find('#')));
    if (content.empty()) {
      return success();
    }
    const std::size_t equals = content.find('=');
    // Without an equals sign the key is the whole content, which is why the branches below test
    // for npos: a bare "library" has to reach the error.
    const std::string_view key = trim_unicode_space(content.substr(0, equals));
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view{} : trim_unicode_space(content.substr(equals + 1));
    const std::string prefix = "line " + std::to_string(number) + ": ";
    if (equals != std::string_view::npos && key == "library") {
      if (parse_u32(value) != LIBRARY_FORMAT) {
        return error(prefix + "preset library version \"" + std::string(value) +
                     "\" is not supported (this build reads version " + std::to_string(LIBRARY_FORMAT) + ")");
      }
    } else if (equals != std::string_view::npos && key == "product") {
      library.product = std::string(value);
    } else if (equals != std::string_view::npos && key == "version") {
      library.version = std::string(value);
    } else {
      return error(prefix + "expected `library = " + std::to_string(LIBRARY_FORMAT) +
                   "` or a `[folder/name]` section, found \"" + std::string(content) + "\"");
    }
    return success();
  });
  if (!read) {
    return error(read.error());
  }
  // No bracketed line follows the last section, so it is closed here.
  close();
  return library;
}

LibraryExport export_library(PresetStore& store, const std::optional<AppVersion>& app) {
  LibraryExport out;
  out.text = std::string(LIBRARY_HEADER) + "\nlibrary = " + std::to_string(LIBRARY_FORMAT) + "\n";
  if (app) {
    out.text += "product = " + app->product + "\nversion = " + app->version + "\n";
  }
  Listing listing = store.list();
  out.skipped = std::move(listing.problems);
  for (const Folder& folder : listing.folders) {
    std::size_t written = 0;
    for (const std::string& name : folder.presets) {
      const PresetPath path(folder.name, name);
      const auto text = store.read_checked(path);
      if (!text) {
        out.skipped.push_back(text.error());
        continue;
      }
      out.text.append("\n[").append(path.display()).append("]\n").append(trim_ascii_end(*text)).append("\n");
      ++written;
    }
    // A folder with nothing written is still declared, so an import recreates it.
    if (folder.name && written == 0) {
      out.text.append("\n[").append(*folder.name).append("/]\n");
    }
    out.count += written;
  }
  return out;
}

// Presets go in after the declared folders and in the library's order, so of two with the same
// name in one folder the earlier keeps it and the later becomes "... 2".
LibraryImport import_library(PresetStore& store, const Library& library, const std::optional<AppVersion>& app) {
  Importer importer(store, app);
  for (const std::string& folder : library.folders) {
    importer.declare(folder);
  }
  for (const LibraryPreset& item : library.presets) {
    importer.import(item);
  }
  return importer.take();
}

}  // namespace ondrel
