#pragma once
// ParamIds: an instance's map from CLAP parameter id to parameter-table index, and the
// translation of a CLAP parameter event into (index, clamped plain value).
//
// Built once per instance on the main thread, immutable afterwards and read from both threads.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/clap/abi.h"
#include "ondrel/model/param.hpp"

namespace ondrel::clap {

class ParamIds {
 public:
  struct Entry {
    clap_id id;
    std::uint32_t index;
  };

  // Fails with a developer-facing text when a record has no id or two records share one.
  static Result<ParamIds> create(std::span<const ParamSpec> table);

  // Binary search; none for an id the table does not have (CLAP_INVALID_ID included).
  std::optional<std::uint32_t> index(clap_id id) const noexcept;

  // Sorted by id.
  std::span<const Entry> entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  explicit ParamIds(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  std::vector<Entry> entries_;
};

struct ParamChange {
  std::uint32_t index;
  float value;  // plain units, clamped by the record
  bool operator==(const ParamChange&) const = default;
};

// Accepts only a core-space CLAP_EVENT_PARAM_VALUE for a known parameter; the value is clamped
// by the record. A NaN value is refused: it would otherwise reach the engine unfiltered.
// Audio-thread safe: no allocation.
std::optional<ParamChange> param_value(const clap_event_header& event, const ParamIds& ids,
                                       std::span<const ParamSpec> table) noexcept;

}  // namespace ondrel::clap
