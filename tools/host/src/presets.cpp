/*
 * Plays the host side of CLAP preset discovery: it collects what a plug-in's preset provider
 * declares and reports, and records misuse instead of stopping at it. PresetProvider::create hands
 * the PresetIndexer to the factory, and init() lets the provider declare file types and locations
 * there. index() then walks those locations and asks the provider about each file through a fresh
 * MetadataReceiver. Both callback tables carry the address of their C++ object, so receiver and
 * indexer must stay where they were constructed for as long as the provider can call them.
 */
#include "ondrel/host/presets.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ondrel::host {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> text_or_none(const char* s) {
  return s != nullptr ? std::optional<std::string>(s) : std::nullopt;
}

}  // namespace

// ---- MetadataReceiver ---------------------------------------------------------------------

MetadataReceiver& MetadataReceiver::of(const clap_preset_discovery_metadata_receiver* r) {
  return *static_cast<MetadataReceiver*>(r->receiver_data);
}

// Gate for the setters that describe a preset: gives the preset opened last, or records a fault
// naming the call and returns null so that the setter does nothing. The pointer is good only until
// the next begin_preset, since growing the vector may move its elements.
PresetMetadata* MetadataReceiver::current(const char* call) {
  if (presets.empty() || stopped_) {
    faults.push_back(file_ + ": " + call +
                     (stopped_ ? " after begin_preset was refused" : " before begin_preset"));
    return nullptr;
  }
  return &presets.back();
}

MetadataReceiver::MetadataReceiver(std::string file, bool accept_presets)
    : file_(std::move(file)), accept_presets_(accept_presets) {
  receiver_.receiver_data = this;
  receiver_.on_error = [](const clap_preset_discovery_metadata_receiver* r, int32_t os_error,
                          const char* message) {
    MetadataReceiver& self = of(r);
    self.errors.push_back({self.file_, os_error, message != nullptr ? message : ""});
  };
  receiver_.begin_preset = [](const clap_preset_discovery_metadata_receiver* r, const char* name,
                              const char* load_key) {
    MetadataReceiver& self = of(r);
    // The first refusal is a normal answer and leaves no fault; calling again after it does. With
    // accept_presets false, two begin_preset calls both return false and leave one fault.
    if (self.stopped_) {
      self.faults.push_back(self.file_ + ": begin_preset after begin_preset was refused");
      return false;
    }
    if (!self.accept_presets_) {
      self.stopped_ = true;
      return false;
    }
    PresetMetadata preset;
    preset.file = self.file_;
    preset.name = text_or_none(name);
    preset.load_key = text_or_none(load_key);
    self.presets.push_back(std::move(preset));
    return true;
  };
  receiver_.add_plugin_id = [](const clap_preset_discovery_metadata_receiver* r,
                               const clap_universal_plugin_id* id) {
    if (PresetMetadata* p = of(r).current("add_plugin_id")) {
      // A null id, or a null field in it, still adds an entry with "<null>" in its place, so the
      // bad call shows in the results rather than vanishing.
      p->plugin_ids.emplace_back(id && id->abi ? id->abi : "<null>", id && id->id ? id->id : "<null>");
    }
  };
  receiver_.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver* r, const char* id) {
    if (PresetMetadata* p = of(r).current("set_soundpack_id")) {
      p->soundpack = text_or_none(id);
    }
  };
  receiver_.set_flags = [](const clap_preset_discovery_metadata_receiver* r, uint32_t flags) {
    if (PresetMetadata* p = of(r).current("set_flags")) {
      p->flags = flags;
    }
  };
  receiver_.add_creator = [](const clap_preset_discovery_metadata_receiver* r, const char* creator) {
    if (PresetMetadata* p = of(r).current("add_creator")) {
      p->creators.emplace_back(creator != nullptr ? creator : "<null>");
    }
  };
  receiver_.set_description = [](const clap_preset_discovery_metadata_receiver* r, const char* description) {
    if (PresetMetadata* p = of(r).current("set_description")) {
      p->description = text_or_none(description);
    }
  };
  receiver_.set_timestamps = [](const clap_preset_discovery_metadata_receiver* r, clap_timestamp created,
                                clap_timestamp modified) {
    if (PresetMetadata* p = of(r).current("set_timestamps")) {
      p->timestamps = {created, modified};
    }
  };
  receiver_.add_feature = [](const clap_preset_discovery_metadata_receiver* r, const char* feature) {
    if (PresetMetadata* p = of(r).current("add_feature")) {
      p->features.emplace_back(feature != nullptr ? feature : "<null>");
    }
  };
  receiver_.add_extra_info = [](const clap_preset_discovery_metadata_receiver* r, const char* key,
                                const char* value) {
    if (PresetMetadata* p = of(r).current("add_extra_info")) {
      p->extra.emplace_back(key != nullptr ? key : "<null>", value != nullptr ? value : "<null>");
    }
  };
}

// ---- PresetIndexer ------------------------------------------------------------------------

PresetIndexer& PresetIndexer::of(const clap_preset_discovery_indexer* i) {
  return *static_cast<PresetIndexer*>(i->indexer_data);
}

