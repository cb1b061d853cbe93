// The per-sample kernels of the bank's voice and tracker lanes, written once over GCC vector
// extensions of PRISMEL_LANES doubles; part of each instruction set's kernels (kernels.inl),
// which the bank picks at run time through their table (lanes.hpp). Every lane
// computes exactly what the scalar formulas compute: the build forbids contraction, fused
// operations appear only where proven to round exactly as the written ones (twice_minus,
// quotient), and square roots are correctly rounded, so all instruction sets give identical
// results.
//
// Deliberately without an include guard (see kernels.inl).

// The filter step and the crossing rule of qel, compiled for this target.
#include "qel/resonator_step.inl"
#include "qel/tracker_crossing.inl"

// Correctly rounded like std::sqrt, without the errno path that keeps lanes apart.
[[gnu::always_inline]] inline Vec square_root(Vec v) noexcept {
#if PRISMEL_LANES == 8
  // The masked form, all lanes on: the plain one reads an undefined register GCC warns about.
  const __m512d x = reinterpret_cast<__m512d>(v);
  return reinterpret_cast<Vec>(_mm512_mask_sqrt_pd(x, 0xFF, x));
#elif PRISMEL_LANES == 4
  return reinterpret_cast<Vec>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(v)));
#else
  Vec out;
  for (int i = 0; i < PRISMEL_LANES; i += 2) {
    const __m128d root = _mm_sqrt_pd(_mm_set_pd(v[i + 1], v[i]));
    out[i] = root[0];
    out[i + 1] = root[1];
  }
  return out;
#endif
}

// 2·v − i, the integrators' update. Doubling is exact, so a fused multiply-subtract rounds
// exactly as the two operations do (for |v| < 2¹⁰²³, far beyond any state of a stable filter
// fed with audio) and saves an operation where FMA is at hand.
[[gnu::always_inline]] inline Vec twice_minus(Vec v, Vec i) noexcept {
#if PRISMEL_LANES == 8
  return reinterpret_cast<Vec>(
      _mm512_fmsub_pd(_mm512_set1_pd(2.0), reinterpret_cast<__m512d>(v), reinterpret_cast<__m512d>(i)));
#elif PRISMEL_LANES == 4
  return reinterpret_cast<Vec>(
      _mm256_fmsub_pd(_mm256_set1_pd(2.0), reinterpret_cast<__m256d>(v), reinterpret_cast<__m256d>(i)));
#else
  return 2.0 * v - i;
#endif
}

// qel::band_pass_step's update through twice_minus.
struct Fused {
  [[gnu::always_inline]] Vec operator()(Vec v, Vec i) const noexcept { return twice_minus(v, i); }
};

// Comparisons straight to lane bits where they are only counted. (With AVX-512, a comparison
// of vectors becomes a vector of all-ones lanes that lane_bits turns back into a mask.)
enum class Compare {
  Less = _CMP_LT_OQ,
  LessEqual = _CMP_LE_OQ,
  Equal = _CMP_EQ_OQ,
  GreaterEqual = _CMP_GE_OQ,
  Greater = _CMP_GT_OQ
};

template <Compare c>
[[gnu::always_inline]] inline std::uint32_t compare_bits(Vec a, Vec b) noexcept {
#if PRISMEL_LANES == 8
  return _mm512_cmp_pd_mask(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b), static_cast<int>(c));
#else
  if constexpr (c == Compare::Less) {
    return lane_bits(a < b);
  } else if constexpr (c == Compare::LessEqual) {
    return lane_bits(a <= b);
  } else if constexpr (c == Compare::Equal) {
    return lane_bits(a == b);
  } else if constexpr (c == Compare::GreaterEqual) {
    return lane_bits(a >= b);
  } else {
    return lane_bits(a > b);
  }
#endif
}

