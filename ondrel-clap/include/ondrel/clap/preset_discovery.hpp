#pragma once
// The preset-discovery factory: hosts that browse presets themselves find the product's user
// presets through one provider. Its init declares the preset file type and the user preset
// folder (user content); get_metadata reads one preset file and reports its name, the plug-in
// it belongs to, author, comment, folder and modification time, or why it cannot be offered.
//
// The factory may be called from any thread; each provider is used by one thread at a time
// (hosts index in the background). Nothing here touches an instance or its editor state.

#include <string>

#include "ondrel/clap/abi.h"
#include "ondrel/clap/plugin.hpp"

namespace ondrel::clap {

class PresetDiscoveryFactory {
 public:
  PresetDiscoveryFactory(const OndrelPlugin& product, const PresetDiscovery& discovery);
  PresetDiscoveryFactory(const PresetDiscoveryFactory&) = delete;
  PresetDiscoveryFactory& operator=(const PresetDiscoveryFactory&) = delete;

  // Valid while this object lives (the entry keeps it until the last deinit).
  const clap_preset_discovery_factory* clap() const noexcept { return &record_.table; }

 private:
  struct Record {
    clap_preset_discovery_factory table;  // first member: the host's pointer is the record's
    const PresetDiscoveryFactory* self;
  };

  static uint32_t count(const clap_preset_discovery_factory* factory) noexcept;
  static const clap_preset_discovery_provider_descriptor* get_descriptor(
      const clap_preset_discovery_factory* factory, uint32_t index) noexcept;
  static const clap_preset_discovery_provider* create(const clap_preset_discovery_factory* factory,
                                                      const clap_preset_discovery_indexer* indexer,
                                                      const char* provider_id) noexcept;

  const OndrelPlugin& product_;
  std::string id_, name_, vendor_, file_type_, location_name_;
  clap_preset_discovery_provider_descriptor descriptor_{};
  Record record_{};
};

}  // namespace ondrel::clap
