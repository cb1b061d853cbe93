#pragma once
// The state chunk hosts keep in their projects, and the CLAP state extension.
//
// Layout (little-endian, packed, no checksum):
//   "ONDR", version u32 (3), N u32, N x (CLAP id u32, plain value f32),
//   zoom f32 (versions 2 and 3), M u32 and M x (key u16 length + bytes, value u16 length +
//   bytes) (version 3).
// A chunk is outside input: decoding any byte string gives a state or a DecodeError, never a
// crash, and decoding changes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ondrel/clap/abi.h"
#include "ondrel/clap/param_ids.hpp"
#include "ondrel/model/param.hpp"

namespace ondrel::clap {

inline constexpr std::uint32_t STATE_VERSION = 3;
// Keys and values of UI pairs are cut to this many bytes (at a character boundary).
inline constexpr std::size_t MAX_UI_TEXT = 65535;

struct DecodeError {
  enum class Kind {
    BadMagic,    // "not ondrel state (bad magic)"
    TooNew,      // "state version {} is newer than this build supports (3)"
    Truncated,   // "state is truncated"
    BadVersion,  // version 0, which no writer ever produced
  };
  Kind kind;
  std::uint32_t version = 0;  // TooNew only

  std::string text() const;
  bool operator==(const DecodeError&) const = default;
};

using UiPairs = std::vector<std::pair<std::string, std::string>>;

struct DecodedState {
  std::uint32_t version = 0;
  // (table index, plain value as stored) in chunk order; unknown ids are skipped.
  std::vector<std::pair<std::uint32_t, float>> values;
  // Snapped to a zoom level; none for version 1 or a non-finite stored zoom.
  std::optional<float> zoom;
  // Version 3 only (older chunks leave the editor's UI state alone).
  std::optional<UiPairs> ui;
};

template <typename T>
using Decoded = std::variant<T, DecodeError>;

// Version 3 with one entry per record, in table order; `values` has one value per record.
std::vector<std::uint8_t> encode(std::span<const ParamSpec> table, std::span<const float> values,
                                 std::span<const std::pair<std::string, std::string>> ui, float zoom);

Decoded<DecodedState> decode(std::span<const std::uint8_t> bytes, const ParamIds& ids);

// The UI pairs starting at `position`; bytes after the last pair are ignored.
Decoded<UiPairs> decode_ui(std::span<const std::uint8_t> bytes, std::size_t position);

// The CLAP state extension of an instance (save and load, main thread).
const clap_plugin_state* state_extension() noexcept;

}  // namespace ondrel::clap