// The comparisons of qel::is_upward_crossing as lane bits.
struct LaneCompare {
  [[gnu::always_inline]] static std::uint32_t greater(Vec a, Vec b) noexcept {
    return compare_bits<Compare::Greater>(a, b);
  }
  [[gnu::always_inline]] static std::uint32_t greater(Vec a, double b) noexcept {
    return compare_bits<Compare::Greater>(a, splat(b));
  }
  [[gnu::always_inline]] static std::uint32_t less(Vec a, double b) noexcept {
    return compare_bits<Compare::Less>(a, splat(b));
  }
  [[gnu::always_inline]] static std::uint32_t at_least(Vec a, double b) noexcept {
    return compare_bits<Compare::GreaterEqual>(a, splat(b));
  }
};

template <typename Mask>
[[gnu::always_inline]] inline bool any_lane(Mask m) noexcept {
  long long bits = 0;
  for (int i = 0; i < PRISMEL_LANES; ++i) {
    bits |= m[i];
  }
  return bits != 0;
}

// The voice lanes over samples [from, n) of a run of at most RUN_CAPACITY samples: per sample
// and channel the band-pass filter (qel::Resonator::tick; idle lanes have zero states and zero
// gain, so they stay zero), then the level rule of each voice state (idle lanes keep their
// zero level), then each lane's output level · width · band-pass into `contribution`. A
// releasing voice that falls silent and a crossfading voice that reaches zero contribute
// nothing that sample and are flagged in `l.flagged`; the run stops after that sample and
// returns it, so that the caller changes their state before going on. Returns n when no lane
// was flagged. Samples run outermost so that the vectors' recurrences overlap.
inline std::size_t run_voices(VoiceLanes& l, const LevelRates& r, const double* left, const double* right,
                              std::size_t from, std::size_t n, bool stereo,
                              double (*contribution)[RUN_CAPACITY][VOICE_COUNT]) noexcept {
  constexpr std::size_t VECTORS = VOICE_COUNT / PRISMEL_LANES;
  const Vec zero = splat(0.0);
  const Vec one = splat(1.0);
  const Vec attack = splat(r.attack);
  const Vec release = splat(r.release);
  // Vectors whose lanes are all active can neither fall silent nor finish a crossfade, and
  // their gain is 1, which leaves the input as it is.
  bool all_active[VECTORS];
  // Vectors whose voices are all idle hold zero states and levels, which stay zero; they
  // contribute +0, which leaves every wet sum as it is (a sum that starts at +0 never becomes
  // −0 by adding), so they are skipped.
  bool all_idle[VECTORS];
  // The recurrences' states, in registers where there are enough.
  Vec i1l[VECTORS];
  Vec i2l[VECTORS];
  Vec i1r[VECTORS];
  Vec i2r[VECTORS];
  Vec level[VECTORS];
#pragma GCC unroll 16
  for (std::size_t j = 0; j < VECTORS; ++j) {
    const std::size_t v = j * PRISMEL_LANES;
    all_active[j] = lane_bits(load(l.state + v) != 1.0) == 0;
    all_idle[j] = lane_bits(load(l.state + v) != 0.0) == 0;
    i1l[j] = load(l.ic1[0] + v);
    i2l[j] = load(l.ic2[0] + v);
    i1r[j] = load(l.ic1[1] + v);
    i2r[j] = load(l.ic2[1] + v);
    level[j] = load(l.level + v);
  }
  std::size_t s = from;
  for (; s < n; ++s) {
    const Vec input_left = splat(left[s]);
    const Vec input_right = splat(right[s]);
    bool flagged = false;
#pragma GCC unroll 16
    for (std::size_t j = 0; j < VECTORS; ++j) {
      const std::size_t v = j * PRISMEL_LANES;
      if (!all_active[j] && all_idle[j]) {
        store(contribution[0][s] + v, zero);
        if (stereo) {
          store(contribution[1][s] + v, zero);
        }
        continue;
      }
      const Vec gain = load(l.gain + v);
      // The coefficients are loaded where the step uses them (see deferred_load).
      const Vec out_left = band_pass_step(all_active[j] ? input_left : input_left * gain, i1l[j], i2l[j],
                                          deferred_load(l.a1[0] + v), deferred_load(l.a2[0] + v),
                                          deferred_load(l.a3[0] + v), Fused{});
      Vec out_right = zero;
      if (stereo) {
        out_right = band_pass_step(all_active[j] ? input_right : input_right * gain, i1r[j], i2r[j],
                                   deferred_load(l.a1[1] + v), deferred_load(l.a2[1] + v),
                                   deferred_load(l.a3[1] + v), Fused{});
      }
      const Vec old = level[j];
      const Vec target = load(l.level_target + v);
      const Vec active = old + (target - old) * (old < target ? attack : release);
      if (all_active[j]) {
        level[j] = active;
        const Vec scale = active * r.width;
        store(contribution[0][s] + v, scale * out_left);
        if (stereo) {
          store(contribution[1][s] + v, scale * out_right);
        }
        continue;
      }
      const Vec state = load(l.state + v);
      const Vec releasing = old * r.decay;
      const Vec d = old - load(l.fade_step + v);
      const Vec fading = zero < d ? d : zero;  // std::max(0.0, d)
      const Vec next = state == 1.0 ? active : (state == 2.0 ? releasing : (state == 3.0 ? fading : old));
      level[j] = next;
      const auto ends = ((state == 2.0) & (next < SILENT_LEVEL)) | ((state == 3.0) & (next == 0.0));
      const Vec scale = next * r.width;
      store(contribution[0][s] + v, ends ? zero : scale * out_left);
      if (stereo) {
        store(contribution[1][s] + v, ends ? zero : scale * out_right);
      }
      store(l.flagged + v, ends ? one : zero);
      flagged = flagged || lane_bits(ends) != 0;
    }
    if (flagged) {
      break;
    }
  }
#pragma GCC unroll 16
  for (std::size_t j = 0; j < VECTORS; ++j) {
    const std::size_t v = j * PRISMEL_LANES;
    store(l.ic1[0] + v, i1l[j]);
    store(l.ic2[0] + v, i2l[j]);
    store(l.ic1[1] + v, i1r[j]);
    store(l.ic2[1] + v, i2r[j]);
    store(l.level + v, level[j]);
  }
  return s;
}

