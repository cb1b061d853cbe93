/*
 * Checks preset and folder names, builds larger store operations from a store's basic ones, and
 * guards a shared store against re-entry. The name checks return a trimmed name or an error text.
 * SharedStore takes a borrow before each forwarded call, so a call made while the store is already
 * borrowed gets a busy error or an empty answer. The Unicode lower-casing is what folder creation,
 * sorting and the import extension test use to ignore case.
 */
#include "ondrel/presets.hpp"

#include <algorithm>
#include <set>

#include "ondrel/model/param.hpp"
#include "ondrel/model/preset.hpp"
#include "unicode_lower.hpp"

namespace ondrel {
namespace {

constexpr char32_t CAPITAL_SIGMA = 0x03A3;
constexpr char32_t SMALL_SIGMA = 0x03C3;
constexpr char32_t FINAL_SIGMA = 0x03C2;

// The ranges must be sorted and must not overlap, as just the last one starting at or before c is
// tested. With 10-20 and 30-40, the value 25 lands on 10-20 and fails 25 <= 20.
bool in_ranges(std::span<const unicode::CodePair> ranges, char32_t c) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t v, const unicode::CodePair& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->second;
}

// Final sigma: a capital sigma preceded by a cased letter and not followed by one (looking past
// case-ignorable characters both ways) lower-cases to the final form.
bool is_final_sigma(const std::vector<std::optional<char32_t>>& codes, std::size_t at) {
  const auto cased = [](const std::optional<char32_t>& c) { return c && in_ranges(unicode::CASED, *c); };
  const auto ignorable = [](const std::optional<char32_t>& c) {
    return c && in_ranges(unicode::CASE_IGNORABLE, *c);
  };
  bool before = false;
  for (std::size_t i = at; i-- > 0;) {
    // An undecodable byte is neither ignorable nor cased, so it ends the search as a non-letter.
    if (!ignorable(codes[i])) {
      before = cased(codes[i]);
      break;
    }
  }
  if (!before) {
    return false;
  }
  for (std::size_t i = at + 1; i < codes.size(); ++i) {
    if (!ignorable(codes[i])) {
      return !cased(codes[i]);
    }
  }
  // Nothing but ignorable characters follows, so the sigma ends its word.
  return true;
}

constexpr std::string_view BUSY = "preset store is busy";

Result<std::string> checked_name(std::string_view text, std::string_view noun) {
  const std::string t(trim_unicode_space(text));
  if (t.empty()) {
    return error("a " + std::string(noun) + " needs a name");
  }
  // Invalid UTF-8 sets bad before the loop starts, which is why the loop can dereference the
  // decoded code without a test.
  bool bad = t.front() == '.' || !is_valid_utf8(t);
  for (std::size_t pos = 0; !bad && pos < t.size();) {
    const Utf8Char c = decode_utf8(t, pos);
    const char32_t code = *c.code;
    // The numeric ranges are the control characters, 0 to 31 and 127 to 159.
    bad = code == '/' || code == '\\' || code == ':' || code < 32 || (code >= 127 && code <= 159);
    pos += c.length;
  }
  if (bad) {
    return error("\"" + t + "\" can't be a " + std::string(noun) + " name (no / \\ : or leading dot)");
  }
  return t;
}

}  // namespace

std::string PresetPath::display() const { return folder ? *folder + "/" + name : name; }

// Names are compared in lower case, so an existing "new folder" also counts as taken.
Result<std::string> PresetStore::create_folder() {
  std::set<std::string> taken;
  std::size_t folders = 0;
  for (const Folder& f : tree()) {
    if (f.name) {
      taken.insert(lower_case(*f.name));
      ++folders;
    }
  }
  const std::string base = "New Folder";
  std::string candidate = base;
  // With 2 folders there are three candidates, "New Folder", "New Folder 2" and "New Folder 3",
  // and at most two are taken. One is therefore free by n = 3, where the bound stops the loop.
  for (std::size_t n = 2; taken.contains(lower_case(candidate)) && n <= folders + 1; ++n) {
    candidate = base + " " + std::to_string(n);
  }
  if (Status added = add_folder(candidate); !added) {
    return error(added.error());
  }
  return candidate;
}

