// The index searches of scans.hpp, written once over GCC vector extensions of
// PRISMEL_LANES doubles; part of each instruction set's kernels (kernels.inl). The plain loops
// they must equal are reference::nearest and reference::first_largest (tests/reference.hpp).
//
// Both searches first find the extreme value, then the first index holding it: exactly the
// element a strict first-wins scan settles on, because every element before that index is
// farther from the extreme and every later one at best equal. A minimum or maximum is the same
// value in whatever order and however often the elements are met, as long as NaN is kept out
// of it; so the lanes may meet the elements in any order, and the last vector may overlap the
// one before it instead of ending in a scalar tail.
//
// Deliberately without an include guard (see kernels.inl).

using Bits = std::int64_t __attribute__((vector_size(LANES * sizeof(double))));

// |x| lane by lane: the sign bit cleared, the bits std::abs gives.
[[gnu::always_inline]] inline Vec magnitude(Vec x) noexcept {
  Bits mask;
  for (std::size_t i = 0; i < LANES; ++i) {
    mask[i] = 0x7FFF'FFFF'FFFF'FFFF;
  }
  return reinterpret_cast<Vec>(reinterpret_cast<Bits>(x) & mask);
}

// `x < best ? x : best` and `x > best ? x : best`: best stays where x is NaN.
struct Smaller {
  template <typename V>
  [[gnu::always_inline]] V operator()(V x, V best) const noexcept {
    return x < best ? x : best;
  }
};
struct Larger {
  template <typename V>
  [[gnu::always_inline]] V operator()(V x, V best) const noexcept {
    return x > best ? x : best;
  }
};

// What the searches compare: each value's distance from a target, or the value itself.
struct Distance {
  Vec target;
  [[gnu::always_inline]] Vec operator()(Vec v) const noexcept { return magnitude(v - target); }
};
struct Same {
  [[gnu::always_inline]] Vec operator()(Vec v) const noexcept { return v; }
};

// The extreme of the lanes of v, halving the lanes each step so that the steps overlap.
template <typename Keep>
[[gnu::always_inline]] inline double across(Vec v) noexcept {
  const Keep keep;
  double lanes[LANES];
  std::memcpy(lanes, &v, sizeof v);
  for (std::size_t width = LANES / 2; width > 0; width /= 2) {
    for (std::size_t k = 0; k < width; ++k) {
      lanes[k] = keep(lanes[k + width], lanes[k]);
    }
  }
  return lanes[0];
}

// The extreme under `keep` of start and of map(load(values + i)) over every vector of
// values[0, count), count ≥ LANES; the last vector ends at count.
template <typename Keep, typename Map>
[[gnu::always_inline]] inline double extreme(const double* values, std::size_t count, double start,
                                             Map map) noexcept {
  const Keep keep;
  Vec best0 = splat(start);
  Vec best1 = best0;
  std::size_t i = 0;
  for (; i + 2 * LANES <= count; i += 2 * LANES) {
    best0 = keep(map(load(values + i)), best0);
    best1 = keep(map(load(values + i + LANES)), best1);
  }
  if (i < count) {
    best0 = keep(map(load(values + std::min(i, count - LANES))), best0);
  }
  if (i + LANES < count) {
    best1 = keep(map(load(values + count - LANES)), best1);
  }
  return across<Keep>(keep(best1, best0));
}

// The first index i < count, count ≥ LANES, with map(values[i]) == wanted lane by lane, or
// count if there is none.
template <typename Map>
[[gnu::always_inline]] inline std::size_t first_equal(const double* values, std::size_t count, double wanted,
                                                      Map map) noexcept {
  const Vec w = splat(wanted);
  for (std::size_t j = 0;; j += LANES) {
    // The last vector ends at count; lanes it shares with the one before held no match.
    const std::size_t at = std::min(j, count - LANES);
    const std::uint32_t hits = lane_bits(map(load(values + at)) == w);
    if (hits != 0) {
      return at + static_cast<std::size_t>(std::countr_zero(hits));
    }
    if (at + LANES == count) {
      return count;
    }
  }
}

inline std::size_t nearest(const double* values, std::size_t count, double target, double limit) noexcept {
  if (count < LANES) {
    std::size_t found = count;
    double best = limit;
    for (std::size_t i = 0; i < count; ++i) {
      const double distance = std::abs(values[i] - target);
      if (distance < best) {
        found = i;
        best = distance;
      }
    }
    return found;
  }
  const Distance distance{splat(target)};
  // Starting from the limit, the minimum is below it only if some distance is.
  const double best = extreme<Smaller>(values, count, limit, distance);
  if (!(best < limit)) {
    return count;
  }
  return first_equal(values, count, best, distance);
}

inline std::size_t first_largest(const double* values, std::size_t count) noexcept {
  const double first = values[0];
  if (count < LANES || std::isnan(first)) {
    std::size_t found = 0;
    for (std::size_t i = 1; i < count; ++i) {
      if (values[i] > values[found]) {
        found = i;
      }
    }
    return found;
  }
  const Same same;
  return first_equal(values, count, extreme<Larger>(values, count, first, same), same);
}

// The plain loop for each of VOICE_COUNT targets, interleaved: each pass over the values serves
// three vectors of targets (what the registers hold). A NaN limit finds nothing.
inline void nearest_each(const double* values, std::size_t count, const double* targets, const double* limits,
                         std::size_t* found) noexcept {
  constexpr std::size_t GROUP = 3;
  static_assert(VOICE_COUNT % (GROUP * LANES) == 0);
  const Bits none = Bits{} + static_cast<std::int64_t>(count);
  for (std::size_t first = 0; first < VOICE_COUNT; first += GROUP * LANES) {
    Vec target[GROUP];
    Vec best[GROUP];
    Bits index[GROUP];
    for (std::size_t g = 0; g < GROUP; ++g) {
      target[g] = load(targets + first + g * LANES);
      best[g] = load(limits + first + g * LANES);
      index[g] = none;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const Vec value = splat(values[i]);
      const Bits at = Bits{} + static_cast<std::int64_t>(i);
      for (std::size_t g = 0; g < GROUP; ++g) {
        const Vec distance = magnitude(value - target[g]);
        const Bits closer = distance < best[g];
        best[g] = closer ? distance : best[g];
        index[g] = closer ? at : index[g];
      }
    }
    for (std::size_t g = 0; g < GROUP; ++g) {
      for (std::size_t k = 0; k < LANES; ++k) {
        found[first + g * LANES + k] = static_cast<std::size_t>(index[g][k]);
      }
    }
  }
}
