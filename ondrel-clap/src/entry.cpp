/*
 * Offers one product to the host as a CLAP plug-in factory with a single descriptor. Built holds
 * the strings, the descriptor and the factory tables; init, or a get_factory call that comes
 * first, creates it, and the deinit that drops the last reference frees it. Pointers from
 * get_factory therefore die with that deinit. One mutex guards both Built and the reference count.
 * create_plugin checks the id and the host's version, then hands out an Instance that lives until
 * its own destroy.
 */
#include "ondrel/clap/entry.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ondrel/clap/instance.hpp"
#include "ondrel/clap/preset_discovery.hpp"

namespace ondrel::clap {

namespace {

struct FactoryRecord {
  clap_plugin_factory table;  // first member: the host's pointer is the record's address
  const OndrelPlugin* product;
  const clap_plugin_descriptor* descriptor;
};
// The casts in get_plugin_descriptor and create_plugin need this: only in a standard-layout struct
// is the address of the first member sure to be the address of the record.
static_assert(std::is_standard_layout_v<FactoryRecord>);

uint32_t get_plugin_count(const clap_plugin_factory*) noexcept { return 1; }

const clap_plugin_descriptor* get_plugin_descriptor(const clap_plugin_factory* factory, uint32_t index) noexcept {
  if (factory == nullptr || index != 0) {
    return nullptr;
  }
  return reinterpret_cast<const FactoryRecord*>(factory)->descriptor;
}

const clap_plugin* create_plugin(const clap_plugin_factory* factory, const clap_host* host,
                                 const char* plugin_id) noexcept {
  if (factory == nullptr) {
    std::fputs("clap_plugin_factory.create_plugin called with a null factory\n", stderr);
    return nullptr;
  }
  const auto& record = *reinterpret_cast<const FactoryRecord*>(factory);
  if (plugin_id == nullptr || std::strcmp(plugin_id, record.descriptor->id) != 0) {
    return nullptr;
  }
  // A host that fails this test is not used for logging either, hence the null host given to
  // HostLog.
  if (host == nullptr || !clap_version_is_compatible(host->clap_version)) {
    HostLog(nullptr, record.product->identifier()).detail("create_plugin called without a compatible host");
    return nullptr;
  }
  // Ownership passes to the host with the returned pointer; Instance::destroy deletes the object.
  auto* instance = new Instance(*record.product, *record.descriptor, host);
  return instance->clap();
}

}  // namespace

// Strings copied out of the product so the descriptor's C strings are terminated and stable.
struct Entry::Built {
  explicit Built(const OndrelPlugin& product)
      : id(product.identifier()), name(product.name()), vendor(product.vendor()), version(product.version()) {
    for (std::string_view f : product.features()) {
      features.emplace_back(f);
    }
    // A second loop, because growing `features` moves its strings and could leave earlier c_str()
    // pointers dangling.
    for (const std::string& f : features) {
      feature_ptrs.push_back(f.c_str());
    }
    // CLAP reads the feature list up to a null pointer.
    feature_ptrs.push_back(nullptr);
    descriptor.clap_version = CLAP_VERSION_INIT;
    descriptor.id = id.c_str();
    descriptor.name = name.c_str();
    descriptor.vendor = vendor.c_str();
    descriptor.url = "";
    descriptor.manual_url = "";
    descriptor.support_url = "";
    descriptor.version = version.c_str();
    descriptor.description = "";
    descriptor.features = feature_ptrs.data();
    factory.table = {&get_plugin_count, &get_plugin_descriptor, &create_plugin};
    factory.product = &product;
    factory.descriptor = &descriptor;
    if (const auto discovery = product.preset_discovery()) {
      presets = std::make_unique<PresetDiscoveryFactory>(product, *discovery);
    }
  }

  // The descriptor points into these strings and vectors, so they must not change once the
  // constructor has run.
  std::string id, name, vendor, version;
  std::vector<std::string> features;
  std::vector<const char*> feature_ptrs;
  clap_plugin_descriptor descriptor{};
  FactoryRecord factory{};
  std::unique_ptr<PresetDiscoveryFactory> presets;  // when the product offers its presets
};

Entry::Entry(const OndrelPlugin& product) noexcept : product_(product) {}
Entry::~Entry() = default;

// The caller holds mutex_.
void Entry::build_locked() {
  if (!built_) {
    built_ = std::make_unique<Built>(product_);
    count_ = 1;
  } else {
    ++count_;
  }
}

bool Entry::init(const char*) noexcept {
  const std::lock_guard lock(mutex_);
  build_locked();
  return true;
}

void Entry::deinit() noexcept {
  const std::lock_guard lock(mutex_);
  // A count of 2 drops to 1 and keeps Built; 1 frees it; an extra deinit at 0 leaves the count at
  // 0 instead of going negative.
  if (count_ < 2) {
    built_.reset();
    count_ = 0;
  } else {
    --count_;
  }
}

const void* Entry::get_factory(const char* factory_id) noexcept {
  if (factory_id == nullptr) {
    return nullptr;
  }
  const std::lock_guard lock(mutex_);
  // A host that asks before init still gets a factory, and this build counts as one reference.
  if (!built_) {
    build_locked();
  }
  if (std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) == 0) {
    return &built_->factory.table;
  }
  if (built_->presets != nullptr && (std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
                                     std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)) {
    return built_->presets->clap();
  }
  return nullptr;
}

int Entry::references() noexcept {
  const std::lock_guard lock(mutex_);
  return count_;
}

bool Entry::is_built() noexcept {
  const std::lock_guard lock(mutex_);
  return built_ != nullptr;
}

}  // namespace ondrel::clap
