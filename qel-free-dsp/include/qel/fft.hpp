#pragma once
// Forward real FFT in place, result in the packed real-spectrum layout.
//
// For an n-point transform X[k] = Σ x[t]·e^(−2πi·kt/n), unnormalised:
//   buf[0] = X[0] (real), buf[1] = X[n/2] (real),
//   buf[2k], buf[2k+1] = Re X[k], Im X[k] for k = 1 … n/2 − 1.
// Core: an n/2-point complex radix-2 decimation-in-time FFT of the even/odd packed samples,
// then a split step into the real spectrum. No scaling: a sine of amplitude A at an exact bin
// gives |X[k]| = A·n/2.
//
// Threads: immutable after construction, so one transform may be shared by threads.
// Allocation: the constructor builds every table; forward and its steps allocate nothing.
// Precision: 32-bit float; tables computed in double and stored as float.
// Vectorisation: on Isa::Avx2 and wider (qel/isa.hpp; forward takes qel::best()), forward
// runs the butterfly stages four complex values at a time, fusing multiply-adds from stage 3
// on, and the split step four bins at a time without fusion; on Isa::Base the scalar reference
// loops. The two agree up to rounding (exactly for n ≤ 8); the tests hold both to the plain
// DFT (reference::naive_dft in tests/reference.hpp). The FFT has no wider kernels:
// Isa::Avx512 runs the Avx2 ones.

#include <cstddef>
#include <span>
#include <vector>

#include "qel/isa.hpp"

namespace qel {

// The power of two `pairs` as a bit count (log2), and k with its `bits` low bits in reverse
// order: the layout of forward_from_bit_reversed.
constexpr std::size_t bit_count_of(std::size_t pairs) noexcept {
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < pairs) {
    ++bits;
  }
  return bits;
}

constexpr std::size_t reversed_bits(std::size_t k, std::size_t bits) noexcept {
  std::size_t reversed = 0;
  for (std::size_t bit = 0; bit < bits; ++bit) {
    reversed |= ((k >> bit) & 1u) << (bits - 1 - bit);
  }
  return reversed;
}

class RealPackedFft {
 public:
  // Invariant failure "n must be a power of 2 and >= 4, got {n}" otherwise.
  explicit RealPackedFft(std::size_t n);

  // Transforms n real samples in place into the packed spectrum, on the fastest path this
  // processor supports. Invariant failure "buf length must equal n" on a size mismatch.
  void forward(std::span<float> buf) const noexcept;

  // Same, with the kernels of a chosen instruction set (tests and benchmarks); one the
  // processor lacks counts as the widest narrower one it has (see qel::usable).
  void forward(std::span<float> buf, Isa isa) const noexcept;

  // forward without its first step: `buf` already holds the n samples in bit-reversed order of
  // complex values (sample pair k, samples 2k and 2k + 1, stored at floats 2·rev(k) and
  // 2·rev(k) + 1, rev reversing the log2(n/2) low bits), as a producer that writes the samples
  // one by one can place them at no extra cost. Bit for bit what forward gives for the samples
  // in natural order, on the same path. Invariant failure "buf length must equal n".
  void forward_from_bit_reversed(std::span<float> buf) const noexcept;

  // The steps of forward, exposed for tests and benchmarks; `buf` holds n floats viewed as
  // n/2 complex values. Bit reversal swaps z[i] and z[rev(i)] once per pair.
  void bit_reverse(std::span<float> buf) const noexcept;
  void butterfly_stages_scalar(std::span<float> buf) const noexcept;
  void split(std::span<float> buf) const noexcept;
  // Only on a processor with Isa::Avx2 (see qel::has). The butterfly stages fuse
  // multiply-adds from stage 3 on; the split step computes exactly what split computes
  // (no fusion), four bins at a time.
  void butterfly_stages_avx2_fma(std::span<float> buf) const noexcept;
  void split_avx2_fma(std::span<float> buf) const noexcept;

  std::size_t size() const noexcept { return n_; }

 private:
  void check_length(std::span<float> buf) const noexcept;
  // forward after the bit reversal: the butterfly stages and the split step of `isa`.
  void transform_bit_reversed(std::span<float> buf, Isa isa) const noexcept;

  void radix4_stages_avx2_fma(float* z, std::size_t stage) const noexcept;
  void radix2_stage_avx2_fma(float* z, std::size_t stage) const noexcept;

  std::size_t n_;       // real samples
  std::size_t half_;    // N = n/2 complex points
  std::size_t stages_;  // log2(N/2): the butterfly stages over N/2 complex values
  // Bit reversal as the list of pairs (i, rev(i)) with i < rev(i): the swaps it performs.
  std::vector<std::size_t> reversal_swaps_;
  std::vector<float> stage_twiddles_;       // (cos, sin) pairs, N − 1 pairs in stage order
  std::vector<std::size_t> stage_offsets_;  // L + 1 entries, in floats
  std::vector<float> post_twiddles_;        // N pairs (cos, sin) of −2πk/n
  // The stage twiddles again, each cosine and each sine written twice ((c, c) and (s, s) per
  // twiddle, at the same float offsets as stage_twiddles_), so the vectorised butterflies
  // load them without shuffling.
  std::vector<float> twiddle_cos_pairs_;
  std::vector<float> twiddle_sin_pairs_;
};

}  // namespace qel
