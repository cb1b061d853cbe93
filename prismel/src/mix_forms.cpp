// The engine's per-sample stages (mix_forms.hpp), from one source (mix_forms.inl) compiled for
// SSE2 registers (baseline x86-64) and for AVX registers (compiled for AVX alone, so no multiply
// is fused into an add), over the chunk padded to a multiple of eight samples. Every lane
// performs exactly the scalar operation of the formula it implements, in the same order and the
// same precision (IEEE arithmetic is the same in a vector lane as in a scalar register; the
// build neither contracts nor reassociates), so both forms give the results of the plain
// per-sample loop, bit for bit (reference::mixed in tests/reference.hpp).

#include "mix_forms.hpp"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "kernels_targets.hpp"

namespace prismel {
namespace {

// Transparent up to full scale, then bends towards ±2 (continuous at ±1).
double soft_clip(double y) noexcept {
  const double magnitude = std::abs(y);
  if (magnitude > 1.0) {
    return std::copysign(1.0 + std::tanh(magnitude - 1.0), y);
  }
  return y;
}

// The second pass of the mix forms: soft_clip of every kept mix, for a chunk where some sample
// lies beyond full scale.
void bend_beyond_full_scale(const double* mix, std::size_t lanes, float* out) noexcept {
  for (std::size_t i = 0; i < lanes; ++i) {
    out[i] = static_cast<float>(soft_clip(mix[i]));
  }
}

}  // namespace

namespace sse2_forms {
#define PRISMEL_MIX_FLOATS 4
#include "mix_forms.inl"
#undef PRISMEL_MIX_FLOATS
}  // namespace sse2_forms

PRISMEL_TARGET_AVX
namespace avx_forms {
#define PRISMEL_MIX_FLOATS 8
#include "mix_forms.inl"
#undef PRISMEL_MIX_FLOATS
}  // namespace avx_forms
PRISMEL_TARGET_END

}  // namespace prismel