#if PRISMEL_LANES >= 4
// The target regions of the wide instruction sets include FMA. The build forbids contraction,
// so fused operations appear only where written.
[[gnu::always_inline]] inline Vec fused_add(Vec a, Vec b, Vec c) noexcept {  // a·b + c, one rounding
#if PRISMEL_LANES == 8
  return reinterpret_cast<Vec>(
      _mm512_fmadd_pd(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b), reinterpret_cast<__m512d>(c)));
#else
  return reinterpret_cast<Vec>(
      _mm256_fmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
#endif
}

[[gnu::always_inline]] inline Vec fused_sub(Vec a, Vec b, Vec c) noexcept {  // c − a·b, one rounding
#if PRISMEL_LANES == 8
  return reinterpret_cast<Vec>(
      _mm512_fnmadd_pd(reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b), reinterpret_cast<__m512d>(c)));
#else
  return reinterpret_cast<Vec>(
      _mm256_fnmadd_pd(reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
#endif
}

// p / d, bit for bit, mostly without the divider, which the trackers' square roots keep busy
// enough. Needs recip = 1 / d and every d within [1, 64]. q₀ = p·(1/d) is within 1.5 ulp of
// p/d; one residual step brings it within half an ulp and a hair, and from there a second step
// gives the correctly rounded quotient exactly (Markstein: with the reciprocal correctly
// rounded and the quotient within an ulp, the residual p − q·d is exact and q + r·(1/d) rounds
// to RN(p/d)); signs change nothing of this. Vectors with a lane where an intermediate could
// under- or overflow, or a NaN, take the divider.
// `unsigned_dividends` promises p ≥ 0 or NaN (a sum of squares), which saves taking |p|.
template <bool unsigned_dividends = false>
[[gnu::always_inline]] inline Vec quotient(Vec p, Vec d, Vec recip) noexcept {
  Vec magnitude = p;
  if constexpr (!unsigned_dividends) {
    magnitude = p < 0.0 ? -p : p;
  }
  const std::uint32_t usable = (compare_bits<Compare::GreaterEqual>(magnitude, splat(0x1p-900)) |
                                compare_bits<Compare::Equal>(magnitude, splat(0.0))) &
                               compare_bits<Compare::LessEqual>(magnitude, splat(0x1p900));
  if (usable != (1u << PRISMEL_LANES) - 1) {
    return p / d;
  }
  Vec q = p * recip;
  q = fused_add(fused_sub(q, d, p), recip, q);
  return fused_add(fused_sub(q, d, p), recip, q);
}
#else
template <bool unsigned_dividends = false>
[[gnu::always_inline]] inline Vec quotient(Vec p, Vec d, Vec) noexcept {
  return p / d;
}
#endif

// The tracker lanes over the analysis samples x[0, n), n ≤ RUN_CAPACITY: per sample the
// band-pass filter, oscillation amplitude and envelope exactly as qel::PartialTracker computes
// them, and whether an upward zero crossing completes there (decided on the history before
// that sample). history[0 … 2] hold the outputs of the three samples before the run (oldest
// first); sample s writes its output to history[s + 3]. crossed[s] receives the crossing lanes
// of sample s as bits (bit t for tracker t). Samples run outermost so that the vectors'
// recurrences overlap; the states live in registers for the whole run.
inline void run_trackers(TrackerLanes& l, double (*history)[TRACKER_COUNT], const double* x, std::size_t n,
                         double coef, std::uint32_t* crossed) noexcept {
  constexpr std::size_t VECTORS = TRACKER_COUNT / PRISMEL_LANES;
  const Vec one = splat(1.0);
  const Vec zero = splat(0.0);
  Vec i1[VECTORS];
  Vec i2[VECTORS];
  Vec e[VECTORS];
  bool all_on[VECTORS];
  Vec last_amplitude[VECTORS];
  Vec last_half_envelope[VECTORS];
  Vec h2[VECTORS];
  Vec h1[VECTORS];
  Vec recip[VECTORS];
#pragma GCC unroll 16
  for (std::size_t j = 0; j < VECTORS; ++j) {
    const std::size_t t = j * PRISMEL_LANES;
    i1[j] = load(l.ic1 + t);
    i2[j] = load(l.ic2 + t);
    e[j] = load(l.envelope + t);
    all_on[j] = lane_bits(load(l.gain + t) != 1.0) == 0;
    h2[j] = load(history[1] + t);
    h1[j] = load(history[2] + t);
    recip[j] = load(l.reciprocal + t);
  }
  for (std::size_t s = 0; s < n; ++s) {
    const Vec input = splat(x[s]);
    std::uint32_t bits = 0;
#pragma GCC unroll 16
    for (std::size_t j = 0; j < VECTORS; ++j) {
      const std::size_t t = j * PRISMEL_LANES;
      // x·1 is x: vectors of active trackers only skip the gain.
      const Vec v1 =
          band_pass_step(all_on[j] ? input : input * load(l.gain + t), i1[j], i2[j], deferred_load(l.a1 + t),
                         deferred_load(l.a2 + t), deferred_load(l.a3 + t), Fused{});
      const Vec amplitude =
          square_root(quotient<true>(i1[j] * i1[j] + i2[j] * i2[j], load(l.g2_plus_1 + t), recip[j]));
      e[j] = e[j] + (amplitude - e[j]) * coef;
      const Vec half_envelope = e[j] / 2.0;
      last_amplitude[j] = amplitude;
      last_half_envelope[j] = half_envelope;
      const std::uint32_t upward = is_upward_crossing(amplitude, half_envelope, h2[j], h1[j], LaneCompare{});
      bits |= upward << t;
      store(history[s + 3] + t, v1);
      h2[j] = h1[j];
      h1[j] = v1;
    }
    crossed[s] = bits;
  }
#pragma GCC unroll 16
  for (std::size_t j = 0; j < VECTORS; ++j) {
    const std::size_t t = j * PRISMEL_LANES;
    store(l.ic1 + t, i1[j]);
    store(l.ic2 + t, i2[j]);
    store(l.envelope + t, e[j]);
    // The verdict is read only between runs, so only the last sample's counts. Inactive lanes
    // keep their last verdict, as an idle tracker does.
    if (n != 0) {
      const Vec loud = last_amplitude[j] > last_half_envelope[j] ? one : zero;
      store(l.strong + t, load(l.gain + t) != 0.0 ? loud : load(l.strong + t));
    }
  }
}

// quotient for n pairs at once; the arrays hold n rounded up to whole vectors.
inline void quotients(const double* p, const double* d, std::size_t n, double* out) noexcept {
  for (std::size_t i = 0; i < n; i += PRISMEL_LANES) {
    const Vec divisor = load(d + i);
    store(out + i, quotient(load(p + i), divisor, 1.0 / divisor));
  }
}

// qel::cubic_root for n quadruples (y_m1[i], y0[i], y1[i], y2[i]) at once into root[i], lane
// by lane with the same operations in the same order; a lane whose slope vanishes keeps its t
// as the scalar form returns it. The arrays hold n rounded up to whole vectors, n ≤ 64. Each
// Newton step runs over all vectors before the next, so that their divisions overlap.
inline void cubic_roots(const double* y_m1, const double* y0, const double* y1, const double* y2, std::size_t n,
                        double* root) noexcept {
  constexpr std::size_t MOST = 64 / PRISMEL_LANES;
  const std::size_t VECTORS = (n + PRISMEL_LANES - 1) / PRISMEL_LANES;
  const Vec zero = splat(0.0);
  const Vec one = splat(1.0);
  const Vec three = splat(3.0);
  const Vec six = splat(6.0);
  const Vec third = one / three;
  const Vec sixth = one / six;
  Vec c1[MOST];
  Vec c2[MOST];
  Vec c3[MOST];
  Vec t[MOST];
  Vec live[MOST];
  for (std::size_t j = 0; j < VECTORS; ++j) {
    const std::size_t i = j * PRISMEL_LANES;
    const Vec a = load(y_m1 + i);
    const Vec b = load(y0 + i);
    const Vec c = load(y1 + i);
    const Vec d = load(y2 + i);
    const Vec a_sixth = quotient(a, six, sixth);
    const Vec d_sixth = quotient(d, six, sixth);
    c3[j] = b / 2.0 - a_sixth - c / 2.0 + d_sixth;
    c2[j] = a / 2.0 - b + c / 2.0;
    c1[j] = c - quotient(a, three, third) - b / 2.0 - d_sixth;
    t[j] = -b / (c - b);
    live[j] = one;
  }
  for (int step = 0; step < 3; ++step) {
    for (std::size_t j = 0; j < VECTORS; ++j) {
      const Vec b = load(y0 + j * PRISMEL_LANES);
      const Vec slope = (3.0 * c3[j] * t[j] + 2.0 * c2[j]) * t[j] + c1[j];
      const Vec magnitude = slope < 0.0 ? -slope : slope;
      live[j] = ((live[j] == one) & !(magnitude < 1e-30)) ? one : zero;
      const Vec t2 = t[j] * t[j];
      const Vec value = c3[j] * (t2 * t[j]) + c2[j] * t2 + c1[j] * t[j] + b;
      const Vec next = t[j] - value / slope;
      const Vec clamped = next < zero ? zero : (one < next ? one : next);  // std::clamp
      t[j] = live[j] == one ? clamped : t[j];
    }
  }
  for (std::size_t j = 0; j < VECTORS; ++j) {
    store(root + j * PRISMEL_LANES, t[j]);
  }
}
