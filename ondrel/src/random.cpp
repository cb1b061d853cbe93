/*
 * Turns short seeds into repeatable random values. A seed holds 25 bits and is written as five
 * base-32 digits; the generator mixes it into a nonzero state and advances that state for each
 * draw. New seeds come from a running state owned by the caller. Values take one draw per
 * parameter in list order, so the same seed and parameter list give the same result, while
 * reordering the parameters changes it.
 */
#include "ondrel/random.hpp"

#include <variant>

#include "ondrel/model/param.hpp"

namespace ondrel {
namespace {

constexpr std::string_view CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::optional<std::uint32_t> crockford_digit(char c) {
  if (c >= 'a' && c <= 'z') {
    c = static_cast<char>(c - 'a' + 'A');
  }
  // Look-alike letters are read as digits. U is not in the alphabet and is refused.
  if (c == 'I' || c == 'L') {
    return 1;
  }
  if (c == 'O') {
    return 0;
  }
  const std::size_t at = CROCKFORD.find(c);
  return at == std::string_view::npos ? std::nullopt
                                      : std::optional<std::uint32_t>(static_cast<std::uint32_t>(at));
}

// Xorshift maps zero to zero, so a zero state would be stuck.
std::uint64_t nonzero(std::uint64_t x) { return x == 0 ? 1 : x; }

std::uint32_t low_25_bits(std::uint64_t x) { return static_cast<std::uint32_t>(x & Seed::MAX); }

}  // namespace

// Fills from the right with five bits a digit: 33 is 1 * 32 + 1 and gives "00011".
std::string Seed::text() const {
  std::string out(5, '0');
  for (int i = 4, shift = 0; i >= 0; --i, shift += 5) {
    out[static_cast<std::size_t>(i)] = CROCKFORD[(value >> shift) & 31];
  }
  return out;
}

// Leading zeros may be left out, so "11" parses to 33. Five digits make 25 bits at most, which
// fits the 32-bit value.
std::optional<Seed> Seed::parse(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    const auto digit = crockford_digit(c);
    if (!digit) {
      return std::nullopt;
    }
    value = value << 5 | *digit;
  }
  return Seed{value};
}

SeededGenerator::SeededGenerator(Seed seed)
    : state_(nonzero(splitmix64_finalise(seed.value + SPLITMIX_INCREMENT))) {}

std::uint64_t SeededGenerator::next() {
  state_ = xorshift64(state_);
  return state_ * XORSHIFT_STAR_MULTIPLIER;
}

SeedDraw next_seed(std::uint64_t& state) {
  const std::uint64_t z = nonzero(splitmix64_finalise(state + SPLITMIX_INCREMENT));
  const std::uint64_t x = xorshift64(z);
  // The first output becomes the new state and the second gives the seed. The raw y is returned
  // too, so that second_chance can continue the sequence from it.
  state = x * XORSHIFT_STAR_MULTIPLIER;
  const std::uint64_t y = xorshift64(x);
  return {Seed{low_25_bits(y * XORSHIFT_STAR_MULTIPLIER)}, y};
}

Seed second_chance(const SeedDraw& draw) {
  const std::uint64_t w = xorshift64(draw.y);
  // The top 24 bits divided by 2^24 lie in [0, 1), so about half the calls keep the seed.
  const double coin = static_cast<double>((w * XORSHIFT_STAR_MULTIPLIER) >> 40) / 16777216.0;
  if (coin < 0.5) {
    return Seed{low_25_bits(xorshift64(w) * XORSHIFT_STAR_MULTIPLIER)};
  }
  return draw.seed;
}

std::vector<float> random_values(Seed seed, std::span<const ParamSpec> params) {
  SeededGenerator generator(seed);
  std::vector<float> values;
  values.reserve(params.size());
  for (const ParamSpec& spec : params) {
    const std::uint64_t draw = generator.next();
    const auto* stepped = std::get_if<Stepped>(&spec.steps());
    const bool toggle = std::holds_alternative<Toggle>(spec.steps());
    // With 3 labels and a minimum of 0, a draw of 7 gives 7 % 3 = 1. A stepped parameter without
    // labels takes the continuous branch, where 24 bits fit a float exactly and the fraction stays
    // below 1.
    if ((stepped && !stepped->labels.empty()) || toggle) {
      const std::uint64_t n = toggle ? 2 : stepped->labels.size();
      values.push_back(spec.clamp(spec.min() + static_cast<float>(draw % n)));
    } else {
      values.push_back(spec.denormalize(static_cast<float>(draw >> 40) / 16777216.0f));
    }
  }
  return values;
}

}  // namespace ondrel
