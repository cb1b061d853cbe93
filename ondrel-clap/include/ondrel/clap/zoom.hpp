#pragma once
// Editor zoom steps: the editor is always shown at its base size times one of five levels.
// Pure functions, used by the gui extension (host size requests) and the state chunk (stored
// zoom).

#include <array>
#include <cstdint>

namespace ondrel::clap {

inline constexpr std::array<float, 5> ZOOM_LEVELS = {0.75f, 1.0f, 1.25f, 1.5f, 2.0f};

// The level closest to z; ties go to the smaller level.
float nearest_zoom(float z) noexcept;

// The level whose area best matches width x height against the base size (the geometric
// mean of the two axis ratios); a non-finite ratio counts as 1.
float zoom_for_size(double base_width, double base_height, double width, double height) noexcept;

struct SnappedSize {
  float zoom;
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const SnappedSize&) const = default;
};

// A host's requested size snapped to the nearest zoom level: the level, and base size x level
// rounded (halves away from zero) and limited to 0 .. 2^32 - 1.
SnappedSize snap(double width, double height, double base_width, double base_height) noexcept;

// base x zoom rounded (halves away from zero) and limited to 0 .. 2^32 - 1.
std::uint32_t zoomed_length(double base, float zoom) noexcept;

}  // namespace ondrel::clap
