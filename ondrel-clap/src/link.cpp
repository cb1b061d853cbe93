/*
 * Turns messages from the UI into CLAP output events and, when an engine is given, into engine
 * parameter changes. ui_to_host takes a pending load first, then drains the queued messages, and
 * last closes gestures that a reload left open. The flags in gesture_open_ outlive a call, so a
 * drag may begin in one call and end in a later one.
 */
#include "ondrel/clap/link.hpp"

namespace ondrel::clap {

bool push_param_value(const clap_output_events* out, clap_id id, float value) noexcept {
  if (out == nullptr || out->try_push == nullptr) {
    return false;
  }
  clap_event_param_value ev{};
  ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  ev.param_id = id;
  ev.cookie = nullptr;
  // -1 is CLAP's wildcard: the value applies to the parameter as a whole, not to one note, port,
  // channel or key.
  ev.note_id = -1;
  ev.port_index = -1;
  ev.channel = -1;
  ev.key = -1;
  ev.value = static_cast<double>(value);
  return out->try_push(out, &ev.header);
}

bool push_gesture(const clap_output_events* out, std::uint16_t type, clap_id id) noexcept {
  if (out == nullptr || out->try_push == nullptr) {
    return false;
  }
  clap_event_param_gesture ev{};
  ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, type, 0};
  ev.param_id = id;
  return out->try_push(out, &ev.header);
}

// The array size is read from end_ after the move, so end_ must be declared before gesture_open_.
// make_unique starts every flag as false.
Link::Link(EngineEnd end) : end_(std::move(end)), gesture_open_(std::make_unique<bool[]>(end_.count())) {}

bool Link::is_gesture_open(std::size_t index) const noexcept {
  return index < end_.count() && gesture_open_[index];
}

void Link::ui_to_host(std::span<const ParamSpec> table, const clap_output_events* out, Engine* engine) noexcept {
  const std::size_t n = end_.count();
  // The bridge only carries indices of this table; anything else is skipped defensively.
  const auto id_of = [&](std::size_t index) -> std::optional<clap_id> {
    if (index >= n || index >= table.size()) {
      return std::nullopt;
    }
    return table[index].id();
  };

  // Loaded values go to the engine alone; no parameter event is pushed to the host for them.
  const bool loaded = end_.take_load([&](std::size_t index, float value) {
    if (engine != nullptr) {
      engine->set_param(index, value);
    }
  });

  const bool resynced = end_.drain([&](const Message& m) {
    switch (m.kind) {
      case MessageKind::Value:
        if (const auto id = id_of(m.index)) {
          if (engine != nullptr) {
            engine->set_param(m.index, m.value);
          }
          push_param_value(out, *id, m.value);
        }
        break;
      case MessageKind::GestureBegin:
        // Begin, Begin, End for one index reaches the host as one begin and one end, since the
        // flag drops the repeat.
        if (const auto id = id_of(m.index); id && !gesture_open_[m.index]) {
          gesture_open_[m.index] = true;
          push_gesture(out, CLAP_EVENT_PARAM_GESTURE_BEGIN, *id);
        }
        break;
      case MessageKind::GestureEnd:
        if (const auto id = id_of(m.index); id && gesture_open_[m.index]) {
          gesture_open_[m.index] = false;
          push_gesture(out, CLAP_EVENT_PARAM_GESTURE_END, *id);
        }
        break;
      case MessageKind::PageShown:
        if (m.group < PAGE_GROUPS) {
          pages_[m.group] = static_cast<std::uint16_t>(m.index);
        }
        break;
      case MessageKind::PresetLoad:
        break;
    }
  });

  // A complete value reload may have swallowed the end of a drag: close what is open.
  if (loaded || resynced) {
    for (std::size_t i = 0; i < n; ++i) {
      if (gesture_open_[i]) {
        // Cleared even when the index has no id, so a late GestureEnd for it pushes nothing.
        gesture_open_[i] = false;
        if (const auto id = id_of(i)) {
          push_gesture(out, CLAP_EVENT_PARAM_GESTURE_END, *id);
        }
      }
    }
  }
}

}  // namespace ondrel::clap
