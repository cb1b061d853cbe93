/*
 * Repaints only the parts of a frame that changed. Changes of page, overlay, scale or control add
 * rects in frame pixels to a shared damage list, and render turns that list into pixels. It first
 * lets prepare drop outdated page crops and merge rects under overlays, then cuts the crops it
 * lacks, then paints each rect from bottom to top: faceplate, page crops, controls, overlays.
 * Control states are not compared between frames, so a caller whose state changed must damage that
 * control before rendering.
 */
#include "ondrel/core/compositor.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "ondrel/base/invariant.hpp"

namespace ondrel {
namespace {

constexpr Colour PAGE_BACKGROUND = Colour::from_rgba8(32, 32, 36, 255);

// Edges are half-open, so touching rects do not overlap: x 0 with width 10 and x 10 fail on 10 <
// 10. The sums are 64-bit so x + width cannot overflow. The emptiness tests are needed because a
// zero-width rect at x 5 would pass the comparisons against [0, 10).
bool overlaps(const PixelRect& a, const PixelRect& b) noexcept {
  return std::int64_t{a.x} < std::int64_t{b.x} + b.width && std::int64_t{b.x} < std::int64_t{a.x} + a.width &&
         std::int64_t{a.y} < std::int64_t{b.y} + b.height && std::int64_t{b.y} < std::int64_t{a.y} + a.height &&
         !a.is_empty() && !b.is_empty();
}

// Equal rects contain each other, which lets add_damage drop exact duplicates.
bool contains(const PixelRect& outer, const PixelRect& inner) noexcept {
  return std::int64_t{outer.x} <= inner.x && std::int64_t{outer.y} <= inner.y &&
         std::int64_t{inner.x} + inner.width <= std::int64_t{outer.x} + outer.width &&
         std::int64_t{inner.y} + inner.height <= std::int64_t{outer.y} + outer.height;
}

// The part of `r` inside [0, w) x [0, h); empty (width or height 0) when none.
PixelRect clip_to(const PixelRect& r, std::uint32_t w, std::uint32_t h) noexcept {
  const std::int64_t x0 = std::max<std::int64_t>(r.x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(r.y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{r.x} + r.width, w);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{r.y} + r.height, h);
  // With r.x = -5, r.width = 20 and w = 100, x0 is 0 and x1 is 15, so a width of 15 remains. A
  // rect wholly outside gives x0 >= x1 and must return here, before a negative width is formed.
  if (x0 >= x1 || y0 >= y1) {
    return PixelRect{};
  }
  return PixelRect{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) noexcept {
  const std::int64_t x0 = std::max<std::int64_t>(a.x, b.x);
  const std::int64_t y0 = std::max<std::int64_t>(a.y, b.y);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  // Rects that only touch count as disjoint too. Callers test the result with is_empty before they
  // copy.
  if (x0 >= x1 || y0 >= y1) {
    return PixelRect{};
  }
  return PixelRect{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

// Copies the rows of `area` (inside both) from one packed RGBA buffer to another, each buffer
// given with its origin in frame pixels and its width.
void copy_area(const std::uint8_t* src, PixelRect src_frame, std::uint8_t* dst, PixelRect dst_frame,
               const PixelRect& area) {
  // Each pixel is 4 bytes. Positions are in frame pixels, so each buffer's origin is subtracted:
  // for a buffer at (10, 20) with width 50, an area at (15, 22) starts at byte (2 * 50 + 5) * 4 =
  // 420. Nothing is checked here, and an area outside either buffer would read or write out of
  // bounds.
  const std::size_t row_bytes = std::size_t(area.width) * 4;
  for (std::int32_t y = area.y; y < area.y + area.height; ++y) {
    const std::uint8_t* s =
        src +
        (std::size_t(y - src_frame.y) * std::size_t(src_frame.width) + std::size_t(area.x - src_frame.x)) * 4;
    std::uint8_t* d =
        dst +
        (std::size_t(y - dst_frame.y) * std::size_t(dst_frame.width) + std::size_t(area.x - dst_frame.x)) * 4;
    std::memcpy(d, s, row_bytes);
  }
}

[[noreturn]] void counts_differ(const char* message, std::size_t left, std::size_t right) {
  invariant_failure(std::string(message) + " (" + std::to_string(left) + " != " + std::to_string(right) + ")");
}

}  // namespace

// The pixels of one page's artwork inside its group's region at the current scale.
struct Crop {
  // Exactly as large as the group's clipped region, so paint can use that region as the source
  // frame when copying.
  Pixmap pixels;
  // Only crops with this flag are compared with the asset store in prepare; the others stay until
  // discard_crops.
  bool from_asset = false;
  std::uint64_t generation = 0;
};

struct Compositor::Impl {
  // Not owned: the layout passed to with_widgets must outlive the compositor.
  const Layout* layout = nullptr;
  // Parallel to layout->controls: widgets[i] draws controls[i].
  std::vector<std::unique_ptr<Widget>> widgets;
  std::uint32_t frame_width = 1;
  std::uint32_t frame_height = 1;
  float scale = 1.0f;
  // Rects clipped to the current frame, none inside another. They may still overlap in part, in
  // which case the shared pixels are painted twice.
  std::vector<PixelRect> damage;
  // Backs the span that render returns, so that span is good only until the next render.
  std::vector<PixelRect> painted;
  std::vector<std::uint8_t> scratch;
  std::vector<std::uint8_t> dim_scratch;
  std::vector<std::unique_ptr<Overlay>> overlays;
  std::unique_ptr<Overlay> top;
  // The shown page of each group, starting at 0; show_page refuses an index past the group's
  // pages.
  std::vector<std::uint16_t> shown_pages;
  std::vector<std::optional<PixelRect>> page_regions;
  // Indexed by group, then page. A slot stays empty until its page is first rendered, and again
  // after its crop is dropped.
  std::vector<std::vector<std::optional<Crop>>> page_crops;

  PixelRect frame() const noexcept {
    return PixelRect{0, 0, std::int32_t(frame_width), std::int32_t(frame_height)};
  }
  // Not clipped to the frame: the result can lie partly or wholly outside it.
  PixelRect to_pixels(const Rect& r) const noexcept { return r.to_physical(scale); }

  void resize() {
    // The frame size has to be set before the regions, which are clipped against it.
    const RasterSize size = scaled_size(layout->size, scale);
    frame_width = size.width;
    frame_height = size.height;
    page_regions.clear();
    for (const PageGroup& group : layout->page_groups) {
      const PixelRect region = clip_to(to_pixels(group.region), frame_width, frame_height);
      // A region off the frame still takes a slot, so that index g means the same group here as in
      // the layout.
      page_regions.push_back(region.is_empty() ? std::nullopt : std::optional<PixelRect>(region));
    }
  }

  void discard_crops() {
    page_crops.clear();
    for (const PageGroup& group : layout->page_groups) {
      page_crops.emplace_back(group.pages.size());
    }
  }

  // Keeps the list free of rects that lie inside others. With (0, 0, 10, 10) pending, adding (2,
  // 2, 3, 3) changes nothing, while adding (0, 0, 20, 20) replaces the old rect.
  void add_damage(const PixelRect& rect) {
    const PixelRect clipped = clip_to(rect, frame_width, frame_height);
    if (clipped.is_empty()) {
      return;
    }
    for (const PixelRect& d : damage) {
      if (contains(d, clipped)) {
        return;
      }
    }
    std::erase_if(damage, [&](const PixelRect& d) { return contains(clipped, d); });
    damage.push_back(clipped);
  }

  // Visits overlays in painting order, the top one last.
  template <typename F>
  void for_each_overlay(F&& f) const {
    for (const auto& o : overlays) {
      f(*o);
    }
    if (top) {
      f(*top);
    }
  }

  std::size_t overlay_sequence_length() const noexcept { return overlays.size() + (top ? 1 : 0); }
  // The index equal to overlays.size() means the top overlay, so i must stay below
  // overlay_sequence_length() or a null pointer is dereferenced.
  Overlay& overlay_at(std::size_t i) const noexcept { return i < overlays.size() ? *overlays[i] : *top; }

  // Merges the damage under one overlay into its bounding box; true when it merged.
  bool merge_under(const Overlay& overlay) {
    const PixelRect r = to_pixels(overlay.rect());
    std::size_t hits = 0;
    for (const PixelRect& d : damage) {
      hits += overlaps(d, r) ? 1 : 0;
    }
    // A single rect is already one continuous area. Returning false here is what lets the loop in
    // prepare come to an end.
    if (hits < 2) {
      return false;
    }
    std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    // The predicate also gathers the bounds of what it removes: (0, 0, 10, 10) and (30, 5, 10, 10)
    // become the box (0, 0, 40, 15).
    std::erase_if(damage, [&](const PixelRect& d) {
      if (!overlaps(d, r)) {
        return false;
      }
      x0 = std::min<std::int64_t>(x0, d.x);
      y0 = std::min<std::int64_t>(y0, d.y);
      x1 = std::max<std::int64_t>(x1, std::int64_t{d.x} + d.width);
      y1 = std::max<std::int64_t>(y1, std::int64_t{d.y} + d.height);
      return true;
    });
    // Every damage rect lies inside the frame, so the box does too and fits 32 bits.
    add_damage(PixelRect{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)});
    // At least two rects went and at most one came back, so each true result makes the list
    // shorter.
    return true;
  }

  void make_crop(std::size_t g) {
    const PageGroup& group = layout->page_groups[g];
    for (const Layer& page : group.pages) {
      EmbeddedRaster(page, PAGE_BACKGROUND).want(scale);
    }
    ensure(page_regions[g].has_value(), "a page group's region is on the faceplate");
    const PixelRect region = *page_regions[g];
    EmbeddedRaster raster(group.pages[shown_pages[g]], PAGE_BACKGROUND);
    const Pixmap& picture = raster.faceplate(scale);
    auto pixels = Pixmap::create(std::uint32_t(region.width), std::uint32_t(region.height));
    ensure(pixels.has_value(), "a page group's region is not empty");
    // A page picture of another size than the frame leaves transparent what it does not cover.
    const PixelRect picture_frame{0, 0, std::int32_t(picture.width()), std::int32_t(picture.height())};
    // For a region (100, 100, 50, 50) and a 120 x 120 picture only (100, 100, 20, 20) is copied.
    const PixelRect area = intersect(region, picture_frame);
    if (!area.is_empty()) {
      copy_area(picture.bytes().data(), picture_frame, pixels->bytes().data(), region, area);
    }
    const RasterCacheEntry& entry = raster.cache().back();
    page_crops[g][shown_pages[g]] = Crop{std::move(*pixels), entry.from_asset, entry.generation};
  }

  // Never shrinks, so steady rendering stops allocating. Old contents remain in the buffer, so the
  // caller must overwrite or clear what it reads. Growing can move the storage, which invalidates
  // earlier pointers into the same buffer.
  std::span<std::uint8_t> grow(std::vector<std::uint8_t>& buffer, std::size_t bytes) {
    if (buffer.size() < bytes) {
      buffer.resize(bytes);
    }
    return std::span<std::uint8_t>(buffer.data(), bytes);
  }

  void paint(const PixelRect& d, PixmapMut target, const Pixmap& faceplate, std::span<const ControlState> states);
};

Compositor::Compositor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr
// needs the full type to delete it.
Compositor::Compositor(Compositor&&) noexcept = default;
Compositor& Compositor::operator=(Compositor&&) noexcept = default;
Compositor::~Compositor() = default;

Compositor Compositor::with_widgets(const Layout& layout, std::vector<std::unique_ptr<Widget>> widgets) {
  if (widgets.size() != layout.controls.size()) {
    counts_differ("one widget per control is required", widgets.size(), layout.controls.size());
  }
  auto impl = std::make_unique<Impl>();
  impl->layout = &layout;
  impl->widgets = std::move(widgets);
  impl->shown_pages.assign(layout.page_groups.size(), 0);
  impl->resize();
  impl->discard_crops();
  // The whole frame starts out damaged, so the first render paints everything. This has to follow
  // resize, which sets the size that frame() reads.
  impl->damage.push_back(impl->frame());
  return Compositor(std::move(impl));
}

std::pair<std::uint32_t, std::uint32_t> Compositor::frame_size() const noexcept {
  return {impl_->frame_width, impl_->frame_height};
}

float Compositor::scale() const noexcept { return impl_->scale; }

// Crops hold pixels cut at the old scale and must go. The frame can change size as well, so
// callers need to ask frame_size again before the next render, which checks the target against it.
void Compositor::set_scale(float scale) {
  impl_->scale = scale;
  impl_->discard_crops();
  impl_->resize();
  damage_all();
}

void Compositor::damage_all() {
  // The frame covers every pending rect, and after a scale change the old rects are in pixels of
  // the old frame.
  impl_->damage.clear();
  impl_->damage.push_back(impl_->frame());
}

void Compositor::damage(PixelRect rect) { impl_->add_damage(rect); }

// Adds nothing when a single overlay's opaque area hides the whole control; two overlays that
// cover it only together do not count. Removing an overlay damages its rect, so what lay beneath
// is then painted with the current state.
void Compositor::damage_control(ControlId id) {
  const PixelRect control = impl_->to_pixels(impl_->layout->control(id).rect);
  bool hidden = false;
  impl_->for_each_overlay([&](const Overlay& overlay) {
    if (hidden) {
      return;
    }
    const std::optional<Rect> opaque = overlay.opaque();
    if (!opaque) {
      return;
    }
    PixelRect r = impl_->to_pixels(*opaque);
    // Its edge pixels may be only partly covered: only what lies a pixel inside hides anything.
    if (r.width > 2 && r.height > 2) {
      // An opaque area of (10, 10, 100, 100) hides only controls within (11, 11, 98, 98).
      r = PixelRect{r.x + 1, r.y + 1, r.width - 2, r.height - 2};
    }
    hidden = contains(r, control);
  });
  if (!hidden) {
    impl_->add_damage(control);
  }
}

// Answers for the damage pending at the time of the call, before prepare merges rects, and takes
// no account of overlays lying on top.
bool Compositor::will_draw(ControlId id) const {
  const Control& control = impl_->layout->control(id);
  if (!Layout::is_shown(control, impl_->shown_pages)) {
    return false;
  }
  const PixelRect r = impl_->to_pixels(control.rect);
  return std::any_of(impl_->damage.begin(), impl_->damage.end(),
                     [&](const PixelRect& d) { return overlaps(d, r); });
}

// A view of the live list: adding damage or rendering can invalidate it.
std::span<const PixelRect> Compositor::pending_damage() const noexcept { return impl_->damage; }

void Compositor::show_page(std::uint16_t group, std::uint16_t page) {
  const auto groups = impl_->layout->page_groups;
  ensure(group < groups.size(), "page group index out of range");
  if (page >= groups[group].pages.size()) {
    invariant_failure("page group " + std::string(groups[group].name) + " has no page " + std::to_string(page));
  }
  if (impl_->shown_pages[group] == page) {
    return;
  }
  // The crop of the page being left is kept, so switching back needs no new copy unless the scale
  // or the asset store changes.
  impl_->shown_pages[group] = page;
  impl_->add_damage(impl_->to_pixels(groups[group].region));
}

std::span<const std::uint16_t> Compositor::shown_pages() const noexcept { return impl_->shown_pages; }

void Compositor::push_overlay(std::unique_ptr<Overlay> overlay) {
  // The rect is read before the move, which leaves `overlay` null.
  impl_->add_damage(impl_->to_pixels(overlay->rect()));
  impl_->overlays.push_back(std::move(overlay));
}

void Compositor::pop_overlay() {
  if (impl_->overlays.empty()) {
    return;
  }
  // Held in a local so that its rect can still be read after it has left the list.
  std::unique_ptr<Overlay> last = std::move(impl_->overlays.back());
  impl_->overlays.pop_back();
  impl_->add_damage(impl_->to_pixels(last->rect()));
}

// Old rects are damaged to uncover what lay beneath, new ones so that the new overlays get
// painted. The assignment comes last because it destroys the old overlays whose rects are read
// first.
void Compositor::set_overlays(std::vector<std::unique_ptr<Overlay>> overlays) {
  for (const auto& old : impl_->overlays) {
    impl_->add_damage(impl_->to_pixels(old->rect()));
  }
  for (const auto& fresh : overlays) {
    impl_->add_damage(impl_->to_pixels(fresh->rect()));
  }
  impl_->overlays = std::move(overlays);
}

// A null `top` just removes the current one.
void Compositor::set_top(std::unique_ptr<Overlay> top) {
  if (impl_->top) {
    impl_->add_damage(impl_->to_pixels(impl_->top->rect()));
  }
  if (top) {
    impl_->add_damage(impl_->to_pixels(top->rect()));
  }
  impl_->top = std::move(top);
}

// Leaves out the top overlay, which overlay_sequence_length includes.
std::size_t Compositor::overlay_count() const noexcept { return impl_->overlays.size(); }
bool Compositor::has_top() const noexcept { return impl_->top != nullptr; }

void Compositor::prepare() {
  Impl& m = *impl_;
  // Page artwork from the asset store is stale once the store has changed.
  bool any_from_asset = false;
  for (const auto& crops : m.page_crops) {
    for (const auto& crop : crops) {
      any_from_asset = any_from_asset || (crop && crop->from_asset);
    }
  }
  // The store is borrowed only when some crop came from it, so the check for an existing borrow
  // cannot fail otherwise.
  if (any_from_asset) {
    std::uint64_t generation = 0;
    {
      auto store = thread_store().try_borrow();
      ensure(static_cast<bool>(store), "the asset store is already borrowed");
      generation = store->generation();
    }
    for (std::size_t g = 0; g < m.page_crops.size(); ++g) {
      for (std::size_t p = 0; p < m.page_crops[g].size(); ++p) {
        auto& crop = m.page_crops[g][p];
        if (crop && crop->from_asset && crop->generation != generation) {
          crop.reset();
          // A stale crop of a hidden page is dropped without damage, since none of its pixels are
          // on the frame.
          if (p == m.shown_pages[g] && m.page_regions[g]) {
            m.add_damage(*m.page_regions[g]);
          }
        }
      }
    }
  }

  // Every overlay is then painted once per frame over one continuous area.
  const std::size_t count = m.overlay_sequence_length();
  if (count == 0) {
    return;
  }
  bool merged = true;
  // A merged box can reach an overlay already visited in this pass, so passes repeat until one
  // merges nothing. Each merge shortens the list, so the loop ends.
  while (merged && m.damage.size() >= 2) {
    merged = false;
    for (std::size_t i = 0; i < count && m.damage.size() >= 2; ++i) {
      merged = m.merge_under(m.overlay_at(i)) || merged;
    }
  }
}

// Returns the rects painted, in frame pixels; the span is empty when nothing was damaged, and the
// target is then left untouched.
std::span<const PixelRect> Compositor::render(PixmapMut target, RasterSource& raster,
                                              std::span<const ControlState> states) {
  Impl& m = *impl_;
  ensure(target.width == m.frame_width && target.height == m.frame_height,
         "render target must match Compositor::frame_size()");
  if (states.size() != m.widgets.size()) {
    counts_differ("one state per control", states.size(), m.widgets.size());
  }
  m.painted.clear();
  prepare();
  if (m.damage.empty()) {
    return m.painted;
  }
  // Runs after prepare, so crops just dropped as stale are cut again here. Only the shown page of
  // each group needs one.
  for (std::size_t g = 0; g < m.page_crops.size(); ++g) {
    if (!m.page_crops[g][m.shown_pages[g]]) {
      m.make_crop(g);
    }
  }
  const Pixmap& faceplate = raster.faceplate(m.scale);
  // The damage list's storage becomes next frame's painted list and back: no allocation.
  std::swap(m.painted, m.damage);
  // `damage` now holds the list cleared above, so what is added from here on counts for the next
  // frame.
  for (const PixelRect& d : m.painted) {
    m.paint(d, target, faceplate, states);
  }
  return m.painted;
}

void Compositor::Impl::paint(const PixelRect& d, PixmapMut target, const Pixmap& faceplate,
                             std::span<const ControlState> states) {
  // A margin of one pixel: anti-aliased edges and filtered sprites see the same neighbours
  // whichever rect they are painted in, so adjacent rects join without seams.
  const PixelRect s = clip_to(PixelRect{d.x - 1, d.y - 1, d.width + 2, d.height + 2}, frame_width, frame_height);
  ensure(!s.is_empty(), "damage is on the frame");
  const std::size_t bytes = std::size_t(s.width) * std::size_t(s.height) * 4;
  // A rect without a margin is the whole frame: it is painted straight into the target, which
  // then holds exactly what the scratch would, and the frame-sized copy is saved.
  const bool direct = s == d;
  auto pixmap = direct ? std::optional<PixmapMut>(target)
                       : PixmapMut::over(grow(scratch, bytes), std::uint32_t(s.width), std::uint32_t(s.height));
  ensure(pixmap.has_value(), "damage rects are non-empty");

  // Faceplate; a picture smaller than the frame leaves transparent what it does not cover.
  const PixelRect face{0, 0, std::int32_t(faceplate.width()), std::int32_t(faceplate.height())};
  const PixelRect covered = intersect(s, face);
  // The scratch still holds the previous rect's pixels. Clearing is skipped when the faceplate
  // copy overwrites all of it.
  if (covered != s) {
    std::memset(pixmap->data, 0, bytes);
  }
  if (!covered.is_empty()) {
    copy_area(faceplate.bytes().data(), face, pixmap->data, s, covered);
  }

  for (std::size_t g = 0; g < page_crops.size(); ++g) {
    const auto& crop = page_crops[g][shown_pages[g]];
    if (!page_regions[g] || !crop) {
      continue;
    }
    const PixelRect region = *page_regions[g];
    const PixelRect area = intersect(region, s);
    if (!area.is_empty()) {
      // Copies rather than blends: the page replaces the faceplate within its region, transparent
      // pixels included.
      copy_area(crop->pixels.bytes().data(), region, pixmap->data, s, area);
    }
  }

  // Maps layout units to positions in the scratch: with scale 2 and s.x = 9, layout x 10 lands on
  // 20 - 9 = 11.
  const Transform transform{scale, 0.0f, 0.0f, scale, -float(s.x), -float(s.y)};
  const std::size_t count = std::min(widgets.size(), layout->controls.size());
  for (std::size_t i = 0; i < count; ++i) {
    const Control& control = layout->controls[i];
    if (!Layout::is_shown(control, shown_pages)) {
      continue;
    }
    const PixelRect rect = to_pixels(control.rect);
    if (!overlaps(rect, s)) {
      continue;
    }
    // States are looked up by control id, whereas widgets go by position in the layout.
    ensure(control.control_id < states.size(), "control id out of range");
    const ControlState& state = states[control.control_id];
    Widget& widget = *widgets[i];
    const PixelRect under = intersect(rect, s);
    // Widgets that draw their own dimmed look are left alone. For the others the pixels beneath
    // must be saved before draw overwrites them.
    const bool fade = state.dimmed && !widget.draws_dimmed() && !under.is_empty();
    const std::size_t row_bytes = std::size_t(under.width) * 4;
    if (fade) {
      grow(dim_scratch, row_bytes * std::size_t(under.height));
      copy_area(pixmap->data, s, dim_scratch.data(), under, under);
    }
    widget.draw(*pixmap, control.rect, transform, state);
    if (fade) {
      // About 60 % of what lay under the widget and 40 % of the widget as drawn.
      for (std::int32_t y = 0; y < under.height; ++y) {
        const std::uint8_t* saved = dim_scratch.data() + std::size_t(y) * row_bytes;
        std::uint8_t* drawn =
            pixmap->data +
            (std::size_t(under.y - s.y + y) * std::size_t(s.width) + std::size_t(under.x - s.x)) * 4;
        for (std::size_t b = 0; b < row_bytes; ++b) {
          // The weights 154 and 102 add up to 256 and 128 rounds: saved 200 and drawn 100 give
          // 41128 >> 8 = 160. The largest sum, 65408, still yields 255, so nothing wraps.
          drawn[b] = std::uint8_t((saved[b] * 154u + drawn[b] * 102u + 128u) >> 8);
        }
      }
    }
  }

  for_each_overlay([&](Overlay& overlay) {
    if (overlaps(to_pixels(overlay.rect()), s)) {
      overlay.draw(*pixmap, transform);
    }
  });

  if (!direct) {
    // Only d goes back to the target; the margin served as context for its edge pixels.
    copy_area(pixmap->data, s, target.data,
              PixelRect{0, 0, std::int32_t(target.width), std::int32_t(target.height)}, d);
  }
}

}  // namespace ondrel
