// Indexing a user preset folder of 5 000 presets the way a host's preset browser does: the
// provider from prismel.clap's preset-discovery factory declares the folder, the host crawls it
// and asks for every file's metadata.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ondrel/host/presets.hpp"
#include "prismel/params.hpp"

namespace {

namespace fs = std::filesystem;

// A HOME holding `count` presets of the usual size: a tenth in the root, the rest spread over
// nine folders.
class PresetHome {
 public:
  explicit PresetHome(int count) {
    if (const char* home = std::getenv("HOME")) {
      previous_ = home;
    }
    std::string pattern = (fs::temp_directory_path() / "prismel-bench-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    ::setenv("HOME", home_.c_str(), 1);
    const fs::path root = home_ / "Library" / "Audio" / "Presets" / "Corvane Labs" / "Prismel";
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
  ~PresetHome() {
    if (previous_) {
      ::setenv("HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  PresetHome(const PresetHome&) = delete;
  PresetHome& operator=(const PresetHome&) = delete;

 private:
  fs::path home_;
  std::optional<std::string> previous_;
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
