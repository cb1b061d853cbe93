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

// A value, or what a callable gives: vector callers pass their loads as callables, so that
// each load happens where it is used and the filter states keep their registers.
template <typename T, typename Source>
[[gnu::always_inline]] inline T take(const Source& source) noexcept {
  if constexpr (std::is_invocable_v<const Source&>) {
    return source();
  } else {
    return source;
  }
}

// The filter's per-sample step: input x, integrator states ic1 and ic2 (updated), coefficients
// a1, a2, a3 (see Resonator::a1), each input and coefficient a value or a callable (see take);
// returns the band-pass output. Written once for one filter (T = double) and for many side by
// side (a vector of doubles, lane by lane the same operations in the same order).
// `twice_minus` computes 2·v − i; a caller with a fused multiply-subtract may pass one, which
// rounds the same because doubling is exact.
template <typename T, typename X, typename A1, typename A2, typename A3, typename Update = TwiceMinus>
[[gnu::always_inline]] inline T band_pass_step(const X& x, T& ic1, T& ic2, const A1& a1, const A2& a2,
                                               const A3& a3, Update twice_minus = {}) noexcept {
  const T i1 = ic1;
  const T i2 = ic2;
  const T c2 = take<T>(a2);
  const T v3 = take<T>(x) - i2;
  const T v1 = take<T>(a1) * i1 + c2 * v3;
  const T v2 = i2 + c2 * i1 + take<T>(a3) * v3;
  ic1 = twice_minus(v1, i1);
  ic2 = twice_minus(v2, i2);
  return v1;
}