// False means that the path was taken and nothing was written; a failed write is an error instead.
Result<bool> PresetStore::create(const PresetPath& path, std::string_view text) {
  if (exists(path)) {
    return false;
  }
  if (Status written = write(path, text); !written) {
    return error(written.error());
  }
  return true;
}

// The tree is read before problem() is asked, so trouble met during that read can appear in the
// same listing.
Listing PresetStore::list() {
  Listing listing{tree(), {}};
  if (auto trouble = problem()) {
    listing.problems.push_back(std::move(*trouble));
  }
  return listing;
}

Result<std::string> PresetStore::read_checked(const PresetPath& path) {
  if (auto text = read(path)) {
    return std::move(*text);
  }
  return error("no preset \"" + path.display() + "\"");
}

SharedStore::SharedStore(std::unique_ptr<PresetStore> store)
    : cell_(Shared<std::unique_ptr<PresetStore>>::make(std::move(store))) {}

// A busy store looks like an empty one here, since the return type has no room for an error.
std::vector<Folder> SharedStore::tree() {
  auto store = cell_.try_borrow();
  return store ? (*store)->tree() : std::vector<Folder>{};
}

std::optional<std::string> SharedStore::read(const PresetPath& path) {
  auto store = cell_.try_borrow();
  return store ? (*store)->read(path) : std::nullopt;
}

Status SharedStore::write(const PresetPath& path, std::string_view text) {
  auto store = cell_.try_borrow();
  return store ? (*store)->write(path, text) : error(std::string(BUSY));
}

Status SharedStore::remove(const PresetPath& path) {
  auto store = cell_.try_borrow();
  return store ? (*store)->remove(path) : error(std::string(BUSY));
}

Status SharedStore::add_folder(std::string_view name) {
  auto store = cell_.try_borrow();
  return store ? (*store)->add_folder(name) : error(std::string(BUSY));
}

Status SharedStore::rename_folder(std::string_view old_name, std::string_view new_name) {
  auto store = cell_.try_borrow();
  return store ? (*store)->rename_folder(old_name, new_name) : error(std::string(BUSY));
}

Status SharedStore::remove_folder(std::string_view name) {
  auto store = cell_.try_borrow();
  return store ? (*store)->remove_folder(name) : error(std::string(BUSY));
}

std::optional<std::string> SharedStore::problem() {
  auto store = cell_.try_borrow();
  return store ? (*store)->problem() : std::nullopt;
}

// Also false when the store is busy, so false alone does not prove that the path is free.
bool SharedStore::exists(const PresetPath& path) {
  auto store = cell_.try_borrow();
  return store && (*store)->exists(path);
}

Status SharedStore::rename(const PresetPath& path, std::string_view new_name) {
  auto store = cell_.try_borrow();
  return store ? (*store)->rename(path, new_name) : error(std::string(BUSY));
}

Status SharedStore::move_to(const PresetPath& path, const std::optional<std::string>& folder) {
  auto store = cell_.try_borrow();
  return store ? (*store)->move_to(path, folder) : error(std::string(BUSY));
}

// The whole operation runs under one borrow. Its inner calls go straight to the wrapped store and
// do not borrow again, which would fail as busy.
Result<std::string> SharedStore::create_folder() {
  auto store = cell_.try_borrow();
  return store ? (*store)->create_folder() : Result<std::string>(error(std::string(BUSY)));
}

Result<bool> SharedStore::create(const PresetPath& path, std::string_view text) {
  auto store = cell_.try_borrow();
  return store ? (*store)->create(path, text) : Result<bool>(error(std::string(BUSY)));
}

