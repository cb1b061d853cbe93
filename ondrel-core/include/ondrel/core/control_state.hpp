#pragma once
// What a widget draws a control from. The control's binding fills the value part from the
// model; the editor view fills the interaction flags.

#include <cstdint>

namespace ondrel {

struct ControlState {
  float value = 0.0f;       // normalized 0-1
  float origin = 0.0f;      // normalized position where a value arc starts (0.5: bipolar)
  std::uint16_t steps = 0;  // 0: continuous; otherwise positions or sprite states (2: on/off)
  bool hovered = false;
  bool pressed = false;
  bool focused = false;
  bool selected = false;  // a Tab whose page is the shown page of its group
  bool dimmed = false;    // from the binding; the compositor greys the control

  constexpr bool operator==(const ControlState&) const = default;
};

}  // namespace ondrel
