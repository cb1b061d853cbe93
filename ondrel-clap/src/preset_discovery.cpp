/*
 * Lets a host find and index the user's preset files through CLAP preset discovery. The factory
 * offers one provider descriptor and creates a Provider for a matching id. The host then calls
 * init(), which declares the file type and the preset folder, and metadata() for each file, which
 * checks the location, reads and parses the file, and reports the result to the receiver. A
 * Provider borrows strings and the descriptor from its factory, so the factory must outlive it.
 */
#include "ondrel/clap/preset_discovery.hpp"

#include <cstring>
#include <optional>
#include <string_view>

#include "ondrel/clap/preset_files.hpp"

namespace ondrel::clap {
namespace {

// One provider: created by the factory, destroyed by the host. Used by one thread at a time.
class Provider {
 public:
  Provider(const OndrelPlugin& product, const clap_preset_discovery_provider_descriptor& descriptor,
           const std::string& file_type, const std::string& location_name,
           const clap_preset_discovery_indexer& indexer)
      : indexer_(indexer),
        file_type_(file_type),
        location_name_(location_name),
        plugin_id_(product.identifier()),
        app_{std::string(product.name()), std::string(product.version())} {
    clap_.desc = &descriptor;
    // The C callbacks get nothing but the clap_ pointer; of() finds the object again through this
    // field, so the Provider must stay at one address.
    clap_.provider_data = this;
    clap_.init = [](const clap_preset_discovery_provider* p) noexcept { return of(p).init(); };
    // The host ends the provider's life here; the object must have come from new, as it does in
    // create().
    clap_.destroy = [](const clap_preset_discovery_provider* p) noexcept { delete &of(p); };
    clap_.get_metadata = [](const clap_preset_discovery_provider* p, uint32_t kind, const char* location,
                            const clap_preset_discovery_metadata_receiver* receiver) noexcept {
      return receiver != nullptr && of(p).metadata(kind, location, *receiver);
    };
    clap_.get_extension = [](const clap_preset_discovery_provider*, const char*) noexcept -> const void* {
      return nullptr;
    };
    // HOME is read once, when the host creates the provider.
    if (auto path = product.user_preset_folder()) {
      // The string is copied out before the path is moved into folder_ on the next line.
      location_ = path->string();
      folder_.emplace(std::move(*path));
    }
  }

  const clap_preset_discovery_provider* clap() const noexcept { return &clap_; }

 private:
  static Provider& of(const clap_preset_discovery_provider* p) noexcept {
    return *static_cast<Provider*>(p->provider_data);
  }

  bool init() noexcept {
    clap_preset_discovery_filetype type{};
    type.name = file_type_.c_str();
    type.description = "";
    type.file_extension = "preset";
    // A host that leaves the callback null is not an error; a callback that returns false makes
    // init() fail.
    if (indexer_.declare_filetype != nullptr && !indexer_.declare_filetype(&indexer_, &type)) {
      return false;
    }
    // Without a home folder there are no user presets: nothing to declare, nothing failed.
    if (!folder_) {
      return true;
    }
    clap_preset_discovery_location location{};
    location.flags = CLAP_PRESET_DISCOVERY_IS_USER_CONTENT;
    location.name = location_name_.c_str();
    location.kind = CLAP_PRESET_DISCOVERY_LOCATION_FILE;
    location.location = location_.c_str();
    return indexer_.declare_location == nullptr || indexer_.declare_location(&indexer_, &location);
  }

  bool metadata(uint32_t kind, const char* location, const clap_preset_discovery_metadata_receiver& receiver) {
    // Returns false in every case, so a caller can report and leave in one statement. os_error
    // stays 0 for problems that did not come from the system.
    const auto fail = [&](const std::string& text, int os_error = 0) {
      if (receiver.on_error != nullptr) {
        receiver.on_error(&receiver, os_error, text.c_str());
      }
      return false;
    };
    // Must come before the read: it turns away a null location and a missing folder, and the line
    // below dereferences folder_ without a test of its own.
    if (const auto problem = location_problem(kind, location, folder_.has_value())) {
      return fail(problem->text);
    }
    PresetFileRead read = folder_->read(location);
    if (const auto* problem = std::get_if<PresetFileProblem>(&read)) {
      return fail(problem->text, problem->os_error);
    }
    const UserPresetFile& file = std::get<UserPresetFile>(read);
    // Passing app_ makes preset_of() also refuse a preset whose product or version this plug-in
    // does not accept.
    const Result<Preset> preset = preset_of(file, &app_);
    if (!preset) {
      return fail(preset.error());
    }
    report(file, *preset, receiver);
    return true;
  }

