// The per-sample kernels of the bank's voice and tracker lanes, written once over GCC vector
// extensions of PRISMEL_LANES doubles. bank.cpp includes this file once per instruction set,
// each time in its own namespace and target region, and picks one at run time. Every lane
// computes exactly the scalar formulas, operation for operation: no fused multiply-add (the
// build forbids contraction) and a correctly rounded square root, so all instruction sets give
// identical results.
//
// Deliberately without an include guard. The includer defines PRISMEL_LANES (4 or 8) and
// PRISMEL_SQRT, the width in bits of the square-root instruction the target region allows
// (128, 256 or 512; the preprocessor does not see target regions).

using Vec = double __attribute__((vector_size(PRISMEL_LANES * sizeof(double))));

[[gnu::always_inline]] inline Vec load(const double* p) noexcept {
  Vec v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store(double* p, Vec v) noexcept { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline Vec splat(double x) noexcept {
  Vec v;
  for (int i = 0; i < PRISMEL_LANES; ++i) {
    v[i] = x;
  }
  return v;
}

// Correctly rounded like std::sqrt, without the errno path that keeps lanes apart.
[[gnu::always_inline]] inline Vec square_root(Vec v) noexcept {
#if PRISMEL_SQRT == 512
  // The masked form, all lanes on: the plain one reads an undefined register GCC warns about.
  const __m512d x = reinterpret_cast<__m512d>(v);
  return reinterpret_cast<Vec>(_mm512_mask_sqrt_pd(x, 0xFF, x));
#elif PRISMEL_SQRT == 256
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

// The lanes of a comparison result as bits, lane i in bit i.
template <typename Mask>
[[gnu::always_inline]] inline std::uint32_t lane_bits(Mask m) noexcept {
#if PRISMEL_SQRT == 512
  const __m512i x = reinterpret_cast<__m512i>(m);
  return static_cast<std::uint32_t>(_mm512_test_epi64_mask(x, x));
#elif PRISMEL_SQRT == 256
  return static_cast<std::uint32_t>(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
#else
  return static_cast<std::uint32_t>(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
#endif
}

template <typename Mask>
[[gnu::always_inline]] inline bool any_lane(Mask m) noexcept {
  long long bits = 0;
  for (int i = 0; i < PRISMEL_LANES; ++i) {
    bits |= m[i];
  }
  return bits != 0;
}

// One sample of one channel's band-pass filter in every voice lane (qel::Resonator::tick).
// Idle lanes have zero states and zero gain, so they stay zero.
[[gnu::always_inline]] inline void filter_voices(double x, const double* gain, double* ic1, double* ic2,
                                                const double* a1, const double* a2, const double* a3,
                                                double* out) noexcept {
  const Vec input = splat(x);
  for (std::size_t v = 0; v < VOICE_COUNT; v += PRISMEL_LANES) {
    const Vec i1 = load(ic1 + v);
    const Vec i2 = load(ic2 + v);
    const Vec c2 = load(a2 + v);
    const Vec v3 = input * load(gain + v) - i2;
    const Vec v1 = load(a1 + v) * i1 + c2 * v3;
    const Vec v2 = i2 + c2 * i1 + load(a3 + v) * v3;
    store(ic1 + v, 2.0 * v1 - i1);
    store(ic2 + v, 2.0 * v2 - i2);
    store(out + v, v1);
  }
}

// One sample of every voice: the filters, the level rule of each voice state (idle lanes keep
// their zero level), then each lane's output level · width · band-pass per channel. A releasing
// voice that falls silent and a crossfading voice that reaches zero contribute nothing this
// sample and are flagged for the caller, which changes their state. Returns whether any lane
// was flagged.
inline bool step_voices(VoiceLanes& l, const LevelRates& r, double left, double right,
                        bool stereo) noexcept {
  filter_voices(left, l.gain, l.ic1[0], l.ic2[0], l.a1[0], l.a2[0], l.a3[0], l.out[0]);
  if (stereo) {
    filter_voices(right, l.gain, l.ic1[1], l.ic2[1], l.a1[1], l.a2[1], l.a3[1], l.out[1]);
  }
  const Vec zero = splat(0.0);
  const Vec one = splat(1.0);
  const Vec attack = splat(r.attack);
  const Vec release = splat(r.release);
  auto any = zero < zero;
  for (std::size_t v = 0; v < VOICE_COUNT; v += PRISMEL_LANES) {
    const Vec level = load(l.level + v);
    const Vec t = load(l.level_target + v);
    const Vec active = level + (t - level) * (level < t ? attack : release);
    const Vec releasing = level * r.decay;
    const Vec d = level - load(l.fade_step + v);
    const Vec fading = zero < d ? d : zero;  // std::max(0.0, d)
    const Vec s = load(l.state + v);
    const Vec next = s == 1.0 ? active : (s == 2.0 ? releasing : (s == 3.0 ? fading : level));
    store(l.level + v, next);
    const auto ends = ((s == 2.0) & (next < SILENT_LEVEL)) | ((s == 3.0) & (next == 0.0));
    any |= ends;
    store(l.flagged + v, ends ? one : zero);
    store(l.contribution[0] + v, ends ? zero : next * r.width * load(l.out[0] + v));
    if (stereo) {
      store(l.contribution[1] + v, ends ? zero : next * r.width * load(l.out[1] + v));
    }
  }
  return any_lane(any);
}

// One sample of every tracker lane: its band-pass filter, oscillation amplitude and envelope
// exactly as qel::PartialTracker computes them, whether an upward zero crossing completes here
// (decided on the history before this sample), then the history shift; y4 keeps the value that
// left y3. Returns the crossing lanes as bits (bit t for tracker t).
inline std::uint32_t tick_trackers(TrackerLanes& l, double x, double coef) noexcept {
  const Vec input = splat(x);
  const Vec one = splat(1.0);
  const Vec zero = splat(0.0);
  std::uint32_t crossed = 0;
  for (std::size_t t = 0; t < TRACKER_COUNT; t += PRISMEL_LANES) {
    const Vec i1 = load(l.ic1 + t);
    const Vec i2 = load(l.ic2 + t);
    const Vec c2 = load(l.a2 + t);
    const Vec g = load(l.gain + t);
    const Vec v3 = input * g - i2;
    const Vec v1 = load(l.a1 + t) * i1 + c2 * v3;
    const Vec v2 = i2 + c2 * i1 + load(l.a3 + t) * v3;
    const Vec s1 = 2.0 * v1 - i1;
    const Vec s2 = 2.0 * v2 - i2;
    store(l.ic1 + t, s1);
    store(l.ic2 + t, s2);
    const Vec amplitude = square_root((s1 * s1 + s2 * s2) / load(l.g2_plus_1 + t));
    const Vec e0 = load(l.envelope + t);
    const Vec e = e0 + (amplitude - e0) * coef;
    store(l.envelope + t, e);
    const auto loud = amplitude > e / 2.0;
    // Inactive lanes keep their last verdict, as an idle tracker does.
    store(l.strong + t, g != 0.0 ? (loud ? one : zero) : load(l.strong + t));
    const Vec h1 = load(l.y1 + t);
    const Vec h2 = load(l.y2 + t);
    const auto upward = (amplitude > 1e-5) & (h2 < 0.0) & (h1 >= 0.0) & loud;
    crossed |= lane_bits(upward) << t;
    store(l.y4 + t, load(l.y3 + t));
    store(l.y3 + t, h2);
    store(l.y2 + t, h1);
    store(l.y1 + t, v1);
  }
  return crossed;
}
