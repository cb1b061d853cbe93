#pragma once
// Run-time choice of the vector instructions for the bank's lanes and searches. Each kernel
// file is compiled once per instruction set inside a target region, and every instruction set
// gives identical results, so the choice only decides speed.

#include "prismel/bank.hpp"

#if defined(__clang__)
#define PRISMEL_TARGET_AVX2 _Pragma("clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)")
#define PRISMEL_TARGET_AVX512 _Pragma("clang attribute push(__attribute__((target(\"avx512f\"))), apply_to = function)")
#define PRISMEL_TARGET_END _Pragma("clang attribute pop")
#else
#define PRISMEL_TARGET_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define PRISMEL_TARGET_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f\")")
#define PRISMEL_TARGET_END _Pragma("GCC pop_options")
#endif

namespace prismel {

// `isa`, or the widest narrower one the processor has (Avx2 counts with FMA only).
inline Isa usable(Isa isa) noexcept {
  if (isa == Isa::Avx512 && __builtin_cpu_supports("avx512f")) {
    return Isa::Avx512;
  }
  if (isa != Isa::Base && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    return Isa::Avx2;
  }
  return Isa::Base;
}

inline Isa best_isa() noexcept { return usable(Isa::Avx512); }

}  // namespace prismel
