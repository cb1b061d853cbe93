#pragma once
// PrismelPlugin: the product as the CLAP binding sees it (identity, parameters, engine, how its
// user presets and controller pages are offered to hosts).

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ondrel/clap/plugin.hpp"

namespace prismel {

inline constexpr std::string_view PLUGIN_ID = "com.corvanelabs.prismel";

class PrismelPlugin final : public ondrel::clap::OndrelPlugin {
 public:
  std::string_view identifier() const noexcept override;
  std::string_view name() const noexcept override;
  std::string_view vendor() const noexcept override;
  std::string_view version() const noexcept override;
  std::span<const std::string_view> features() const noexcept override;
  std::span<const ondrel::ParamSpec> params() const noexcept override;
  std::unique_ptr<ondrel::Engine> engine(float sample_rate) const override;
  std::size_t engine_frame_words() const noexcept override;
  ondrel::EditorState editor_state(std::unique_ptr<ondrel::EngineLink> link) const override;
  std::unique_ptr<ondrel::RasterSource> faceplate() const override;
  std::optional<ondrel::clap::PresetDiscovery> preset_discovery() const noexcept override;
  std::span<const ondrel::clap::RemotePage> remote_pages() const noexcept override;
};

}  // namespace prismel
