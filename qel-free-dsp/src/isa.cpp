#include "qel/isa.hpp"

#include <atomic>

namespace qel {

Isa usable(Isa isa) noexcept {
  __builtin_cpu_init();
  if (isa == Isa::Avx512 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") &&
      __builtin_cpu_supports("fma")) {
    return Isa::Avx512;
  }
  if (isa != Isa::Base && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    return Isa::Avx2;
  }
  return Isa::Base;
}

Isa best() noexcept {
  // Relaxed atomics rather than a function-local static: no guard variable, so the first call
  // from the audio thread cannot take a lock. Racing first calls compute the same answer.
  constexpr int UNKNOWN = -1;
  static std::atomic<int> cached{UNKNOWN};
  int found = cached.load(std::memory_order_relaxed);
  if (found == UNKNOWN) {
    found = static_cast<int>(usable(Isa::Avx512));
    cached.store(found, std::memory_order_relaxed);
  }
  return static_cast<Isa>(found);
}

const char* name(Isa isa) noexcept {
  switch (isa) {
    case Isa::Avx512:
      return "avx512";
    case Isa::Avx2:
      return "avx2";
    case Isa::Base:
      break;
  }
  return "base";
}

}  // namespace qel
