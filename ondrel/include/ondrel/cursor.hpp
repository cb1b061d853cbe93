#pragma once
// The pointer shapes the editor asks the window for.

#include <cstdint>

namespace ondrel {

// The codes the window understands; equal to the binding's CursorShape codes without its
// "no preference".
enum class Cursor : std::uint8_t {
  Arrow = 0,
  Hand = 1,
  ClosedHand = 2,
  ResizeUpDown = 3,
  ResizeLeftRight = 4,
  Text = 5
};

}  // namespace ondrel