  void report(const UserPresetFile& file, const Preset& preset,
              const clap_preset_discovery_metadata_receiver& receiver) const {
    // A file of one preset: no load key. A preset without a name shows its file's.
    const std::string& name = preset.name.empty() ? file.path.name : preset.name;
    // begin_preset opens the record that the later calls add to, so it comes first; if the host
    // declines, nothing more is sent. metadata() still returns true then, as the file itself was
    // read without a problem.
    if (receiver.begin_preset == nullptr || !receiver.begin_preset(&receiver, name.c_str(), nullptr)) {
      return;
    }
    if (receiver.add_plugin_id != nullptr) {
      const clap_universal_plugin_id id{"clap", plugin_id_.c_str()};
      receiver.add_plugin_id(&receiver, &id);
    }
    if (preset.author && !preset.author->empty() && receiver.add_creator != nullptr) {
      receiver.add_creator(&receiver, preset.author->c_str());
    }
    if (preset.comment && !preset.comment->empty() && receiver.set_description != nullptr) {
      receiver.set_description(&receiver, preset.comment->c_str());
    }
    if (receiver.set_timestamps != nullptr) {
      // Only the modification time is known, so the creation time is given as unknown.
      receiver.set_timestamps(&receiver, CLAP_TIMESTAMP_UNKNOWN, file.modified_seconds);
    }
    // The subfolder serves as a feature: "Bass/Deep.preset" is reported with the feature "Bass",
    // while a file directly in the root gets none.
    if (file.path.folder && receiver.add_feature != nullptr) {
      receiver.add_feature(&receiver, file.path.folder->c_str());
    }
  }

  clap_preset_discovery_provider clap_{};
  // Held by reference, so the host's indexer has to live as long as this provider.
  const clap_preset_discovery_indexer& indexer_;
  const std::string& file_type_;
  const std::string& location_name_;
  const std::string plugin_id_;
  const AppVersion app_;
  // Backs the C string handed to the indexer in init(), and so is kept as a member, not a local.
  std::string location_;
  std::optional<UserPresetFolder> folder_;
};

}  // namespace

// The descriptor points into this object's own strings and record_.self points at the object, so
// it must not be moved or copied once built. A product identifier "a.b" gives the provider id
// "a.b.user-presets".
PresetDiscoveryFactory::PresetDiscoveryFactory(const OndrelPlugin& product, const PresetDiscovery& discovery)
    : product_(product),
      id_(std::string(product.identifier()) + ".user-presets"),
      name_(discovery.provider_name),
      vendor_(product.vendor()),
      file_type_(discovery.file_type_name),
      location_name_(discovery.location_name) {
  descriptor_.clap_version = CLAP_VERSION_INIT;
  descriptor_.id = id_.c_str();
  descriptor_.name = name_.c_str();
  descriptor_.vendor = vendor_.c_str();
  // The host sees only the address of this table. The callbacks cast it back to a Record, which
  // works as long as table is the first member.
  record_.table = {&count, &get_descriptor, &create};
  record_.self = this;
}

uint32_t PresetDiscoveryFactory::count(const clap_preset_discovery_factory* factory) noexcept {
  return factory != nullptr ? 1 : 0;
}

const clap_preset_discovery_provider_descriptor* PresetDiscoveryFactory::get_descriptor(
    const clap_preset_discovery_factory* factory, uint32_t index) noexcept {
  if (factory == nullptr || index != 0) {
    return nullptr;
  }
  return &reinterpret_cast<const Record*>(factory)->self->descriptor_;
}

const clap_preset_discovery_provider* PresetDiscoveryFactory::create(const clap_preset_discovery_factory* factory,
                                                                     const clap_preset_discovery_indexer* indexer,
                                                                     const char* provider_id) noexcept {
  // The version test comes before anything else in the indexer is used, since an incompatible host
  // may lay the struct out differently.
  if (factory == nullptr || indexer == nullptr || provider_id == nullptr ||
      !clap_version_is_compatible(indexer->clap_version)) {
    return nullptr;
  }
  const PresetDiscoveryFactory& self = *reinterpret_cast<const Record*>(factory)->self;
  if (std::strcmp(provider_id, self.id_.c_str()) != 0) {
    return nullptr;
  }
  // Ownership passes to the host, which frees the provider through its destroy callback.
  auto* provider = new Provider(self.product_, self.descriptor_, self.file_type_, self.location_name_, *indexer);
  return provider->clap();
}

}  // namespace ondrel::clap
