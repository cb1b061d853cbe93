/*
 * Hands each reader the events past its own cursor; cursors are absolute positions and base_ is
 * that of the oldest event held, so compacting does not shift them.
 */
#include "ondrel/model/log.hpp"

#include <algorithm>

namespace ondrel {

std::span<const LogEvent> EventLog::read(std::uint64_t& cursor) const noexcept {
  const std::uint64_t offset = cursor < base_ ? 0 : cursor - base_;
  cursor = end();
  if (offset >= events_.size()) {
    return {};
  }
  // The span views events_ directly, so use it before the log changes.
  return std::span<const LogEvent>(events_).subspan(static_cast<std::size_t>(offset));
}

void EventLog::compact(std::span<const std::uint64_t> cursors) {
  if (cursors.empty()) {
    return;
  }
  // The slowest reader decides: with base_ 10 and cursors 13 and 15, three events go and base_
  // becomes 13.
  const std::uint64_t oldest = *std::min_element(cursors.begin(), cursors.end());
  const std::uint64_t passed = oldest < base_ ? 0 : std::min<std::uint64_t>(oldest - base_, events_.size());
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(passed));
  base_ += passed;
}

}  // namespace ondrel
