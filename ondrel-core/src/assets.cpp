/*
 * Turns the pictures of faceplate and skin layers into pixmaps at the display's scale and caches
 * them. Asset bytes live in a per-thread store that counts its changes and collects the names that
 * were asked for but absent, until someone takes that list and inserts the bytes. A raster picks
 * the best variant for a scale, decodes it, resizes it if needed and keeps the last two results;
 * those that depend on the store are remade once its generation moves. Skins group one raster per
 * layer, and a cache shares each skin's rasters between widgets.
 */
#include "ondrel/core/assets.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <string>

#include "ondrel/base/invariant.hpp"
#include "ondrel/core/png.hpp"

namespace ondrel {
namespace {

// The result is built from the end pointer because to_chars writes no terminating null.
std::string format_scale(float scale) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, scale);
  return std::string(buffer, result.ptr);
}

// For Asset layers the variant's data holds the asset's name, not PNG bytes. The view points into
// the variant and lives no longer than that data.
std::string_view asset_name(const Variant& variant) noexcept {
  return std::string_view(reinterpret_cast<const char*>(variant.data.data()), variant.data.size());
}

// A borrow of the thread's store for one operation; a nested borrow is a wiring fault.
Shared<Store>::Borrow borrow_store() {
  // Since a second borrow fails, callers must let go of the store before calling anything that
  // borrows it, such as EmbeddedRaster::want.
  auto borrow = thread_store().try_borrow();
  ensure(static_cast<bool>(borrow), "the asset store is already borrowed");
  return borrow;
}

}  // namespace

void Store::insert(std::string name, std::vector<std::uint8_t> bytes) {
  // Each insert makes a new immutable block, so whoever still holds the replaced one keeps reading
  // the old bytes.
  auto block = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  if (auto found = assets_.find(name); found != assets_.end()) {
    found->second = std::move(block);
  } else {
    assets_.emplace(std::move(name), std::move(block));
  }
  // Counts even when the same bytes are inserted again, so asset pictures are then decoded anew.
  ++generation_;
}

void Store::remove(std::string_view name) {
  if (auto found = assets_.find(name); found != assets_.end()) {
    assets_.erase(found);
    ++generation_;
  }
}

Store::Block Store::find(std::string_view name) const {
  if (auto found = assets_.find(name); found != assets_.end()) {
    return found->second;
  }
  return nullptr;
}

void Store::want(std::string_view name) {
  // The set filters duplicates while the vector keeps the order of first request.
  if (wanted_set_.find(name) != wanted_set_.end()) {
    return;
  }
  wanted_set_.emplace(name);
  wanted_.emplace_back(name);
}

std::vector<std::string> Store::take_wanted() {
  // Both containers are emptied together; a name left in the set could never be requested again.
  wanted_set_.clear();
  return std::exchange(wanted_, {});
}

Shared<Store>& thread_store() {
  thread_local Shared<Store> store = Shared<Store>::make();
  return store;
}

// The smallest scale that covers the display wins, otherwise the largest one below it; ties keep
// the first, and an empty list gives none. With {1, 2, 3}, a display scale of 1.5 picks index 1
// and a scale of 4 picks index 2.
std::optional<std::size_t> choose_variant(std::span<const float> scales, float scale) noexcept {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < scales.size(); ++i) {
    const float candidate = scales[i];
    if (!best) {
      best = i;
      continue;
    }
    const float current = scales[*best];
    const bool current_covers = current >= scale;
    if (candidate >= scale) {
      // Prefer any scale that covers the display; among those the smallest.
      if (!current_covers || candidate < current) {
        best = i;
      }
    } else if (!current_covers && candidate > current) {
      best = i;
    }
  }
  return best;
}

EmbeddedRaster::EmbeddedRaster(const Layer& layer, Colour background) : layer_(&layer), background_(background) {
  // Two entries are kept, plus the new one that is pushed before the oldest is evicted.
  cache_.reserve(3);
}

// Requests only the variant that suits this scale best, and only if the store lacks it.
void EmbeddedRaster::want(float scale) {
  if (layer_->source != LayerSource::Asset || layer_->variants.empty()) {
    return;
  }
  std::vector<float> scales;
  scales.reserve(layer_->variants.size());
  for (const Variant& v : layer_->variants) {
    scales.push_back(v.scale);
  }
  const auto chosen = choose_variant(scales, scale);
  const std::string_view name = asset_name(layer_->variants[*chosen]);
  auto store = borrow_store();
  if (!store->find(name)) {
    store->want(name);
  }
}

