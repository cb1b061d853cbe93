// The partial tracker's crossing rule, written once for one tracker and for many side by side.
//
// Deliberately without an include guard, for the reason qel/resonator_step.inl gives:
// qel/tracker.hpp includes it in namespace qel, vector kernels again in each target's namespace.

// The crossing rule: an upward zero crossing completes at a sample when the band-pass output
// went from below zero (`older`, two samples back) to zero or above (`newer`, one sample back)
// while the filter's oscillation `amplitude` exceeds 1e-5 and half its envelope. Written once
// for one tracker and for many side by side: `compare` gives greater(a, b), less(a, b) and
// at_least(a, b) (a ≥ b) as truth values that `&` combines (0 or 1 for one tracker, lane masks
// for many), for a value or a constant as b.
template <typename T, typename Compare>
[[gnu::always_inline]] inline auto is_upward_crossing(T amplitude, T half_envelope, T older, T newer,
                                                      const Compare& compare) noexcept {
  return compare.greater(amplitude, 1e-5) & compare.less(older, 0.0) & compare.at_least(newer, 0.0) &
         compare.greater(amplitude, half_envelope);
}