PresetIndexer::PresetIndexer() {
  indexer_.clap_version = CLAP_VERSION_INIT;
  indexer_.name = "ondrel test host";
  indexer_.vendor = "ondrel";
  indexer_.url = "";
  indexer_.version = "1.0.0";
  indexer_.indexer_data = this;
  indexer_.declare_filetype = [](const clap_preset_discovery_indexer* i,
                                 const clap_preset_discovery_filetype* type) {
    // Declarations without a name are refused and not stored. A missing extension becomes an empty
    // string, which index() takes to match files of any extension.
    if (type == nullptr || type->name == nullptr) {
      return false;
    }
    of(i).file_types_.push_back({type->name, text_or_none(type->description),
                                 type->file_extension != nullptr ? type->file_extension : ""});
    return true;
  };
  indexer_.declare_location = [](const clap_preset_discovery_indexer* i,
                                 const clap_preset_discovery_location* location) {
    if (location == nullptr || location->name == nullptr) {
      return false;
    }
    of(i).locations_.push_back(
        {location->flags, location->name, location->kind, text_or_none(location->location)});
    return true;
  };
  indexer_.declare_soundpack = [](const clap_preset_discovery_indexer* i, const clap_preset_discovery_soundpack*) {
    ++of(i).soundpacks_;
    return true;
  };
  indexer_.get_extension = [](const clap_preset_discovery_indexer*, const char*) -> const void* {
    return nullptr;
  };
}

// ---- PresetProvider -----------------------------------------------------------------------

Result<PresetProvider> PresetProvider::create(const Library& library, PresetIndexer& indexer, std::string_view id,
                                              bool compat_id) {
  const auto* factory = static_cast<const clap_preset_discovery_factory*>(library.entry().get_factory(
      compat_id ? CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT : CLAP_PRESET_DISCOVERY_FACTORY_ID));
  if (factory == nullptr) {
    return error(library.path() + " has no preset-discovery factory");
  }
  // The copy gives create() a null-terminated string, which a string_view does not promise, and
  // lets an empty id fall back to the first provider listed.
  std::string wanted(id);
  if (wanted.empty()) {
    const clap_preset_discovery_provider_descriptor* d =
        factory->count(factory) > 0 ? factory->get_descriptor(factory, 0) : nullptr;
    if (d == nullptr || d->id == nullptr) {
      return error(library.path() + " offers no preset provider");
    }
    wanted = d->id;
  }
  const clap_preset_discovery_provider* provider = factory->create(factory, indexer.clap(), wanted.c_str());
  if (provider == nullptr) {
    return error(library.path() + ": could not create the preset provider " + wanted);
  }
  return PresetProvider(provider, indexer);
}

// The source is left with a null provider so that only the new object destroys it; calling init()
// or get_metadata() on the source afterwards would dereference null.
PresetProvider::PresetProvider(PresetProvider&& other) noexcept
    : provider_(std::exchange(other.provider_, nullptr)), indexer_(other.indexer_) {}

PresetProvider::~PresetProvider() {
  if (provider_ != nullptr) {
    provider_->destroy(provider_);
  }
}

bool PresetProvider::init() { return provider_->init(provider_); }

bool PresetProvider::get_metadata(std::uint32_t kind, const char* location, MetadataReceiver& receiver) {
  return provider_->get_metadata(provider_, kind, location, receiver.clap());
}

// Lists the candidate files of the declared file locations, then asks the provider about each in
// turn. Run init() first: that is when a provider declares its types and locations, and without
// them there is nothing to list. A file system error ends the walk of that location rather than
// throwing.
PresetIndex PresetProvider::index() {
  std::vector<std::string> suffixes;
  for (const DeclaredFileType& type : indexer_->file_types()) {
    suffixes.push_back(type.extension.empty() ? std::string() : "." + type.extension);
  }
  const auto wanted = [&](const fs::path& path) {
    const std::string name = path.filename().string();
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& suffix) {
      // The name must be longer than the suffix, so with the extension "fxp" the file "a.fxp"
      // matches (5 over 4) but a file called just ".fxp" does not. The comparison is
      // case-sensitive.
      return name.size() > suffix.size() && name.ends_with(suffix);
    });
  };
  std::vector<std::string> files;
  for (const DeclaredLocation& location : indexer_->locations()) {
    if (location.kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || !location.location) {
      continue;
    }
    const fs::path root(*location.location);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      // A location may name a single file, which is taken without checking its extension.
      // symlink_status does not follow links, so a dangling link is still listed and put to the
      // provider, while a path that does not exist is skipped.
      if (fs::exists(fs::symlink_status(root, ec))) {
        files.push_back(root.string());
      }
      continue;
    }
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_directory(type_ec) && wanted(it->path())) {
        files.push_back(it->path().string());
      }
    }
  }
  // Directory order is unspecified, so sorting makes the result repeatable. Duplicates stay: a
  // file reached through two locations is asked about twice.
  std::sort(files.begin(), files.end());
  PresetIndex index;
  for (const std::string& file : files) {
    MetadataReceiver receiver(file);
    ++index.files;
    if (!get_metadata(CLAP_PRESET_DISCOVERY_LOCATION_FILE, file.c_str(), receiver)) {
      ++index.refused;
    }
    // What the receiver gathered is kept even when the provider returned false, so a refused file
    // can still contribute presets and errors.
    std::move(receiver.presets.begin(), receiver.presets.end(), std::back_inserter(index.presets));
    std::move(receiver.errors.begin(), receiver.errors.end(), std::back_inserter(index.errors));
    std::move(receiver.faults.begin(), receiver.faults.end(), std::back_inserter(index.faults));
  }
  return index;
}

}  // namespace ondrel::host
