#pragma once
// Invariant failures of the DSP library: a caller passed inconsistent sizes or rates. The
// library depends on nothing, so it carries its own copy of the policy used across the
// product: print the fixed message to standard error and abort. Never reachable from host,
// user or file input; only construction and configuration check, never the per-sample paths.

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qel {

// `format` is a printf format; the printed line is the message with its values filled in.
[[noreturn]] [[gnu::format(printf, 1, 2)]] inline void invariant_failure(const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qel
