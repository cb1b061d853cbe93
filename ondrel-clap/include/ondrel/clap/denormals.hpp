#pragma once
// Flush-to-zero and denormals-are-zero for the lifetime of a scope, restoring the caller's
// floating-point control state on every exit. Recursive filters decaying towards silence would
// otherwise crawl through denormal numbers at a hundred times the cost per sample.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace ondrel::clap {

// MXCSR: bit 15 flush-to-zero, bit 6 denormals-are-zero.
inline constexpr std::uint32_t MXCSR_FTZ_DAZ = 0x8040;

class ScopedFlushDenormals {
 public:
#if defined(__x86_64__) || defined(__i386__)
  ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | MXCSR_FTZ_DAZ); }
  ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
#elif defined(__aarch64__)
  // FPCR bit 24 (FZ) flushes denormal inputs and results to zero.
  ScopedFlushDenormals() noexcept {
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    saved_ = fpcr;
    fpcr |= (1ull << 24);
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
  }
  ~ScopedFlushDenormals() { __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_)); }
#else
  ScopedFlushDenormals() noexcept = default;
#endif
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
#if defined(__x86_64__) || defined(__i386__)
  unsigned int saved_;
#elif defined(__aarch64__)
  std::uint64_t saved_;
#endif
};

}  // namespace ondrel::clap
