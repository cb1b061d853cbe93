#pragma once
// The interface every product's audio engine implements. All operations run on the audio
// thread (or on the main thread while the plug-in is inactive) and must not allocate, lock,
// throw or do I/O; the engine allocates everything when the product constructs it from the
// sample rate.

#include <cstddef>
#include <span>

#include "ondrel/base/function_ref.hpp"

namespace ondrel {

class Engine {
 public:
  virtual ~Engine() = default;

  // Processes one block in place: 0, 1 or 2 channel buffers, all of the same length.
  virtual void process(std::span<const std::span<float>> channels) noexcept = 0;
  // Clears the running state. Called once after construction and on the host's reset.
  virtual void reset() noexcept = 0;
  // Builds the engine frame (the product's display snapshot, a fixed number of 32-bit
  // words) and hands it to `sink` exactly once. Called after every processed block.
  virtual void frame(FunctionRef<void(std::span<const float>)> sink) noexcept = 0;
  // Reports up to four meter pairs as sink(index 0..3, a, b). Default: none.
  virtual void meters(FunctionRef<void(std::size_t, float, float)> sink) noexcept { (void)sink; }
  // Stores the plain value of parameter `index` (table order) in the engine's parameter
  // slots; indices at or beyond the slot count are ignored.
  virtual void set_param(std::size_t index, float value) noexcept = 0;
};

}  // namespace ondrel
