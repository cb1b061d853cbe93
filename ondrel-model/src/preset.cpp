/*
 * Reads and writes presets as lines of `key = value` text, and converts between a preset and a
 * flat list of parameter values. Reading stops at the first bad line and reports its number, but
 * parameter ids are not compared with a table until values_for looks them up. That lookup goes by
 * id and not by position, so a preset still loads after parameters were added, removed or
 * reordered. Whether a preset suits this product and version is a separate question for
 * AppVersion::accepts, which parse does not ask.
 */
#include "ondrel/model/preset.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "ondrel/base/invariant.hpp"
#include "ondrel/model/param.hpp"

namespace ondrel {
namespace {}  // namespace

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) about chains of string operator+.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

std::string line_prefix(std::size_t line) { return "line " + std::to_string(line) + ": "; }

// Takes digits alone: from_chars accepts no plus sign, and no minus sign for an unsigned type.
// Leftover characters or a number beyond 64 bits give nullopt.
std::optional<std::uint64_t> parse_u64_digits(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// Reads "7" and "+7" as 7. One plus is removed by hand because from_chars takes none; the digit
// check then turns away "++7" and "+-7".
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<float> parse_float(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    // With the plus gone, from_chars would read "+-5" as -5.
    if (!body.empty() && body.front() == '-') {
      return std::nullopt;
    }
  }
  // from_chars would also take "nan(...)", which is not a plain number.
  if (body.empty() || body.find('(') != std::string_view::npos) {
    return std::nullopt;
  }
  const char* first = body.data();
  const char* last = body.data() + body.size();
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (end != last) {
    return std::nullopt;
  }
  if (ec == std::errc{}) {
    return value;
  }
  if (ec != std::errc::result_out_of_range) {
    return std::nullopt;
  }
  // Too large or too small for a float: it still reads, as infinity or a signed zero.
  double wide = 0.0;
  // 1e-50 is too small for a float but fits a double, so the cast rounds it to zero; -1e-50 keeps
  // its sign and becomes -0.
  const auto [wide_end, wide_ec] = std::from_chars(first, last, wide);
  if (wide_ec == std::errc{} && wide_end == last) {
    return static_cast<float>(wide);
  }
  const bool negative = body.front() == '-';
  const std::size_t e = body.find_first_of("eE");
  const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
  const float magnitude = tiny ? 0.0f : std::numeric_limits<float>::infinity();
  return negative ? -magnitude : magnitude;
}

// Gives the shortest digits that read back as the same float, without an exponent. The largest
// float has 39 digits before the point, well within the buffer.
std::string format_float(float value) {
  std::array<char, 128> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  ensure(ec == std::errc{}, "a float always fits 128 characters");
  return std::string(buffer.data(), end);
}

// Joins the trimmed, non-empty lines with single spaces, so "a\r\n\n  b" becomes "a b". to_text
// needs this: a line break inside a value would start a new line, which parse would take for
// another key.
std::string one_line(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find_first_of("\r\n", start);
    if (stop == std::string_view::npos) {
      stop = text.size();
    }
    const std::string_view piece = trim_unicode_space(text.substr(start, stop - start));
    if (!piece.empty()) {
      if (!out.empty()) {
        out += ' ';
      }
      out += piece;
    }
    start = stop + 1;
  }
  return out;
}

// Returns the first two numbers of a version. The third must be there and be a number, but is then
// dropped. "1.2.3-rc.4" is cut at two dots and the hyphen and gives {1, 2}; "1.2" fails because a
// separator must follow the second number.
std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text) {
  std::string_view rest = trim_unicode_space(text);
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t stop = rest.find_first_of(".-+");
    if (i < 2 && stop == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view component = rest.substr(0, stop);
    const auto number = parse_u64_digits(component);
    if (!number) {
      return std::nullopt;
    }
    parts[i] = *number;
    rest = stop == std::string_view::npos ? std::string_view{} : rest.substr(stop + 1);
  }
  return std::pair{parts[0], parts[1]};
}

// Compares major and minor only, so version 0.3.1 accepts a preset from 0.3.9 and refuses one from
// 0.2.9 or 0.4.0. A preset that names no product passes the first check.
Status AppVersion::accepts(const std::optional<std::string>& preset_product,
                           const std::optional<std::string>& preset_version) const {
  if (preset_product) {
    const std::string_view given = trim_unicode_space(*preset_product);
    if (!equal_ignoring_ascii_case(given, product)) {
      return error("it is a " + std::string(given) + " preset, not " + product);
    }
  }
  // A preset without a version counts as 0.1.0, so only a 0.1.x product reads it.
  const std::string v = preset_version ? std::string(trim_unicode_space(*preset_version)) : std::string("0.1.0");
  const auto theirs = major_minor(v);
  if (!theirs) {
    return error("its version \u201c" + v + "\u201d isn't major.minor.patch");
  }
  const auto ours = major_minor(version);
  ensure(ours.has_value(), "the product version must read major.minor.patch");
  if (*theirs == *ours) {
    return success();
  }
  return error("it was made by " + product + " " + v + "; this is " + version + ", which reads " +
               std::to_string(ours->first) + "." + std::to_string(ours->second) + ".x");
}

