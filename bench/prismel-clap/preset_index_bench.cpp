// Indexing a user preset folder of 5 000 presets the way a host's preset browser does: the
// provider from prismel.clap's preset-discovery factory declares the folder, the host crawls it
// and asks for every file's metadata.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ondrel/host/presets.hpp"
#include "ondrel/testing/temp_home.hpp"
#include "prismel/params.hpp"

namespace {

namespace fs = std::filesystem;

// A HOME holding `count` presets of the usual size: a tenth in the root, the rest spread over
// nine folders.
class PresetHome {
 public:
  explicit PresetHome(int count) {
    const fs::path root = home_.path() / "Library" / "Audio" / "Presets" / "Corvane Labs" / "Prismel";
    for (int i = 0; i < count; ++i) {
      const fs::path dir = i % 10 == 0 ? root : root / ("Folder " + std::to_string(i % 10));
      fs::create_directories(dir);
      std::ofstream out(dir / ("Preset " + std::to_string(i) + ".preset"));
      out << "# ondrel preset\nformat = 1\nproduct = Prismel\nversion = 0.3.0\n"
          << "name = Preset " << i << "\nauthor = Bench\ncomment = one of many\n";
      for (const auto& spec : prismel::PARAMS) {
        out << "p" << spec.id() << " = " << spec.default_value() << "  # " << spec.name() << "\n";
      }
    }
  }

 private:
  ondrel::testing::TempHome home_;
};

void BM_IndexUserPresets(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const PresetHome home(count);
  auto library = ondrel::host::Library::open(PRISMEL_CLAP_PATH);
  if (!library) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  for (auto _ : state) {
    ondrel::host::PresetIndexer indexer;
    auto provider = ondrel::host::PresetProvider::create(*library, indexer).value();
    provider.init();
    const ondrel::host::PresetIndex index = provider.index();
    if (index.presets.size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("not every preset was indexed");
      return;
    }
    benchmark::DoNotOptimize(index.presets.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_IndexUserPresets)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
