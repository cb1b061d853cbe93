#pragma once
// Event lists a host hands to a plug-in: an input list built before a call and an output list
// that collects what the plug-in pushes. Both own copies of the events.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "ondrel/clap/abi.h"

namespace ondrel::host {

// Input events of one process or flush call, in the order they were added (hosts send them
// sorted by time, tests may not).
class InputEvents {
 public:
  InputEvents();
  InputEvents(const InputEvents& other);
  InputEvents& operator=(const InputEvents& other);

  InputEvents& param_value(std::uint32_t time, clap_id param_id, double value);
  InputEvents& gesture_begin(std::uint32_t time, clap_id param_id);
  InputEvents& gesture_end(std::uint32_t time, clap_id param_id);
  // Any event, copied byte for byte (header.size bytes).
  InputEvents& add(const clap_event_header& event);

  void clear() noexcept;
  std::size_t size() const noexcept { return offsets_.size(); }
  const clap_event_header& at(std::size_t index) const;

  // Valid while this object lives and is not changed.
  const clap_input_events* clap() const noexcept { return &list_; }

 private:
  void bind() noexcept;
  static std::uint32_t size_of(const clap_input_events* list);
  static const clap_event_header* get_of(const clap_input_events* list, std::uint32_t index);

  std::vector<std::max_align_t> storage_;  // aligned event bytes
  std::size_t used_ = 0;                   // bytes of storage_ in use
  std::vector<std::size_t> offsets_;
  clap_input_events list_{};
};

// One event the plug-in wrote, decoded for assertions.
struct OutEvent {
  std::uint16_t type = 0;
  std::uint16_t space_id = 0;
  std::uint32_t time = 0;
  std::uint32_t flags = 0;
  std::uint32_t size = 0;
  clap_id param_id = CLAP_INVALID_ID;
  double value = 0.0;  // param value events only
  // Note addressing of a param value event: note id, port, channel, key.
  std::int32_t note_id = 0;
  std::int16_t port_index = 0, channel = 0, key = 0;
  const void* cookie = nullptr;
};

// Output events. Storage is reserved up front for `capacity` events; pushes beyond it are
// refused, so pushing never allocates (the plug-in's audio path can be checked for
// allocations with this list attached).
class OutputEvents {
 public:
  static constexpr std::size_t DEFAULT_CAPACITY = 4096;
  explicit OutputEvents(std::size_t capacity = DEFAULT_CAPACITY);
  OutputEvents(const OutputEvents&) = delete;
  OutputEvents& operator=(const OutputEvents&) = delete;

  const clap_output_events* clap() const noexcept { return &list_; }

  const std::vector<OutEvent>& events() const noexcept { return events_; }
  std::size_t size() const noexcept { return events_.size(); }
  std::size_t refused() const noexcept { return refused_; }
  void clear() noexcept;

 private:
  static bool try_push_of(const clap_output_events* list, const clap_event_header* event);

  std::size_t capacity_;
  std::vector<OutEvent> events_;
  std::size_t refused_ = 0;
  clap_output_events list_{};
};

}  // namespace ondrel::host
