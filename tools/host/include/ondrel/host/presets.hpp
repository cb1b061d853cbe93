#pragma once
// The host side of preset discovery: an indexer that records what a provider declares, a
// metadata receiver that records what it reports about each file, and a provider handle that
// crawls the declared locations the way a host's preset browser does.
//
//   PresetIndexer indexer;
//   auto provider = PresetProvider::create(lib, indexer).value();   // the factory's first
//   provider.init();                                                  // declarations
//   PresetIndex index = provider.index();                             // every preset file
//
// A provider is used by one thread at a time; different providers may run on different threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ondrel/base/result.hpp"
#include "ondrel/clap/abi.h"
#include "ondrel/host/host.hpp"

namespace ondrel::host {

struct DeclaredFileType {
  std::string name;
  std::optional<std::string> description;
  std::string extension;
  bool operator==(const DeclaredFileType&) const = default;
};

struct DeclaredLocation {
  std::uint32_t flags = 0;
  std::string name;
  std::uint32_t kind = 0;
  std::optional<std::string> location;
  bool operator==(const DeclaredLocation&) const = default;
};

// Everything a provider reported about one preset, in the receiver's terms.
struct PresetMetadata {
  std::string file;  // the location get_metadata was called with
  std::optional<std::string> name;
  std::optional<std::string> load_key;
  std::vector<std::pair<std::string, std::string>> plugin_ids;  // (abi, id)
  std::optional<std::string> soundpack;
  std::optional<std::uint32_t> flags;
  std::vector<std::string> creators;
  std::optional<std::string> description;
  std::optional<std::pair<clap_timestamp, clap_timestamp>> timestamps;  // (creation, modified)
  std::vector<std::string> features;
  std::vector<std::pair<std::string, std::string>> extra;
  bool operator==(const PresetMetadata&) const = default;
};

struct MetadataError {
  std::string file;
  std::int32_t os_error = 0;
  std::string message;
  bool operator==(const MetadataError&) const = default;
};

// The receiver handed to one get_metadata call. Metadata sent before begin_preset, or after
// begin_preset was answered false, is a provider fault and lands in `faults`.
class MetadataReceiver {
 public:
  explicit MetadataReceiver(std::string file, bool accept_presets = true);
  MetadataReceiver(const MetadataReceiver&) = delete;
  MetadataReceiver& operator=(const MetadataReceiver&) = delete;

  const clap_preset_discovery_metadata_receiver* clap() const noexcept { return &receiver_; }

  std::vector<PresetMetadata> presets;
  std::vector<MetadataError> errors;
  std::vector<std::string> faults;

 private:
  static MetadataReceiver& of(const clap_preset_discovery_metadata_receiver* r);
  // The preset being described, or null (recording a fault named `call`).
  PresetMetadata* current(const char* call);

  std::string file_;
  bool accept_presets_;
  bool stopped_ = false;
  clap_preset_discovery_metadata_receiver receiver_{};
};

// The indexer a provider declares its file types, locations and sound packs to.
class PresetIndexer {
 public:
  PresetIndexer();
  PresetIndexer(const PresetIndexer&) = delete;
  PresetIndexer& operator=(const PresetIndexer&) = delete;

  const clap_preset_discovery_indexer* clap() const noexcept { return &indexer_; }
  const std::vector<DeclaredFileType>& file_types() const noexcept { return file_types_; }
  const std::vector<DeclaredLocation>& locations() const noexcept { return locations_; }
  std::size_t soundpacks() const noexcept { return soundpacks_; }

 private:
  static PresetIndexer& of(const clap_preset_discovery_indexer* i);

  std::vector<DeclaredFileType> file_types_;
  std::vector<DeclaredLocation> locations_;
  std::size_t soundpacks_ = 0;
  clap_preset_discovery_indexer indexer_{};
};

// What crawling the declared locations gave, every file in path order.
struct PresetIndex {
  std::vector<PresetMetadata> presets;
  std::vector<MetadataError> errors;
  std::vector<std::string> faults;  // provider faults (see MetadataReceiver)
  std::size_t files = 0;            // files offered to the provider
  std::size_t refused = 0;          // get_metadata calls answered false
};

class PresetProvider {
 public:
  // The provider `id` (the factory's first when empty) over `indexer`, from the factory under
  // its current id or, with `compat_id`, under the draft id. init is not called yet.
  static Result<PresetProvider> create(const Library& library, PresetIndexer& indexer, std::string_view id = {},
                                       bool compat_id = false);
  PresetProvider(PresetProvider&& other) noexcept;
  PresetProvider& operator=(PresetProvider&&) = delete;
  PresetProvider(const PresetProvider&) = delete;
  ~PresetProvider();

  const clap_preset_discovery_provider* clap() const noexcept { return provider_; }
  const clap_preset_discovery_provider_descriptor& descriptor() const { return *provider_->desc; }
  bool init();
  bool get_metadata(std::uint32_t kind, const char* location, MetadataReceiver& receiver);

  // Crawls every declared file location as a host does: a directory with everything below it
  // (linked directories are not followed), offering every entry that is not a directory and
  // whose name ends in a declared extension; a file location is offered itself.
  PresetIndex index();

 private:
  PresetProvider(const clap_preset_discovery_provider* provider, const PresetIndexer& indexer)
      : provider_(provider), indexer_(&indexer) {}

  const clap_preset_discovery_provider* provider_ = nullptr;
  const PresetIndexer* indexer_ = nullptr;
};

}  // namespace ondrel::host
