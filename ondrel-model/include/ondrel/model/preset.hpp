#pragma once
// Presets as text: a named list of plain parameter values by id, read from and written to the
// small UTF-8 "key = value" files people can edit by hand, and the rule that decides whether a
// preset written elsewhere belongs to this product.
//
// Everything here is a pure function of its inputs and runs on the main thread. Parsing meets
// files from other people: it accepts any byte string and reports the first offending line.

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/base/text.hpp"

namespace ondrel {

class ParamSpec;

// The format number this build reads and writes.
inline constexpr std::uint32_t PRESET_FORMAT = 1;

struct PresetValue {
  std::uint32_t id = 0;
  float value = 0.0f;  // plain value in the parameter's own unit
  bool operator==(const PresetValue& other) const {
    // Bitwise so that NaN and -0 read back compare equal to what was written.
    return id == other.id && std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(other.value);
  }
};

struct Preset {
  std::string name;
  std::vector<PresetValue> values;  // in file order; repeated ids are all kept
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::optional<std::string> category;
  std::optional<std::string> author;
  std::optional<std::string> comment;

  bool operator==(const Preset&) const = default;

  // Reads the text form. The first offending line ends the reading with its error text.
  static Result<Preset> parse(std::string_view text);

  // The text form; `params` only supplies the trailing comments of the value lines.
  std::string to_text(std::span<const ParamSpec> params) const;

  // The current values under `name`, paired with `params` in table order; every optional field
  // absent. `values` holds one plain value per record of `params`.
  static Preset capture(std::string name, std::span<const ParamSpec> params, std::span<const float> values);

  // One clamped plain value per record of `params`, in table order: the first entry with the
  // record's id, or the record's default. Entries whose id matches no record are ignored.
  std::vector<float> values_for(std::span<const ParamSpec> params) const;
};

// The identity of the program reading presets: product name and "major.minor.patch" version.
struct AppVersion {
  std::string product;
  std::string version;

  bool operator==(const AppVersion&) const = default;

  // Whether a preset that names `product` and `version` (each optional, as read) belongs to
  // this program: same product ignoring ASCII case, same major.minor; patch never matters.
  Status accepts(const std::optional<std::string>& product, const std::optional<std::string>& version) const;
};

// (major, minor) of a "major.minor.patch" text (separators ".", "-", "+"); none when malformed.
std::optional<std::pair<std::uint64_t, std::uint64_t>> major_minor(std::string_view text);

// The text on one line: pieces between line breaks trimmed, empty ones dropped, the rest joined
// with single spaces.
std::string one_line(std::string_view text);

// The shortest decimal that reads back to the same float, positional (no exponent): 25, 37.5,
// 0.001, -0; "inf", "-inf" and "nan" for the non-finite values, which parse_float reads back.
std::string format_float(float value);

// Reads a float in the usual decimal syntax: optional sign, digits, point, exponent, and the
// words inf, infinity and nan in any ASCII case. The whole text must be used.
std::optional<float> parse_float(std::string_view text);

// Reads an unsigned 32-bit decimal number: digits only after an optional "+", no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);

}  // namespace ondrel
