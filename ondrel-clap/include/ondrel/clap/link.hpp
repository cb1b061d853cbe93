#pragma once
// Link: the CLAP side of the engine bridge. It turns the editor's bridge messages into CLAP
// output events (parameter values and gestures) while feeding the same values to the engine,
// so that what the host records and what the audio hears are exactly the editor's edits.
//
// Owned by the instance's main-thread part while inactive and by the processor while active,
// so exactly one thread uses it at a time. Allocation-free after construction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ondrel/bridge/engine.hpp"
#include "ondrel/bridge/link.hpp"
#include "ondrel/clap/abi.h"
#include "ondrel/model/param.hpp"

namespace ondrel::clap {

class Link {
 public:
  static constexpr std::size_t PAGE_GROUPS = 8;

  // Pages all empty, no gesture open (one flag per parameter of the bridge).
  explicit Link(EngineEnd end);

  EngineEnd& end() noexcept { return end_; }
  // The last page shown in each page group.
  const std::array<std::optional<std::uint16_t>, PAGE_GROUPS>& pages() const noexcept { return pages_; }
  bool is_gesture_open(std::size_t index) const noexcept;

  // Moves pending editor edits out of the bridge: a pending complete load and every queued
  // message go to `engine` (when given) and become CLAP events on `out` (when given), all at
  // time 0. After a load or a resync every open gesture is closed. Refused events are dropped.
  void ui_to_host(std::span<const ParamSpec> table, const clap_output_events* out, Engine* engine) noexcept;

 private:
  std::array<std::optional<std::uint16_t>, PAGE_GROUPS> pages_{};
  EngineEnd end_;
  std::unique_ptr<bool[]> gesture_open_;
};

// Writers of the CLAP events the Link produces (time 0, core space, flags 0).
bool push_param_value(const clap_output_events* out, clap_id id, float value) noexcept;
bool push_gesture(const clap_output_events* out, std::uint16_t type, clap_id id) noexcept;

}  // namespace ondrel::clap
