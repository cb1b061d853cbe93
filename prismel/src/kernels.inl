// One instruction set's kernels: the vector basics, the voice and tracker lanes, the searches,
// and their table. Included once per instruction set by kernels_<set>.cpp, inside that set's
// namespace and target region, with PRISMEL_LANES (2, 4 or 8 doubles per vector) and
// PRISMEL_MIX_FORMS (the engine's clean_inputs and mix_lanes of that set) defined.
//
// Deliberately without an include guard.

#include "vectors.inl"
#include "lanes.inl"
#include "scans.inl"

inline constexpr Kernels TABLE{&run_voices, &run_trackers, &cubic_roots,   &quotients,
                               &nearest,    &nearest_each, &first_largest, PRISMEL_MIX_FORMS};
