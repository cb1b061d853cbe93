/*
 * Checks the packed real FFT in several independent ways: against a double-precision DFT, against
 * spectra known in closed form, and by comparing its own kernels and entry points with each other.
 * Spectra are read through one helper that unpacks a bin, and most transforms go through another
 * that copies the input, because forward overwrites its buffer. Tests that loop over kernels ask
 * at run time which ones the processor has, while the parameterised suite skips instead. The last
 * tests cover allocation, locking and the aborts on bad sizes.
 */
#include "qel/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include "ondrel/testing/alloc_counter.hpp"
#include "reference.hpp"

namespace qel {
namespace {

// The FFT's own kernels: Base (the scalar reference) and Avx2 (Avx512 runs the Avx2 ones).
std::vector<Isa> available_paths() {
  // Base goes in first, so callers can take index 0 as the scalar result and index 1, if present,
  // as the AVX2 one.
  std::vector<Isa> paths{Isa::Base};
  if (has(Isa::Avx2)) {
    paths.push_back(Isa::Avx2);
  }
  return paths;
}

// X[k] of the packed layout.
std::complex<float> bin(const std::vector<float>& packed, std::size_t k) {
  const std::size_t n = packed.size();
  if (k == 0) {
    return {packed[0], 0.0f};
  }
  // Bins 0 and n/2 of a real signal have no imaginary part, so the two share the first pair of
  // floats. This check must precede the general case: for n 8, k 4 would read elements 8 and 9,
  // past the end.
  if (k == n / 2) {
    return {packed[1], 0.0f};
  }
  return {packed[2 * k], packed[2 * k + 1]};
}

using reference::naive_dft;

std::vector<float> transformed(const std::vector<float>& input, Isa path) {
  std::vector<float> buf = input;
  RealPackedFft(input.size()).forward(buf, path);
  return buf;
}

// Largest error of any bin relative to the spectrum's peak magnitude, for random input in
// [−1, 1), on every supported size; both paths. The figures are printed for the record.
TEST(RealPackedFft, MatchesDoublePrecisionDftOnEverySize) {
  // The fixed seed makes every run use the same samples, so the printed errors can be compared
  // between runs.
  std::mt19937 random(20261216);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (std::size_t n = 4; n <= 4096; n *= 2) {
    std::vector<float> input(n);
    for (float& x : input) {
      x = sample(random);
    }
    const auto reference = naive_dft(input);
    double peak = 0.0;
    for (const auto& value : reference) {
      peak = std::max(peak, std::abs(value));
    }

    std::vector<std::vector<float>> outputs;
    for (const Isa path : available_paths()) {
      outputs.push_back(transformed(input, path));
      double worst = 0.0;
      for (std::size_t k = 0; k <= n / 2; ++k) {
        const std::complex<double> ours(bin(outputs.back(), k));
        worst = std::max(worst, std::abs(ours - reference[k]) / peak);
      }
      std::printf("n %5zu %-8s max error / peak %.2e\n", n, name(path), worst);
      EXPECT_LT(worst, 1e-6) << "n " << n << " " << name(path);
    }
    if (outputs.size() == 2) {
      // The vectorised path fuses multiply-adds in stages 3 and up, and only there.
      double difference = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        difference = std::max(difference, std::abs(double(outputs[0][i]) - outputs[1][i]));
      }
      // A size-n real transform works on n/2 complex points, so n 8 has 4 points and two stages.
      // Stage 3 first appears at n 16, and from there fusing changes the rounding and only a bound
      // can hold.
      if (n <= 8) {
        EXPECT_EQ(outputs[0], outputs[1]) << n;
      } else {
        EXPECT_LT(difference / peak, 2e-7) << n;
      }
    }
  }
}

// The vectorised split step is the scalar one four bins at a time, without fused operations.
TEST(RealPackedFft, VectorisedSplitEqualsScalarSplitExactly) {
  // The AVX2 split is called directly below, without a path argument, so it must not be reached on
  // a processor that lacks the instructions.
  if (!has(Isa::Avx2)) {
    GTEST_SKIP() << "this processor lacks AVX2 or FMA";
  }
  std::mt19937 random(5);
  std::uniform_real_distribution<float> sample(-100.0f, 100.0f);
  for (std::size_t n = 4; n <= 4096; n *= 2) {
    const RealPackedFft fft(n);
    std::vector<float> scalar(n);
    for (float& x : scalar) {
      x = sample(random);
    }
    std::vector<float> vectorised = scalar;
    fft.split(scalar);
    fft.split_avx2_fma(vectorised);
    EXPECT_EQ(scalar, vectorised) << n;
  }
}

// Samples placed by the documented bit-reversed layout give exactly forward's spectrum.
TEST(RealPackedFft, ForwardFromBitReversedEqualsForwardExactly) {
  std::mt19937 random(9);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (std::size_t n = 4; n <= 4096; n *= 2) {
    const RealPackedFft fft(n);
    std::vector<float> natural(n);
    for (float& x : natural) {
      x = sample(random);
    }
    // Ends as log2(n/2), the index width of the complex points: 3 for n 16.
    std::size_t bits = 0;
    while ((std::size_t{1} << bits) < n / 2) {
      ++bits;
    }
    std::vector<float> placed(n);
    for (std::size_t k = 0; k < n / 2; ++k) {
      std::size_t reversed = 0;
      for (std::size_t b = 0; b < bits; ++b) {
        reversed |= ((k >> b) & 1u) << (bits - 1 - b);
      }
      // Samples move in pairs, each pair being one complex point. For n 16, k 1 (binary 001)
      // reverses to 4 (100), so samples 2 and 3 land at 8 and 9.
      placed[2 * reversed] = natural[2 * k];
      placed[2 * reversed + 1] = natural[2 * k + 1];
    }
    fft.forward(natural);
    fft.forward_from_bit_reversed(placed);
    EXPECT_EQ(placed, natural) << n;
  }
}

// The FFT's own kernels, each case once per kernel, skipped where the processor lacks it.
class FftOnEveryIsa : public testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!has(GetParam())) {
      GTEST_SKIP() << "this processor lacks " << name(GetParam());
    }
  }
};
INSTANTIATE_TEST_SUITE_P(, FftOnEveryIsa, testing::Values(Isa::Base, Isa::Avx2),
                         [](const testing::TestParamInfo<Isa>& info) { return std::string(name(info.param)); });

