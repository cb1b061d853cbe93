// The resonator's per-sample step, written once for one filter (double) and for many side by
// side (a vector of doubles, lane by lane the same operations in the same order).
//
// Deliberately without an include guard: qel/resonator.hpp includes it in namespace qel, and a
// user with vector kernels compiled per instruction set includes it again inside each of their
// namespaces and target regions, so that the step is compiled for that target. (A template
// defined outside a target region keeps the default target and cannot take vectors of a wider
// one.)

// 2·v − i, the integrators' update, as written.
struct TwiceMinus {
  template <typename T>
  [[gnu::always_inline]] T operator()(T v, T i) const noexcept {
    return 2.0 * v - i;
  }
};

// The filter's per-sample step: input x, integrator states ic1 and ic2 (updated), coefficients
// a1, a2, a3 (see Resonator::a1); returns the band-pass output. Written once for one filter
// (double) and for many side by side (a vector of doubles, lane by lane the same operations in
// the same order). `twice_minus` computes 2·v − i; a caller with a fused multiply-subtract may
// pass one, which rounds the same because doubling is exact.
template <typename T, typename Update = TwiceMinus>
[[gnu::always_inline]] inline T band_pass_step(T x, T& ic1, T& ic2, T a1, T a2, T a3,
                                               Update twice_minus = {}) noexcept {
  const T v3 = x - ic2;
  const T v1 = a1 * ic1 + a2 * v3;
  const T v2 = ic2 + a2 * ic1 + a3 * v3;
  ic1 = twice_minus(v1, ic1);
  ic2 = twice_minus(v2, ic2);
  return v1;
}
