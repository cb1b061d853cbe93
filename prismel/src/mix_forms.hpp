#pragma once
// Private to the engine: the per-sample stages of its run (cleaning the host's input, mixing
// and bending the output) in their SSE2 and AVX forms. The engine takes them from the kernel
// table of its bank's instruction set (lanes.hpp); mix_forms.cpp says why both forms give the
// same bits.

#include <cstddef>

namespace prismel {

struct MixGains {
  double wet;
  double dry;
};

struct GainLanes {
  // Per sample while the ramp moves; null when every sample has the gains `steady`.
  const double* wet;
  const double* dry;
  MixGains steady;
  bool dry_cut;
};

// Per sample i < lanes (a multiple of eight): clean_left = sanitized(left[i]), clean_right =
// sanitized(right[i]) or 0 without a right channel, and the analysis signal
// sanitized((clean_left + clean_right) · 0.5f) in stereo (two huge finite channels can still
// sum to infinity), clean_left alone otherwise; x, x_left and x_right get them in double.
using CleanInputs = void(const float* left, const float* right, std::size_t lanes, float* analysis, double* x,
                         double* x_left, double* x_right) noexcept;

// One channel's output for `lanes` samples (a multiple of eight): soft_clip of
// gain.wet · (wet + (dry_cut ? 0 : dry)) + gain.dry · dry, converted to float; `mix` receives
// the unbent mix.
using MixLanes = void(const double* wet, const float* dry, const GainLanes& gains, std::size_t lanes, double* mix,
                      float* out) noexcept;

// The forms on SSE2 registers, and on AVX registers (for processors with AVX).
namespace sse2_forms {
CleanInputs clean_inputs;
MixLanes mix_lanes;
}  // namespace sse2_forms

namespace avx_forms {
CleanInputs clean_inputs;
MixLanes mix_lanes;
}  // namespace avx_forms

}  // namespace prismel
