#pragma once
// The gallery's scenes: short scripts of raw events that bring the editor to a state worth
// picturing (a panel open, a text field mid-edit), and the example presets they work on.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ondrel/gallery/driver.hpp"

namespace ondrel::gallery {

// How long the editor ticks after a scene before it is pictured.
inline constexpr double SETTLE_MS = 100.0;

struct Scene {
  std::string_view name;
  // Drives the editor; the reason when the wanted panel did not open.
  std::function<std::optional<std::string>(Driver&)> open;
};

std::span<const Scene> scenes();
const Scene* find_scene(std::string_view name);

// A few user presets in the root and in two folders; "Warm Pad" (in "Pads") is current
// afterwards. The store's error when one cannot be written.
std::optional<std::string> seed_examples(Driver& driver);

}  // namespace ondrel::gallery