TEST_P(FftOnEveryIsa, KnownSpectra) {
  struct Case {
    const char* label;
    std::size_t n;
    std::function<float(std::size_t)> signal;
    std::size_t bin;               // checked bin
    std::complex<float> expected;  // its value
    float elsewhere;               // largest magnitude allowed in the other bins
    float tolerance;
  };
  // A unit cosine on a bin gives n/2 there, and a sine gives −i·n/2, hence −32 for n 64. For (1,
  // 2, 3, 4), bin 1 is (1 − 3) + i(4 − 2) = −2 + 2i, and the 10 allowed elsewhere is the sum in
  // bin 0. Zero tolerances demand exact results.
  const Case cases[] = {
      {"cosine at bin 100, n 2048",
       2048,
       [](std::size_t t) { return float(std::cos(2.0 * M_PI * 100.0 * double(t) / 2048.0)); },
       100,
       {1024.0f, 0.0f},
       2e-3f,
       2e-3f},
      {"sine at bin 7, n 64",
       64,
       [](std::size_t t) { return float(std::sin(2.0 * M_PI * 7.0 * double(t) / 64.0)); },
       7,
       {0.0f, -32.0f},
       1e-4f,
       1e-4f},
      {"constant, n 4", 4, [](std::size_t) { return 1.0f; }, 0, {4.0f, 0.0f}, 0.0f, 0.0f},
      {"alternating, n 4", 4, [](std::size_t t) { return t % 2 ? -1.0f : 1.0f; }, 2, {4.0f, 0.0f}, 0.0f, 0.0f},
      {"n 4: x = (1, 2, 3, 4)", 4, [](std::size_t t) { return float(t + 1); }, 1, {-2.0f, 2.0f}, 10.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const Isa path = GetParam();
    std::vector<float> input(c.n);
    for (std::size_t t = 0; t < c.n; ++t) {
      input[t] = c.signal(t);
    }
    const std::vector<float> out = transformed(input, path);
    const std::string label = std::string(c.label) + " " + name(path);
    EXPECT_NEAR(bin(out, c.bin).real(), c.expected.real(), c.tolerance) << label;
    EXPECT_NEAR(bin(out, c.bin).imag(), c.expected.imag(), c.tolerance) << label;
    for (std::size_t k = 0; k <= c.n / 2; ++k) {
      if (k != c.bin) {
        EXPECT_LE(std::abs(bin(out, k)), c.elsewhere) << label << " bin " << k;
      }
    }
  }
}

TEST_P(FftOnEveryIsa, ImpulseGivesExactlyFlatSpectrum) {
  const Isa path = GetParam();
  for (const std::size_t n : {4u, 8u, 2048u}) {
    std::vector<float> impulse(n, 0.0f);
    // With only sample 0 set, each bin's sum reduces to 1·1, so any rounding or misplaced twiddle
    // shows up as inequality.
    impulse[0] = 1.0f;
    const std::vector<float> out = transformed(impulse, path);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      EXPECT_EQ(bin(out, k), std::complex<float>(1.0f, 0.0f)) << name(path) << " n " << n << " bin " << k;
    }
  }
}

TEST(RealPackedFft, ForwardAllocatesNothing) {
  const RealPackedFft fft(2048);
  std::vector<float> buf(2048, 0.5f);
  // Built before the scope opens, since the vector's own allocation would otherwise be counted.
  const std::vector<Isa> paths = available_paths();
  ondrel::testing::AllocationScope scope;
  for (const Isa path : paths) {
    fft.forward(buf, path);
  }
  fft.forward(buf);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.locks(), 0u);
}

TEST(RealPackedFftDeathTest, RejectsBadSizes) {
  // 2 is a power of 2 but below the minimum, while 3, 6 and 1000 are not powers of 2.
  for (const std::size_t n : {0u, 2u, 3u, 6u, 1000u}) {
    EXPECT_DEATH(RealPackedFft{n}, "n must be a power of 2 and >= 4, got " + std::to_string(n)) << n;
  }
  const RealPackedFft fft(16);
  // 8 is a valid transform size in itself, so only the mismatch with n 16 can trigger the abort.
  std::vector<float> buf(8);
  EXPECT_DEATH(fft.forward(buf), "buf length must equal n");
}

}  // namespace
}  // namespace qel
