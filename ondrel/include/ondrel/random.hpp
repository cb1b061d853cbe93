#pragma once
// Reproducible random presets: a 25-bit seed, written as five Crockford base-32 characters,
// always makes the same values. The editor's 64-bit random state hands out seeds; each seed
// drives its own xorshift64* generator.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

class ParamSpec;

inline constexpr std::uint64_t SPLITMIX_INCREMENT = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t XORSHIFT_STAR_MULTIPLIER = 0x2545F4914F6CDD1Dull;

// The SplitMix64 output function.
constexpr std::uint64_t splitmix64_finalise(std::uint64_t z) {
  z ^= z >> 30;
  z *= 0xBF58476D1CE4E5B9ull;
  z ^= z >> 27;
  z *= 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z;
}

// One xorshift step (12, 25, 27) of the xorshift64* generator, before its multiplier.
constexpr std::uint64_t xorshift64(std::uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}

// A preset seed: 0 to 33554431 (25 bits).
struct Seed {
  static constexpr std::uint32_t MAX = (1u << 25) - 1;
  std::uint32_t value = 0;

  // Five characters of "0123456789ABCDEFGHJKMNPQRSTVWXYZ", most significant first.
  std::string text() const;
  // One to five Crockford characters in any case (I and L read as 1, O as 0); none otherwise.
  static std::optional<Seed> parse(std::string_view text);

  bool operator==(const Seed&) const = default;
};

// The generator that turns one seed into values: xorshift64* started from SplitMix64 of the seed.
class SeededGenerator {
 public:
  explicit SeededGenerator(Seed seed);
  std::uint64_t next();

 private:
  std::uint64_t state_;
};

// The next seed from the editor's random state, which it advances. `y` is the generator word the
// seed came from; a product that classifies seeds draws a second chance from it.
struct SeedDraw {
  Seed seed;
  std::uint64_t y = 0;
};
SeedDraw next_seed(std::uint64_t& state);

// For a seed of the same kind as the last random preset: with a chance of one half, a different
// seed drawn from `y` (the random state does not move). Halves repeats of a kind.
Seed second_chance(const SeedDraw& draw);

// One value per parameter, in table order: one draw each; a labelled stepped parameter or a
// toggle takes an even choice of its steps, every other parameter a uniform control position
// (so its taper shapes the distribution).
std::vector<float> random_values(Seed seed, std::span<const ParamSpec> params);

// What a product randomiser makes from a seed's generator: the values in table order, and
// optionally a name for the kind of preset (it becomes the comment's first word and the
// session's variant).
struct RandomPreset {
  std::optional<std::string> name;
  std::vector<float> values;
};
// A product's own randomiser, given the seed's generator, the current values and the defaults.
using Randomiser = std::function<RandomPreset(SeededGenerator& generator, std::span<const float> current,
                                              std::span<const float> defaults)>;
// A product's classification of seeds by the kind of preset they make, so that a random preset
// of the same kind twice in a row becomes less likely.
using SeedClassifier = std::function<std::int64_t(Seed seed)>;

}  // namespace ondrel
