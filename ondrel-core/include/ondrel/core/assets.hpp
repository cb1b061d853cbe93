#pragma once
// Rasters of layout artwork at any display scale: the faceplate source of the compositor, the
// per-skin renderers shared by sprite widgets, and the per-thread asset store that asset
// layers read their pictures from.
//
// Everything here lives on the editor's (main) thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ondrel/base/shared.hpp"
#include "ondrel/core/geom.hpp"
#include "ondrel/core/layout.hpp"
#include "ondrel/core/raster.hpp"

namespace ondrel {

// The source of the faceplate picture for the compositor.
class RasterSource {
 public:
  virtual ~RasterSource() = default;
  // Logical size.
  virtual Size size() const = 0;
  // The picture at exactly scaled_size(size(), scale) pixels; valid until the next call.
  virtual const Pixmap& faceplate(float scale) = 0;
};

// Named pictures provided at run time, for layers whose source is Asset. Who fills the store
// and who serves its wanted list is up to the host program; rasters only read it.
class Store {
 public:
  using Block = std::shared_ptr<const std::vector<std::uint8_t>>;

  // Adds or replaces an asset; every change moves the generation on, which makes rasters
  // made from assets stale.
  void insert(std::string name, std::vector<std::uint8_t> bytes);
  void remove(std::string_view name);
  Block find(std::string_view name) const;

  // Records that some raster asked for a missing asset (once per name, in order of asking).
  void want(std::string_view name);
  std::span<const std::string> wanted() const noexcept { return wanted_; }
  std::vector<std::string> take_wanted();

  std::uint64_t generation() const noexcept { return generation_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Block, Hash, std::equal_to<>> assets_;
  std::unordered_set<std::string, Hash, std::equal_to<>> wanted_set_;
  std::vector<std::string> wanted_;
  std::uint64_t generation_ = 0;
};

// The thread's asset store (STORE). Borrowing it while it is borrowed is an invariant failure.
Shared<Store>& thread_store();

// The variant drawn for display scale `scale` among candidates with these scales: the smallest
// scale >= `scale`, else the largest below it; among equal scales the first listed. None when
// there are no candidates.
std::optional<std::size_t> choose_variant(std::span<const float> scales, float scale) noexcept;

// One cached picture of a layer.
struct RasterCacheEntry {
  std::uint32_t scale_bits = 0;  // the scale it was made for, by exact bit pattern
  Pixmap pixmap;
  bool from_asset = false;
  std::uint64_t generation = 0;  // store generation when it was made
};

// Renders one layer at any scale from the nearest suitable variant, keeping the two most
// recently used scales. Serves as the faceplate source and as each skin layer's renderer.
class EmbeddedRaster final : public RasterSource {
 public:
  // `layer` must outlive the raster (layout tables are static). `background` (straight alpha)
  // fills the picture when no variant is available.
  EmbeddedRaster(const Layer& layer, Colour background);

  Size size() const override { return layer_->size; }
  // A variant that does not decode is an invariant failure "faceplate PNG for scale {} ({}) is
  // corrupt: {}": embedded artwork is part of the program.
  const Pixmap& faceplate(float scale) override;

  // Prefetch hint: records the ideal variant for `scale` in the store's wanted list when it is
  // a missing asset. Never fails.
  void want(float scale);

  // Least recently used first; at most two entries.
  std::span<const RasterCacheEntry> cache() const noexcept { return cache_; }

 private:
  const Layer* layer_;
  Colour background_;
  std::vector<RasterCacheEntry> cache_;
};

// The renderers of one skin's layers (transparent where a layer has no picture), shared by
// every control drawn with that skin.
class SkinRaster {
 public:
  explicit SkinRaster(const Skin& skin);

  const Skin& skin() const noexcept { return *skin_; }
  std::size_t layer_count() const noexcept { return layers_.size(); }
  // An index outside the skin's layers is an invariant failure.
  EmbeddedRaster& layer(std::size_t index);

  std::optional<float> wanted_scale() const noexcept { return wanted_scale_; }
  // What a sprite widget does before drawing at `scale`: when it differs (by bit pattern)
  // from the wanted scale, remember it and ask every layer to want it.
  void prefetch(float scale);

 private:
  const Skin* skin_;
  std::vector<EmbeddedRaster> layers_;
  std::optional<float> wanted_scale_;
};

// One shared SkinRaster per skin (by the static record's address) while an editor view builds
// its widgets.
class SkinCache {
 public:
  Shared<SkinRaster> get(const Skin& skin);
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::vector<std::pair<const Skin*, Shared<SkinRaster>>> entries_;
};

}  // namespace ondrel