Listing SharedStore::list() {
  auto store = cell_.try_borrow();
  return store ? (*store)->list() : Listing{};
}

Result<std::string> SharedStore::read_checked(const PresetPath& path) {
  auto store = cell_.try_borrow();
  return store ? (*store)->read_checked(path) : Result<std::string>(error(std::string(BUSY)));
}

Result<std::string> valid_name(std::string_view text) { return checked_name(text, "preset"); }

// The error texts speak of a folder; the name quoted in them stays as the user wrote it.
Result<std::string> valid_folder_name(std::string_view text) {
  auto name = checked_name(text, "folder");
  // A folder with this name could not be told from the root in a list.
  if (name && equal_ignoring_ascii_case(*name, ROOT_FOLDER_LABEL)) {
    return error("\"" + *name + "\" is the root's name; choose another");
  }
  return name;
}

// The result holds the trimmed parts, and a missing folder stays missing, which stands for the
// root. The folder is checked first, so its error is the one reported when both are bad.
Result<PresetPath> valid_path(const PresetPath& path) {
  std::optional<std::string> folder;
  if (path.folder) {
    auto checked = valid_folder_name(*path.folder);
    if (!checked) {
      return error(checked.error());
    }
    folder = std::move(*checked);
  }
  auto name = valid_name(path.name);
  if (!name) {
    return error(name.error());
  }
  return PresetPath(std::move(folder), std::move(*name));
}

std::string lower_case(std::string_view text) {
  // Everything is decoded up front because the sigma rule looks at characters on both sides.
  std::vector<std::optional<char32_t>> codes;
  std::vector<std::size_t> lengths;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    codes.push_back(c.code);
    lengths.push_back(c.length);
    pos += c.length;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // The length is added before i moves on, also after a continue, so pos stays at the first byte
  // of character i.
  for (std::size_t i = 0; i < codes.size(); pos += lengths[i], ++i) {
    if (!codes[i]) {
      // An undecodable byte is copied as it stands.
      out += text[pos];
      continue;
    }
    const char32_t c = *codes[i];
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      continue;
    }
    if (c == CAPITAL_SIGMA) {
      append_utf8(out, is_final_sigma(codes, i) ? FINAL_SIGMA : SMALL_SIGMA);
      continue;
    }
    const auto full = std::find_if(unicode::FULL_LOWER.begin(), unicode::FULL_LOWER.end(),
                                   [&](const unicode::FullLower& f) { return f.code == c; });
    // Some characters lower-case to several, so this table is asked before the one-to-one table.
    if (full != unicode::FULL_LOWER.end()) {
      for (std::uint8_t k = 0; k < full->count; ++k) {
        append_utf8(out, full->lower[k]);
      }
      continue;
    }
    const auto simple = std::lower_bound(unicode::SIMPLE_LOWER.begin(), unicode::SIMPLE_LOWER.end(), c,
                                         [](const unicode::CodePair& p, char32_t v) { return p.first < v; });
    // The search needs SIMPLE_LOWER sorted by its first member. A character without an entry is
    // copied unchanged.
    append_utf8(out, simple != unicode::SIMPLE_LOWER.end() && simple->first == c ? simple->second : c);
  }
  return out;
}

std::string quoted_name(std::string_view name) {
  std::string out("\u201c");
  out.append(name).append("\u201d");
  return out;
}

// The key is computed once for each name instead of at each comparison. Equal keys fall back to
// the original spelling, so "Bass" comes before "bass".
void sort_names(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& name : names) {
    keyed.emplace_back(lower_case(name), std::move(name));
  }
  // std::string compares bytes as unsigned char, a prefix first.
  std::stable_sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    names[i] = std::move(keyed[i].second);
  }
}

// Case is ignored, so "LEAD.PRESET" passes as well.
bool is_import_file(std::string_view file_name) {
  const std::string lower = lower_case(file_name);
  return lower.ends_with(".preset") || lower.ends_with(".presetbank");
}

}  // namespace ondrel
