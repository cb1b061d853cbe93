// Runs the engine's worst case (see engine_cases.hpp) for a given number of 512-sample stereo
// blocks and nothing else, for instruction counting, on the widest instruction set the
// processor has or on the one named (base, avx2, avx512):
//   valgrind --tool=callgrind build/release/bench/prismel/engine_cost_driver 200 [avx2]
// The cost per sample is the difference between two block counts divided by the samples
// between them, which cancels the set-up.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_cases.hpp"

int main(int argc, char** argv) {
  const long blocks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
  prismel_bench::Runner runner = prismel_bench::worst_case();
  if (argc > 2) {
    bool known = false;
    for (prismel::Isa isa : qel::ALL_ISAS) {
      if (std::strcmp(argv[2], qel::name(isa)) == 0) {
        runner.use_isa(isa);
        known = isa == runner.engine().bank().isa();
      }
    }
    if (!known) {
      std::fprintf(stderr, "instruction set %s unknown or not usable here\n", argv[2]);
      return 1;
    }
  }
  for (long i = 0; i < blocks; ++i) {
    runner.next_block();
  }
  std::printf("%ld blocks of %zu samples on %s\n", blocks, prismel_bench::BLOCK,
              qel::name(runner.engine().bank().isa()));
  return 0;
}
