#pragma once
// OndrelPlugin: what a product supplies to the CLAP binding. The binding is generic over it:
// `Clap<Product>` (clap.hpp) turns one product type into a complete plug-in library entry.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ondrel/bridge/engine.hpp"
#include "ondrel/bridge/link.hpp"
#include "ondrel/core/assets.hpp"
#include "ondrel/editor.hpp"
#include "ondrel/model/param.hpp"
#include "ondrel/presets.hpp"

namespace ondrel::clap {

// How a product presents its user presets to hosts that browse presets themselves (the
// preset-discovery factory): the provider's name, the name of the preset file type and the name
// of the location that holds the user preset folder.
struct PresetDiscovery {
  std::string_view provider_name;
  std::string_view file_type_name;
  std::string_view location_name;
};

// One page of eight parameters for hardware controllers (the remote-controls extension).
struct RemotePage {
  static constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t id;          // stable across builds: hosts remember pages by it
  std::string_view section;  // pages are grouped by section
  std::string_view name;
  std::array<std::uint32_t, 8> params;  // table indices; EMPTY leaves a slot free
};

// Implemented once per product as a stateless object; every member is a constant or a builder.
// Called on the host's main thread, except where noted.
class OndrelPlugin {
 public:
  virtual ~OndrelPlugin() = default;

  // CLAP plug-in id, a reverse-domain string.
  virtual std::string_view identifier() const noexcept = 0;
  virtual std::string_view name() const noexcept = 0;
  virtual std::string_view vendor() const noexcept = 0;
  virtual std::string_view version() const noexcept = 0;
  // CLAP feature strings, e.g. "audio-effect".
  virtual std::span<const std::string_view> features() const noexcept = 0;

  // The parameter table, in index order. Must have static storage duration.
  virtual std::span<const ParamSpec> params() const noexcept = 0;

  // The engine for one activation; may allocate everything it will ever need.
  virtual std::unique_ptr<Engine> engine(float sample_rate) const = 0;
  // Number of 32-bit words in the engine's telemetry frame.
  virtual std::size_t engine_frame_words() const noexcept = 0;

  // The editor state of one instance over the editor's end of its bridge. Called once per
  // instance, in init; the state lives as long as the instance.
  virtual EditorState editor_state(std::unique_ptr<EngineLink> link) const = 0;

  // A new source of the editor's faceplate picture, for each editor window that opens. None:
  // the product has no editor window (the gui's set_parent fails).
  virtual std::unique_ptr<RasterSource> faceplate() const { return nullptr; }

  // The user preset store installed in every instance's editor state; none runs the editor
  // without user presets. Default: the per-user directory store for (vendor, name), or none
  // when the home folder is unknown.
  virtual std::unique_ptr<PresetStore> preset_store() const;
  // The folder behind the user preset store, where hosts find preset files; none without one.
  // Default: the root of the per-user directory store for (vendor, name). Any thread.
  virtual std::optional<std::filesystem::path> user_preset_folder() const;
  // Offering it exports the preset-discovery factory and answers the preset-load extension.
  // Default: none. Any thread.
  virtual std::optional<PresetDiscovery> preset_discovery() const noexcept { return std::nullopt; }

  // Remote-control pages in the order hosts list them. Must have static storage duration.
  // Default: none (the extension is not offered).
  virtual std::span<const RemotePage> remote_pages() const noexcept { return {}; }
};

}  // namespace ondrel::clap
