// The kernels compiled for AVX2 with FMA (see kernels.inl).

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lanes.hpp"
#include "qel/resonator.hpp"
#include "qel/tracker.hpp"

namespace prismel {

PRISMEL_TARGET_AVX2
namespace avx2_kernels {
#define PRISMEL_LANES 4
#define PRISMEL_MIX_FORMS &avx_forms::clean_inputs, &avx_forms::mix_lanes
#include "kernels.inl"
#undef PRISMEL_MIX_FORMS
#undef PRISMEL_LANES
}  // namespace avx2_kernels
PRISMEL_TARGET_END

const Kernels AVX2_KERNELS = avx2_kernels::TABLE;

}  // namespace prismel
