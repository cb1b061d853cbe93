#pragma once
// The append-only log of parameter changes. Readers (the engine flush, the editor view) keep
// their own cursor: the sequence number of the next event they have not seen. Compaction drops
// what every reader has passed, so the log stays as short as the slowest reader allows.
// Main thread only.

#include <cstdint>
#include <span>
#include <vector>

namespace ondrel {

// The origin of a change; decides what reaches the engine and what becomes undoable.
enum class EditSource : std::uint8_t {
  Editor = 0,   // the user, through a control, a menu or a preset action
  Host = 1,     // host automation or a state load
  History = 2,  // undo and redo
};

struct LogEvent {
  enum class Kind : std::uint8_t { Set = 0, Begin = 1, End = 2 };
  Kind kind = Kind::Set;
  EditSource source = EditSource::Editor;
  std::uint32_t param = 0;
  float value = 0.0f;  // Set only

  bool operator==(const LogEvent&) const = default;
};

class EventLog {
 public:
  void append(const LogEvent& event) { events_.push_back(event); }

  // The events from `cursor` to the end; a cursor older than the oldest held event reads from
  // there (the dropped ones are skipped). Moves the cursor to the end. The view is valid until
  // the log is next changed.
  std::span<const LogEvent> read(std::uint64_t& cursor) const noexcept;

  // Drops every event that all `cursors` have passed; nothing without cursors.
  void compact(std::span<const std::uint64_t> cursors);

  // Sequence number of the oldest held event, and one past the newest.
  std::uint64_t base() const noexcept { return base_; }
  std::uint64_t end() const noexcept { return base_ + events_.size(); }
  std::size_t size() const noexcept { return events_.size(); }

 private:
  std::vector<LogEvent> events_;
  std::uint64_t base_ = 0;
};

}  // namespace ondrel
