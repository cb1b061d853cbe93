#include "ondrel/clap/zoom.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "ondrel/base/round.hpp"

namespace ondrel::clap {

float nearest_zoom(float z) noexcept {
  // Distances compare as the bit patterns of non-negative floats, which order like the floats
  // themselves and give NaN a fixed place (beyond every number).
  const auto distance = [z](float level) { return std::bit_cast<std::uint32_t>(std::fabs(level - z)); };
  float best = ZOOM_LEVELS[0];
  std::uint32_t best_distance = distance(best);
  for (float level : ZOOM_LEVELS) {
    const std::uint32_t d = distance(level);
    if (d < best_distance) {
      best = level;
      best_distance = d;
    }
  }
  return best;
}

float zoom_for_size(double base_width, double base_height, double width, double height) noexcept {
  const double d = std::sqrt((width / base_width) * (height / base_height));
  // Beyond the float range the conversion would give infinity, which counts as 1 too.
  const bool finite = std::isfinite(d) && d <= std::numeric_limits<float>::max();
  return nearest_zoom(finite ? static_cast<float>(d) : 1.0f);
}

std::uint32_t zoomed_length(double base, float zoom) noexcept {
  const double v = round_half_away(base * static_cast<double>(zoom));
  if (!(v > 0.0)) {
    return 0;
  }
  if (v >= 4294967295.0) {
    return 4294967295u;
  }
  return static_cast<std::uint32_t>(v);
}

SnappedSize snap(double width, double height, double base_width, double base_height) noexcept {
  const float zoom = zoom_for_size(base_width, base_height, width, height);
  return {zoom, zoomed_length(base_width, zoom), zoomed_length(base_height, zoom)};
}

}  // namespace ondrel::clap
