// The preset browser over a store of 2 000 presets in 40 folders (on disk, in a scratch home):
// opening it from the preset field, and one search keystroke, each handled through the editor
// view with raw events and followed by the frame's render at zoom 1 -- what a user waits for.
// The search types "warm pad 17" letter by letter and starts again, so every keystroke lists
// the whole store afresh and filters it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "ondrel/gallery/driver.hpp"
#include "ondrel/native/dir_store.hpp"

namespace {

using namespace ondrel;
using namespace ondrel::gallery;

constexpr int FOLDERS = 40;
constexpr int PRESETS_PER_FOLDER = 50;
constexpr std::string_view QUERY = "warm pad 17";

// The store, written once for all benchmarks and removed at exit.
struct LargeStore {
  LargeStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ondrel-browser-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    home = pattern;
    native::DirStore store(store_root(home));
    const std::string text = "name = x\np10 = 440\n";
    const char* words[] = {"Warm Pad", "Bright Lead", "Deep Bass", "Soft Keys", "Glass Bell"};
    for (int f = 0; f < FOLDERS; ++f) {
      const std::string folder = "Folder " + std::to_string(f);
      for (int p = 0; p < PRESETS_PER_FOLDER; ++p) {
        const std::string name = std::string(words[p % 5]) + " " + std::to_string(f * PRESETS_PER_FOLDER + p);
        (void)store.write(PresetPath(folder, name), text);
      }
    }
  }
  ~LargeStore() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  std::filesystem::path home;
};

const LargeStore& large_store() {
  static const LargeStore store;
  return store;
}

void BM_OpenBrowser(benchmark::State& state) {
  Driver driver(large_store().home, 1.0f);
  driver.render();
  const Point field = centre(PRESET);
  for (auto _ : state) {
    driver.move(field);
    driver.press(field);
    driver.release(field);
    driver.render();
    state.PauseTiming();
    driver.key(Key::Code::Escape);
    driver.render();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenBrowser)->Unit(benchmark::kMillisecond);

void BM_SearchKeystroke(benchmark::State& state) {
  Driver driver(large_store().home, 1.0f);
  driver.click(centre(PRESET));
  driver.render();
  std::size_t at = 0;
  for (auto _ : state) {
    if (at == QUERY.size()) {
      state.PauseTiming();
      for (std::size_t i = 0; i < QUERY.size(); ++i) {
        driver.key(Key::Code::Backspace);
      }
      driver.render();
      at = 0;
      state.ResumeTiming();
    }
    driver.type(QUERY.substr(at++, 1));
    driver.render();
  }
}
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
