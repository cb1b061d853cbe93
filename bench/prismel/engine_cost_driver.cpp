// Runs the engine's worst case (see engine_cases.hpp) for a given number of 512-sample stereo
// blocks and nothing else, for instruction counting:
//   valgrind --tool=callgrind build/release/bench/prismel/engine_cost_driver 200
// The cost per sample is the difference between two block counts divided by the samples
// between them, which cancels the set-up.

#include <cstdio>
#include <cstdlib>

#include "engine_cases.hpp"

int main(int argc, char** argv) {
  const long blocks = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100;
  prismel_bench::Runner runner = prismel_bench::worst_case();
  for (long i = 0; i < blocks; ++i) {
    runner.next_block();
  }
  std::printf("%ld blocks of %zu samples\n", blocks, prismel_bench::BLOCK);
  return 0;
}
