// Prints a digest of everything the engine computes over fixed situations: every output
// sample, and each voice's state, tuning and level and each tracker's estimate at every block
// end. Optimisations of the engine must leave every line unchanged on a given build machine;
// the lines of one situation must also agree across the instruction sets of the lanes.
//   build/release/bench/prismel/engine_digest

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine_cases.hpp"

namespace {

using namespace prismel_bench;

class Digest {
 public:
  // Each byte is xored in before the multiplication, lowest byte first, so the digest depends on
  // the order of the values as well as on the values themselves.
  void add(std::uint64_t bits) {
    for (int i = 0; i < 8; ++i) {
      hash_ = (hash_ ^ ((bits >> (8 * i)) & 0xFF)) * 0x100000001b3ULL;
    }
  }
  // Hashes the bit pattern, not the numeric value: 0.0 and -0.0 compare equal but give different
  // digests.
  void add(double x) { add(std::bit_cast<std::uint64_t>(x)); }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

void add_state(Digest& d, const prismel::Bank& bank) {
  for (std::size_t v = 0; v < prismel::VOICE_COUNT; ++v) {
    const prismel::Voice& voice = bank.voices[v];
    d.add(static_cast<std::uint64_t>(voice.state));
    d.add(voice.current_frequency);
    d.add(voice.filters[0].damping());
    d.add(voice.filters[1].damping());
    d.add(bank.level(v));
  }
  for (std::size_t t = 0; t < prismel::TRACKER_COUNT; ++t) {
    d.add(bank.trackers.tracked(t));
    d.add(bank.trackers.jitter(t));
  }
  // Only the first candidate_count entries are read. The count itself is not hashed, but one more
  // or one fewer entry changes the number of bytes folded in.
  for (std::size_t i = 0; i < bank.candidate_count; ++i) {
    d.add(bank.ranked(i).frequency);
    d.add(static_cast<std::uint64_t>(bank.label(i)));
  }
}

struct Situation {
  const char* name;
  // Held by reference, here and again in the Runner, so the signal must outlive both.
  const Stereo& signal;
  std::initializer_list<std::pair<prismel::Param, float>> params;
  bool occupy;
  std::size_t blocks;
};

// Builds a fresh Runner for each call, so no filter or tracker state carries over from one
// instruction set to the next.
void run(const Situation& s, prismel::Isa isa) {
  Runner runner(s.signal, s.params, s.occupy);
  runner.use_isa(isa);
  // If the bank did not take the requested set, no line is printed, so the number of lines depends
  // on the processor.
  if (runner.engine().bank().isa() != isa) {
    return;
  }
  Digest d;
  for (std::size_t b = 0; b < s.blocks; ++b) {
    runner.next_block();
    // The output spans end at the Runner's current position, so they are valid only after a
    // next_block and must be read before the following one overwrites that position. Samples are
    // hashed as 32-bit patterns widened with zeros.
    for (float x : runner.left_out()) {
      d.add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(x)));
    }
    for (float x : runner.right_out()) {
      d.add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(x)));
    }
    add_state(d, runner.engine().bank());
  }
  std::printf("%-28s isa %d  %016llx\n", s.name, static_cast<int>(isa),
              static_cast<unsigned long long>(d.value()));
}

}  // namespace

int main() {
  static const Stereo TONE_SIGNAL = harmonic_tone();
  static const Stereo DENSE_SIGNAL = dense_spectrum();
  using namespace prismel;
  // The last number is the length in blocks: 300 blocks of 512 samples are 153600 samples, or 3.2
  // s at 48 kHz.
  const Situation situations[] = {
      {"worst case", DENSE_SIGNAL, {{MODE, 1.0f}, {FOCUS, 50.0f}, {RESONANCE, 100.0f}}, true, 300},
      {"tone, defaults", TONE_SIGNAL, {}, false, 200},
      {"tone, stereo, singing", TONE_SIGNAL, {{MODE, 1.0f}, {RESONANCE, 100.0f}, {FOCUS, 30.0f}}, false, 200},
      {"dense, mono, merged", DENSE_SIGNAL, {{FOCUS, 100.0f}, {RESONANCE, 60.0f}, {TONE, 3.0f}}, false, 200},
      {"dense, TET, narrow",
       DENSE_SIGNAL,
       {{GRID, GRID_TET}, {WIDTH, 12.0f}, {THRESHOLD, 0.0f}, {SPEED, 20.0f}, {MODE, 1.0f}},
       false,
       200},
      {"dense, LIN, wide, dry cut",
       DENSE_SIGNAL,
       {{GRID, GRID_LIN},
        {WIDTH, 190.0f},
        {FOCUS, 70.0f},
        {DRY_CUT, 1.0f},
        {A_MULTIPLIER, 4.0f},
        {B_DIVISOR, 3.0f},
        {MIX, 60.0f},
        {SPEED, 100.0f}},
       false,
       200},
  };
  for (const Situation& s : situations) {
    for (Isa isa : {Isa::Base, Isa::Avx2, Isa::Avx512}) {
      run(s, isa);
    }
  }
  return 0;
}
