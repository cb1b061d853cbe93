#pragma once
// The vector instruction sets the library's fast paths are written for, and the one choice of
// them that every fast path of the process shares (the FFT here, and any user of the library
// that keeps its own kernels per instruction set).
//
// Threads: any; `best` detects once per process without a lock, so the audio thread may call
// it first. Allocation: none.

#include <cstdint>

namespace qel {

// Ordered from narrowest to widest: a wider set includes every narrower one.
//   Base:   SSE2, the x86-64 baseline (two doubles, four floats per register)
//   Avx2:   AVX2 with FMA (four doubles, eight floats)
//   Avx512: AVX-512F on top of Avx2 (eight doubles)
enum class Isa : std::uint8_t { Base, Avx2, Avx512 };

inline constexpr Isa ALL_ISAS[] = {Isa::Base, Isa::Avx2, Isa::Avx512};

// `isa`, or the widest narrower one this processor has (Avx2 counts only with FMA).
Isa usable(Isa isa) noexcept;

// The widest instruction set this processor has: usable(Isa::Avx512), detected on first use
// and cached.
Isa best() noexcept;

// Whether this processor has `isa` (and so every narrower one).
inline bool has(Isa isa) noexcept { return usable(isa) == isa; }

// "base", "avx2" or "avx512", for test and benchmark names.
const char* name(Isa isa) noexcept;

}  // namespace qel
