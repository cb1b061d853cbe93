/*
 * Maps the stable ids that hosts use to positions in the parameter table, and reads host value
 * events through that map. create() refuses missing and duplicate ids and sorts the rest; index()
 * relies on that order for its binary search, and param_value() relies on index().
 */
#include "ondrel/clap/param_ids.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace ondrel::clap {

namespace {

// Small tables keep table order among equal ids, so the duplicate text names the records in
// the order they were written.
constexpr std::size_t INSERTION_SORT_LIMIT = 20;

void insertion_sort(std::vector<ParamIds::Entry>& entries) {
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const ParamIds::Entry e = entries[i];
    std::size_t j = i;
    // The strict comparison leaves equal ids in place: ids 7, 3, 7 sort to 3, 7, 7 with table
    // indices 1, 0, 2, so the error names record 0 before record 2.
    while (j > 0 && entries[j - 1].id > e.id) {
      entries[j] = entries[j - 1];
      --j;
    }
    entries[j] = e;
  }
}

}  // namespace

Result<ParamIds> ParamIds::create(std::span<const ParamSpec> table) {
  std::vector<Entry> entries;
  entries.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].id() == CLAP_INVALID_ID) {
      return error("param " + std::to_string(i) + " (\"" + std::string(table[i].name()) +
                   "\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save automation "
                   "and projects against it");
    }
    entries.push_back({table[i].id(), static_cast<std::uint32_t>(i)});
  }
  if (entries.size() < INSERTION_SORT_LIMIT) {
    insertion_sort(entries);
  } else {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
  }
  // After sorting, equal ids are neighbours, so comparing each entry with the one before it finds
  // any duplicate.
  for (std::size_t k = 1; k < entries.size(); ++k) {
    if (entries[k - 1].id == entries[k].id) {
      return error("params \"" + std::string(table[entries[k - 1].index].name()) + "\" and \"" +
                   std::string(table[entries[k].index].name()) + "\" share id " + std::to_string(entries[k].id) +
                   ". Param ids must be unique");
    }
  }
  return ParamIds(std::move(entries));
}

std::optional<std::uint32_t> ParamIds::index(clap_id id) const noexcept {
  const auto it =
      std::lower_bound(entries_.begin(), entries_.end(), id, [](const Entry& e, clap_id v) { return e.id < v; });
  if (it == entries_.end() || it->id != id) {
    return std::nullopt;
  }
  return it->index;
}

std::optional<ParamChange> param_value(const clap_event_header& event, const ParamIds& ids,
                                       std::span<const ParamSpec> table) noexcept {
  // The size is checked before the cast below, so a truncated event is never read past its end.
  if (event.space_id != CLAP_CORE_EVENT_SPACE_ID || event.type != CLAP_EVENT_PARAM_VALUE ||
      event.size < sizeof(clap_event_param_value)) {
    return std::nullopt;
  }
  const auto& ev = reinterpret_cast<const clap_event_param_value&>(event);
  // NaN fails both comparisons of the limiting step and would pass through it unchanged, so it is
  // dropped here.
  if (ev.param_id == CLAP_INVALID_ID || std::isnan(ev.value)) {
    return std::nullopt;
  }
  const auto index = ids.index(ev.param_id);
  if (!index || *index >= table.size()) {
    return std::nullopt;
  }
  const ParamSpec& spec = table[*index];
  // Limit in double first: a double beyond the float range has no float conversion.
  const double lo = spec.min();
  const double hi = spec.max();
  // With a range of 0 to 1, an event value of 1e300 becomes 1 here and then converts to float
  // without trouble.
  const double limited = ev.value < lo ? lo : (ev.value > hi ? hi : ev.value);
  return ParamChange{*index, spec.clamp(static_cast<float>(limited))};
}

}  // namespace ondrel::clap
