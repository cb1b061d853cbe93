// Per-call cost of the engine side of the bridge, as the audio thread pays it.

#include <benchmark/benchmark.h>

#include <vector>

#include "fake_engine.hpp"
#include "ondrel/bridge/link.hpp"

namespace {

constexpr std::size_t PARAMS = 16;

// One drain with `messages` queued value messages (0: the idle case of most process calls).
void BM_Drain(benchmark::State& state) {
  const std::vector<float> defaults(PARAMS, 0.0f);
  auto ends = ondrel::bridge_with_frame(defaults, PARAMS, 1024, 326);
  const auto messages = static_cast<std::uint32_t>(state.range(0));
  float sink = 0.0f;
  for (auto _ : state) {
    if (messages > 0) {
      // Pausing costs more than an idle drain, so the idle case runs unpaused.
      state.PauseTiming();
      for (std::uint32_t i = 0; i < messages; ++i) {
        ends.ui->send(ondrel::Message::param_value(i % PARAMS, static_cast<float>(i)));
      }
      state.ResumeTiming();
    }
    ends.engine.drain([&](const ondrel::Message& m) { sink += m.value; });
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_Drain)->Arg(0)->Arg(1)->Arg(16)->Arg(256);

// One telemetry write: scope and peaks of a stereo block plus a 326-word frame.
void BM_WriteBlock(benchmark::State& state) {
  const std::vector<float> defaults(PARAMS, 0.0f);
  auto ends = ondrel::bridge_with_frame(defaults, PARAMS, 1024, 326);
  ondrel::test::StampEngine engine(326);
  const auto frames = static_cast<std::size_t>(state.range(0));
  std::vector<float> left(frames, 0.25f), right(frames, -0.5f);
  const std::span<float> channels[] = {left, right};
  for (auto _ : state) {
    ends.engine.telemetry().write_block(engine, channels, 2);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_WriteBlock)->Arg(64)->Arg(512);

}  // namespace
