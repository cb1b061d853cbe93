// The kernels compiled for SSE2, the x86-64 baseline (see kernels.inl).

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

namespace base_kernels {
#define PRISMEL_LANES 2
#define PRISMEL_MIX_FORMS &sse2_forms::clean_inputs, &sse2_forms::mix_lanes
#include "kernels.inl"
#undef PRISMEL_MIX_FORMS
#undef PRISMEL_LANES
}  // namespace base_kernels

const Kernels BASE_KERNELS = base_kernels::TABLE;

}  // namespace prismel