// The returned reference holds only until the next call, which may reorder or evict entries.
const Pixmap& EmbeddedRaster::faceplate(float scale) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(scale);
  std::uint64_t generation = 0;
  {
    auto store = borrow_store();
    generation = store->generation();
  }
  const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const RasterCacheEntry& e) {
    // Scales match by exact bits. Embedded pictures never go stale, while asset pictures count
    // only for the generation they were made in.
    return e.scale_bits == bits && (!e.from_asset || e.generation == generation);
  });
  if (hit != cache_.end()) {
    // Moves the hit to the back, so the front is always the least recently used entry.
    std::rotate(hit, hit + 1, cache_.end());
    return cache_.back().pixmap;
  }
  // What remains at this scale is outdated; dropping it keeps one entry per scale.
  std::erase_if(cache_, [&](const RasterCacheEntry& e) { return e.scale_bits == bits; });

  const RasterSize target = scaled_size(layer_->size, scale);
  want(scale);

  // Available candidates: every embedded variant; asset variants present in the store.
  struct Candidate {
    const Variant* variant;
    Store::Block block;
  };
  // Filled in step with `scales`, so the chosen index fits both.
  std::vector<Candidate> candidates;
  std::vector<float> scales;
  for (const Variant& v : layer_->variants) {
    if (layer_->source == LayerSource::Embedded) {
      candidates.push_back({&v, nullptr});
      scales.push_back(v.scale);
    } else {
      auto store = borrow_store();
      // The candidate shares ownership of the block, which keeps the bytes alive for decoding
      // after the borrow ends.
      if (Store::Block block = store->find(asset_name(v))) {
        candidates.push_back({&v, std::move(block)});
        scales.push_back(v.scale);
      }
    }
  }

  std::optional<Pixmap> picture;
  // A layer read from the store depends on it even when it fell back to the background: the
  // picture is remade once the store changes (for example when the missing asset arrives).
  bool from_asset = layer_->source == LayerSource::Asset;
  const auto chosen = choose_variant(scales, scale);
  if (!chosen) {
    picture = Pixmap::create(target.width, target.height);
    ensure(picture.has_value(), "faceplate has non-zero size");
    picture->fill(background_);
  } else {
    const Candidate& c = candidates[*chosen];
    const std::span<const std::uint8_t> bytes =
        c.block ? std::span<const std::uint8_t>(*c.block) : c.variant->data;
    auto decoded = decode_png(bytes);
    if (!decoded) {
      const std::string label = c.block ? std::string(asset_name(*c.variant)) : "embedded";
      invariant_failure("faceplate PNG for scale " + format_scale(c.variant->scale) + " (" + label +
                        ") is corrupt: " + decoded.error());
    }
    // A picture that already has the target size is moved in without resampling.
    if (decoded->width() == target.width && decoded->height() == target.height) {
      picture = std::move(*decoded);
    } else {
      // Otherwise it is stretched per axis: 200x100 decoded for a 150x75 target is drawn at 0.75
      // both ways.
      picture = Pixmap::create(target.width, target.height);
      ensure(picture.has_value(), "faceplate has non-zero size");
      draw_pixmap(picture->view_mut(), 0.0f, 0.0f, decoded->view(),
                  PixmapPaint{1.0f, BlendMode::Source, FilterQuality::Bicubic},
                  Transform::from_scale(float(target.width) / float(decoded->width()),
                                        float(target.height) / float(decoded->height())));
    }
    from_asset = c.block != nullptr;
  }
  RasterCacheEntry entry{bits, std::move(*picture), from_asset, generation};
  cache_.push_back(std::move(entry));
  if (cache_.size() > 2) {
    cache_.erase(cache_.begin());
  }
  return cache_.back().pixmap;
}

SkinRaster::SkinRaster(const Skin& skin) : skin_(&skin) {
  layers_.reserve(skin.layers.size());
  for (const Layer& layer : skin.layers) {
    // A skin layer with no available picture becomes fully transparent. The rasters point into
    // `skin`, which must outlive them.
    layers_.emplace_back(layer, Colour{0, 0, 0, 0});
  }
}

EmbeddedRaster& SkinRaster::layer(std::size_t index) {
  ensure(index < layers_.size(), "skin layer index out of range");
  return layers_[index];
}

void SkinRaster::prefetch(float scale) {
  // Repeated calls at one scale cost a single comparison, so widgets can call this on each draw.
  if (wanted_scale_ && std::bit_cast<std::uint32_t>(*wanted_scale_) == std::bit_cast<std::uint32_t>(scale)) {
    return;
  }
  wanted_scale_ = scale;
  for (EmbeddedRaster& layer : layers_) {
    layer.want(scale);
  }
}

// Skins are matched by address, not content, so a skin must stay at its address while the cache is
// in use.
Shared<SkinRaster> SkinCache::get(const Skin& skin) {
  for (const auto& [record, raster] : entries_) {
    if (record == &skin) {
      return raster;
    }
  }
  auto raster = Shared<SkinRaster>::make(skin);
  entries_.emplace_back(&skin, raster);
  return raster;
}

}  // namespace ondrel
