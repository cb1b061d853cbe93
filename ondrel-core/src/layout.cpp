/*
 * Answers questions about a fixed set of controls and page groups: their names, which are visible
 * for a given choice of pages, and which one lies at a point. The choice of pages is passed in by
 * the caller and not stored here.
 */
#include "ondrel/core/layout.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "ondrel/base/invariant.hpp"

namespace ondrel {

namespace {

// Indexed by the tag's numeric value, so the order must match the enumerators.
constexpr std::array<std::string_view, 13> KIND_NAMES{
    "knob",   "fader", "selector", "toggle", "button", "dropdown", "preset",
    "action", "scope", "meter",    "canvas", "radio",  "tab",
};

}  // namespace

std::string_view kind_name(ControlKind::Tag tag) noexcept { return KIND_NAMES[static_cast<std::size_t>(tag)]; }

std::string_view ControlKind::name() const noexcept { return kind_name(tag); }

std::string Control::design_name() const {
  // Radio controls are named by group and number, as in "radio.wave.2", instead of by id.
  if (kind.tag == ControlKind::Tag::Radio) {
    return "radio." + std::string(kind.group) + "." + std::to_string(kind.number);
  }
  return std::string(kind.name()) + "." + std::string(id);
}

const Control& Layout::control(ControlId id) const noexcept {
  ensure(id < controls.size(), "control id out of range");
  return controls[id];
}

std::optional<std::uint16_t> Layout::page_group(std::string_view name) const noexcept {
  for (std::size_t g = 0; g < page_groups.size(); ++g) {
    if (page_groups[g].name == name) {
      // Refused rather than cast, since index 65536 would wrap to 0 and name the wrong group.
      if (g > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
      }
      return static_cast<std::uint16_t>(g);
    }
  }
  return std::nullopt;
}

std::vector<const Control*> Layout::tabs(std::uint16_t group) const {
  std::vector<const Control*> found;
  if (group >= page_groups.size()) {
    return found;
  }
  const std::string_view name = page_groups[group].name;
  for (const Control& c : controls) {
    if (c.kind.tag == ControlKind::Tag::Tab && c.kind.group == name) {
      // These point into the layout's controls and are valid only as long as those are.
      found.push_back(&c);
    }
  }
  // Stable, so tabs with equal numbers keep their layout order.
  std::stable_sort(found.begin(), found.end(),
                   [](const Control* a, const Control* b) { return a->kind.number < b->kind.number; });
  return found;
}

bool Layout::is_shown(const Control& control, std::span<const std::uint16_t> shown_pages) noexcept {
  if (!control.page) {
    return true;
  }
  const auto [group, page] = *control.page;
  if (group < shown_pages.size()) {
    return shown_pages[group] == page;
  }
  // A group without an entry counts as showing page 0.
  return page == 0;
}

std::optional<ControlId> Layout::hit_test_shown(std::span<const std::uint16_t> shown_pages, float x,
                                                float y) const noexcept {
  // Goes backwards because later controls are painted over earlier ones, so the topmost match
  // wins.
  for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
    if (it->kind.is_display_only() || !is_shown(*it, shown_pages)) {
      continue;
    }
    if (it->rect.contains(x, y)) {
      return it->control_id;
    }
  }
  return std::nullopt;
}

}  // namespace ondrel
