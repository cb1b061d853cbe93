#pragma once
// Invariant failures: programming errors in the product's constant tables or wiring, or an
// index the framework produced out of range. Never reachable from host, user or file input.
// Policy: print the fixed message to standard error and abort. No exceptions, so the same
// helper is usable on the audio thread and across the C boundary.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ondrel {

[[noreturn]] inline void invariant_failure(std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// Checks an invariant; `message` is only evaluated when it fails.
inline void ensure(bool condition, std::string_view message) noexcept {
  if (!condition) [[unlikely]] {
    invariant_failure(message);
  }
}

}  // namespace ondrel