// Blank and comment-only lines are skipped but still counted for error messages. A repeated text
// key overwrites the earlier one, while a repeated `p<id>` adds a second entry. Only `name` is
// required, and it may be empty.
Result<Preset> Preset::parse(std::string_view text) {
  Preset preset;
  bool named = false;
  std::size_t line_number = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) {
      stop = text.size();
    }
    std::string_view line = text.substr(start, stop - start);
    start = stop + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Cutting at "#" removes the parameter names that to_text adds after values: `p3 = 0.5  # Mix`
    // leaves `p3 = 0.5`.
    const std::string_view content = trim_unicode_space(line.substr(0, line.find('#')));
    if (content.empty()) {
      continue;
    }
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
      return error(line_prefix(line_number) + "expected `key = value`, found " + quoted(content));
    }
    const std::string_view key = trim_unicode_space(content.substr(0, equals));
    const std::string_view value = trim_unicode_space(content.substr(equals + 1));

    // Text values come from the whole line, so a "#" inside them belongs to the value.
    const auto text_value = [&] { return std::string(trim_unicode_space(line.substr(line.find('=') + 1))); };
    if (key == "name") {
      preset.name = text_value();
      named = true;
    } else if (key == "product") {
      preset.product = text_value();
    } else if (key == "version") {
      preset.version = text_value();
    } else if (key == "category") {
      preset.category = text_value();
    } else if (key == "author") {
      preset.author = text_value();
    } else if (key == "comment") {
      preset.comment = text_value();
    } else if (key == "format") {
      // Text that is no number gives nullopt, which also differs from PRESET_FORMAT and is
      // refused.
      if (parse_u32(value) != PRESET_FORMAT) {
        return error(line_prefix(line_number) + "preset format " + quoted(value) +
                     " is not supported (this build reads format " + std::to_string(PRESET_FORMAT) + ")");
      }
    } else if (const auto id = key.starts_with('p') ? parse_u32(key.substr(1)) : std::nullopt) {
      const auto number = parse_float(value);
      if (!number) {
        return error(line_prefix(line_number) + quoted(value) + " is not a number");
      }
      preset.values.push_back({*id, *number});
    } else {
      return error(
          line_prefix(line_number) + "unknown key " + quoted(key) +
          " (expected `format`, `product`, `version`, `name`, `category`, `author`, `comment` or `p<id>`)");
    }
  }
  if (!named) {
    return error("no `name = ...` line");
  }
  return preset;
}

}  // namespace ondrel

namespace ondrel {

// Absent or blank optional fields get no line, but `name` always gets one because parse insists on
// it.
std::string Preset::to_text(std::span<const ParamSpec> params) const {
  std::string out = "# ondrel preset\n";
  out += "format = " + std::to_string(PRESET_FORMAT) + "\n";
  const auto optional_line = [&out](std::string_view key, const std::optional<std::string>& value) {
    if (!value) {
      return;
    }
    const std::string line = one_line(*value);
    if (!line.empty()) {
      out.append(key).append(" = ").append(line).append("\n");
    }
  };
  optional_line("product", product);
  optional_line("version", version);
  out.append("name = ").append(one_line(name)).append("\n");
  optional_line("category", category);
  optional_line("author", author);
  optional_line("comment", comment);
  for (const PresetValue& v : values) {
    out.append("p").append(std::to_string(v.id)).append(" = ").append(format_float(v.value));
    // The name and, for a discrete parameter, the label are only a comment for human readers. An
    // id that params lacks still keeps its value line.
    const auto spec =
        std::find_if(params.begin(), params.end(), [&](const ParamSpec& p) { return p.id() == v.id; });
    if (spec != params.end()) {
      out.append("  # ").append(spec->name());
      if (spec->is_discrete()) {
        out.append(": ").append(spec->format(v.value));
      }
    }
    out += '\n';
  }
  return out;
}

// The two spans are parallel: values[i] is stored under params[i].id(), so the position no longer
// matters afterwards.
Preset Preset::capture(std::string name, std::span<const ParamSpec> params, std::span<const float> values) {
  ensure(params.size() == values.size(), "one current value per parameter is required");
  Preset preset;
  preset.name = std::move(name);
  preset.values.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    preset.values.push_back({params[i].id(), values[i]});
  }
  return preset;
}

// Returns one value per spec, in the order of params. Entries whose id no spec has are ignored,
// and of duplicate ids the first entry counts.
std::vector<float> Preset::values_for(std::span<const ParamSpec> params) const {
  std::vector<float> out;
  out.reserve(params.size());
  for (const ParamSpec& spec : params) {
    const auto entry =
        std::find_if(values.begin(), values.end(), [&](const PresetValue& v) { return v.id == spec.id(); });
    // A NaN from a hand-edited file would otherwise pass clamp unchanged into the model and
    // the engine; it counts as no value.
    const bool usable = entry != values.end() && !std::isnan(entry->value);
    out.push_back(usable ? spec.clamp(entry->value) : spec.default_value());
  }
  return out;
}

}  // namespace ondrel
