// The preset-discovery factory is used from any thread: hosts index in the background, often
// with several providers at once, while the main thread goes on loading presets into an
// instance. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "checked_host.hpp"
#include "ondrel/host/host.hpp"
#include "ondrel/host/presets.hpp"
#include "user_folder.hpp"

namespace {

using ondrel::host::Library;
using ondrel::host::Plugin;
using ondrel::host::PresetIndex;
using ondrel::host::PresetIndexer;
using ondrel::host::PresetProvider;

// Sixty presets carry their own number as p10, so a value read back after a load proves which file
// was applied. Three threads share one library, but each round builds its own indexer and
// provider, and each thread writes just its own element of the result vector.
TEST(PrismelPresetDiscovery, ProvidersIndexOnSeveralThreadsWhileTheMainThreadLoads) {
  prismel::testing::UserFolder folder;
  std::vector<std::string> files;
  for (int i = 0; i < 60; ++i) {
    // The files spread evenly: i = 3 goes to the root, 4 to "Folder 1/", 5 to "Folder 2/".
    const std::string dir = i % 3 == 0 ? "" : "Folder " + std::to_string(i % 3) + "/";
    files.push_back(folder.write(dir + "P" + std::to_string(i) + ".preset",
                                 "format = 1\nproduct = Prismel\nversion = 0.3.0\nname = P" + std::to_string(i) +
                                     "\np10 = " + std::to_string(i) + "\n"));
  }
  Library lib = Library::open(PRISMEL_CLAP_PATH).value();
  prismel::testing::CheckedHost host;
  Plugin plugin = Plugin::create(lib, host).value();
  ASSERT_TRUE(plugin.init());
  ASSERT_TRUE(plugin.activate(48000));

  // Sized before the threads start, because they hold references to the elements and growth would
  // move them.
  std::vector<PresetIndex> indexes(3);
  std::vector<std::thread> threads;
  for (PresetIndex& index : indexes) {
    threads.emplace_back([&lib, &index] {
      for (int round = 0; round < 3; ++round) {
        PresetIndexer indexer;
        PresetProvider provider = PresetProvider::create(lib, indexer).value();
        if (provider.init()) {
          // A later round replaces the earlier result, so the checks see the last one stored.
          index = provider.index();
        }
      }
    });
  }
  // Steps of 7 load files 0, 7, 14 and so on up to 56.
  for (int i = 0; i < 60; i += 7) {
    ASSERT_TRUE(plugin.load_preset(CLAP_PRESET_DISCOVERY_LOCATION_FILE, files[i].c_str()));
    EXPECT_EQ(plugin.param_value(10), static_cast<double>(i));
  }
  for (std::thread& t : threads) {
    // The joins must come before the indexes are read; until then a thread may still be writing
    // its element.
    t.join();
  }
  for (const PresetIndex& index : indexes) {
    EXPECT_EQ(index.presets.size(), 60u);
    EXPECT_TRUE(index.errors.empty());
  }
}

}  // namespace
