#pragma once
// The target regions that the per-target sources are compiled in: between a PRISMEL_TARGET_…
// line and PRISMEL_TARGET_END, every function is compiled for that instruction set (templates
// and inline functions included, which a per-function attribute would not reach).

#if defined(__clang__)
#define PRISMEL_TARGET_AVX _Pragma("clang attribute push(__attribute__((target(\"avx\"))), apply_to = function)")
#define PRISMEL_TARGET_AVX2 \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,fma\"))), apply_to = function)")
#define PRISMEL_TARGET_AVX512 \
  _Pragma("clang attribute push(__attribute__((target(\"avx512f\"))), apply_to = function)")
#define PRISMEL_TARGET_END _Pragma("clang attribute pop")
#else
#define PRISMEL_TARGET_AVX _Pragma("GCC push_options") _Pragma("GCC target(\"avx\")")
#define PRISMEL_TARGET_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma\")")
#define PRISMEL_TARGET_AVX512 _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f\")")
#define PRISMEL_TARGET_END _Pragma("GCC pop_options")
#endif
