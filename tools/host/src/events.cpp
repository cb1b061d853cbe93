/*
 * Holds the two event lists passed to a plug-in's process or flush call. The input side packs
 * events of mixed sizes into one aligned block and finds them by offset; the output side copies
 * the fields it knows out of each pushed event and refuses once it is full. Both hand out C
 * structs whose ctx points back at the object, so that pointer must follow the object's address.
 */
#include "ondrel/host/events.hpp"

#include <cstring>
#include <stdexcept>

namespace ondrel::host {

InputEvents::InputEvents() { bind(); }

// The list struct is not copied: its ctx would still name the other object, so bind() sets it
// afresh.
InputEvents::InputEvents(const InputEvents& other)
    : storage_(other.storage_), used_(other.used_), offsets_(other.offsets_) {
  bind();
}

InputEvents& InputEvents::operator=(const InputEvents& other) {
  storage_ = other.storage_;
  used_ = other.used_;
  offsets_ = other.offsets_;
  bind();
  return *this;
}

void InputEvents::bind() noexcept {
  list_.ctx = this;
  list_.size = &InputEvents::size_of;
  list_.get = &InputEvents::get_of;
}

InputEvents& InputEvents::param_value(std::uint32_t time, clap_id param_id, double value) {
  clap_event_param_value ev{};
  ev.header = {sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  ev.param_id = param_id;
  // In CLAP, -1 is the wildcard, so the value addresses the parameter itself and no single note,
  // port, channel or key.
  ev.note_id = -1;
  ev.port_index = -1;
  ev.channel = -1;
  ev.key = -1;
  ev.value = value;
  return add(ev.header);
}

InputEvents& InputEvents::gesture_begin(std::uint32_t time, clap_id param_id) {
  clap_event_param_gesture ev{{sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0},
                              param_id};
  return add(ev.header);
}

InputEvents& InputEvents::gesture_end(std::uint32_t time, clap_id param_id) {
  clap_event_param_gesture ev{{sizeof ev, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_END, 0},
                              param_id};
  return add(ev.header);
}

// Copies event.size bytes starting at the header, so the header must be the first member of a
// whole event of that size. Adding may move the storage, which ends references taken from at().
InputEvents& InputEvents::add(const clap_event_header& event) {
  if (event.size < sizeof(clap_event_header)) {
    throw std::invalid_argument("event smaller than its header");
  }
  constexpr std::size_t UNIT = sizeof(std::max_align_t);
  // Sizes are rounded up to whole units so that each event starts aligned for its type: with a
  // 16-byte unit, a 40-byte event takes 3 units and the next starts 48 bytes later.
  const std::size_t units = (event.size + UNIT - 1) / UNIT;
  offsets_.push_back(used_);
  storage_.resize(used_ / UNIT + units);
  std::memcpy(reinterpret_cast<unsigned char*>(storage_.data()) + used_, &event, event.size);
  used_ += units * UNIT;
  return *this;
}

void InputEvents::clear() noexcept {
  storage_.clear();
  offsets_.clear();
  used_ = 0;
}

const clap_event_header& InputEvents::at(std::size_t index) const {
  return *reinterpret_cast<const clap_event_header*>(reinterpret_cast<const unsigned char*>(storage_.data()) +
                                                     offsets_.at(index));
}

std::uint32_t InputEvents::size_of(const clap_input_events* list) {
  return static_cast<std::uint32_t>(static_cast<const InputEvents*>(list->ctx)->size());
}

const clap_event_header* InputEvents::get_of(const clap_input_events* list, std::uint32_t index) {
  const auto* self = static_cast<const InputEvents*>(list->ctx);
  // An index past the end gives the plug-in null, while at() would throw through its C call.
  return index < self->size() ? &self->at(index) : nullptr;
}

OutputEvents::OutputEvents(std::size_t capacity) : capacity_(capacity) {
  // Reserved up front so that pushes up to the capacity do not reallocate during a process call.
  events_.reserve(capacity);
  list_.ctx = this;
  list_.try_push = &OutputEvents::try_push_of;
}

void OutputEvents::clear() noexcept {
  events_.clear();
  refused_ = 0;
}

bool OutputEvents::try_push_of(const clap_output_events* list, const clap_event_header* event) {
  auto* self = static_cast<OutputEvents*>(list->ctx);
  // A null event counts as refused just like one that finds the list full.
  if (event == nullptr || self->events_.size() >= self->capacity_) {
    ++self->refused_;
    return false;
  }
  OutEvent out;
  out.type = event->type;
  out.space_id = event->space_id;
  out.time = event->time;
  out.flags = event->flags;
  out.size = event->size;
  if (event->space_id == CLAP_CORE_EVENT_SPACE_ID) {
    // The size is checked before the cast, so a short event is still recorded, but with its header
    // fields only.
    if (event->type == CLAP_EVENT_PARAM_VALUE && event->size >= sizeof(clap_event_param_value)) {
      const auto* v = reinterpret_cast<const clap_event_param_value*>(event);
      out.param_id = v->param_id;
      out.value = v->value;
      out.note_id = v->note_id;
      out.port_index = v->port_index;
      out.channel = v->channel;
      out.key = v->key;
      out.cookie = v->cookie;
    } else if ((event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END) &&
               event->size >= sizeof(clap_event_param_gesture)) {
      out.param_id = reinterpret_cast<const clap_event_param_gesture*>(event)->param_id;
    }
  }
  self->events_.push_back(out);
  return true;
}

}  // namespace ondrel::host
