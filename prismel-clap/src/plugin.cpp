/*
 * Answers the CLAP binding's questions about the product. Identity, feature tags, parameters and
 * controller pages are handed out as views of constants, while the engine, the editor state and
 * the faceplate come from factory functions and are passed to the caller. Nothing is kept in the
 * object between calls, so the order of the calls does not matter here.
 */
#include "prismel/plugin.hpp"

#include <array>

#include "prismel/engine.hpp"
#include "prismel/faceplate_raster.hpp"
#include "prismel/observe.hpp"
#include "prismel/params.hpp"
#include "prismel/wiring.hpp"

namespace prismel {

namespace {
constexpr std::array<std::string_view, 2> FEATURES = {"audio-effect", "filter"};

// The faceplate's two halves as controller pages, each its own section.
constexpr std::array<ondrel::clap::RemotePage, 2> REMOTE_PAGES = {{
    {1,
     "Harmonics",
     "Harmonics",
     {A_AMOUNT, A_MULTIPLIER, A_DIVISOR, B_AMOUNT, B_MULTIPLIER, B_DIVISOR, MIX, DRY_CUT}},
    {2, "Resonator", "Resonator", {RESONANCE, FOCUS, WIDTH, SPEED, TONE, THRESHOLD, GRID, MODE}},
}};
}  // namespace

std::string_view PrismelPlugin::identifier() const noexcept { return PLUGIN_ID; }
std::string_view PrismelPlugin::name() const noexcept { return PRODUCT_NAME; }
std::string_view PrismelPlugin::vendor() const noexcept { return MAKER_NAME; }
std::string_view PrismelPlugin::version() const noexcept { return PRODUCT_VERSION; }
// The span views FEATURES, which has static storage, so it stays valid after the call.
std::span<const std::string_view> PrismelPlugin::features() const noexcept { return FEATURES; }
std::span<const ondrel::ParamSpec> PrismelPlugin::params() const noexcept { return PARAMS; }

std::unique_ptr<ondrel::Engine> PrismelPlugin::engine(float sample_rate) const {
  return PrismelEngine::make(sample_rate);
}

std::size_t PrismelPlugin::engine_frame_words() const noexcept { return FRAME_WORDS; }

std::optional<ondrel::clap::PresetDiscovery> PrismelPlugin::preset_discovery() const noexcept {
  return ondrel::clap::PresetDiscovery{"Prismel user presets", "Prismel preset", "User presets"};
}

std::span<const ondrel::clap::RemotePage> PrismelPlugin::remote_pages() const noexcept { return REMOTE_PAGES; }

// The link is moved on, so the caller gives up its engine connection to the new state.
ondrel::EditorState PrismelPlugin::editor_state(std::unique_ptr<ondrel::EngineLink> link) const {
  return state(std::move(link));
}

std::unique_ptr<ondrel::RasterSource> PrismelPlugin::faceplate() const { return faceplate::faceplate_raster(); }

}  // namespace prismel
