#include "prismel/engine.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ondrel/base/round.hpp"
#include "prismel/grids.hpp"

namespace prismel {
namespace {

constexpr std::size_t ANALYSIS_HOP = 512;
constexpr std::size_t ANALYSIS_OVERLAP = 4;
constexpr std::size_t PEAK_CAPACITY = 512;

struct MixGains {
  double wet;
  double dry;
};

// Equal-power crossfade between the input and the boosted signal.
MixGains mix_gains(float m) noexcept {
  if (m >= 1.0f) {
    return {1.0, 0.0};
  }
  if (m <= 0.0f) {
    return {0.0, 1.0};
  }
  const double angle = static_cast<double>(m) * std::numbers::pi / 2.0;
  return {std::sin(angle), std::cos(angle)};
}

// Transparent up to full scale, then bends towards ±2 (continuous at ±1).
double soft_clip(double y) noexcept {
  const double magnitude = std::abs(y);
  if (magnitude > 1.0) {
    return std::copysign(1.0 + std::tanh(magnitude - 1.0), y);
  }
  return y;
}

// What the filters and the analysis see of a host sample: a NaN or an infinity would stay in
// their recursive state for ever, so it counts as silence there.
float sanitized(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

double choice_ratio(float multiplier, float divisor) noexcept {
  const double m = std::max(ondrel::round_half_away(static_cast<double>(multiplier)), 0.0);
  const double d = std::max(ondrel::round_half_away(static_cast<double>(divisor)), 0.0);
  return (m + 1.0) / (d + 1.0);
}

}  // namespace

PrismelEngine::PrismelEngine(float sample_rate)
    : lin_grid_(grids::linear(static_cast<double>(sample_rate))),
      irregular_grid_(grids::irregular()),
      tet_grid_(grids::tempered()),
      stft_(ANALYSIS_SIZE, ANALYSIS_OVERLAP, ANALYSIS_SIZE, ANALYSIS_HOP),
      detector_(ANALYSIS_SIZE),
      bank_(PEAK_CAPACITY,
            std::max({lin_grid_.size(), irregular_grid_.size(), tet_grid_.size()}),
            static_cast<double>(sample_rate)),
      observation_(Observation::empty()),
      params_(default_values()),
      sample_rate_(sample_rate),
      mix_coef_(1.0f - std::exp(-1.0f / std::max(0.03125f * sample_rate * 0.01f, 1.0f))) {
  // About 100 ms of analysis frames before an unmatched voice lets go.
  const double frames = ondrel::round_half_away(static_cast<double>(sample_rate) * 0.1 /
                                                static_cast<double>(ANALYSIS_HOP));
  bank_.miss_limit = static_cast<std::uint32_t>(std::max(1.0, frames));
  bank_.glide_rate = 1.0 - std::exp(-1.0 / 8.0);
  controls();
  mix_ = mix_target_;
}

std::unique_ptr<PrismelEngine> PrismelEngine::make(float sample_rate) {
  return std::make_unique<PrismelEngine>(sample_rate);
}

void PrismelEngine::set_param(std::size_t index, float value) noexcept {
  if (index < params_.size()) {
    params_[index] = value;
  }
}

void PrismelEngine::controls() noexcept {
  ++control_reads_;
  const auto value = [this](Param p) { return params_[p]; };
  const auto percent = [&](Param p) { return static_cast<double>(value(p)) * 0.01; };

  detector_.set_threshold_db(value(THRESHOLD));
  bank_.amount_a = percent(A_AMOUNT);
  bank_.amount_b = percent(B_AMOUNT);
  bank_.ratio_a = choice_ratio(value(A_MULTIPLIER), value(A_DIVISOR));
  bank_.ratio_b = choice_ratio(value(B_MULTIPLIER), value(B_DIVISOR));
  bank_.resonance = static_cast<double>(value(RESONANCE)) * 2.0 * 0.01;
  bank_.tone = value(TONE);
  // The damping whose band-pass is Width cents wide.
  bank_.width_damping =
      2.0 * std::sinh(static_cast<double>(value(WIDTH)) * std::numbers::ln2 / 2400.0);
  bank_.min_damping = 0.25 * bank_.width_damping;
  bank_.focus = std::clamp(percent(FOCUS), 0.0, 1.0);

  const double speed = std::clamp(percent(SPEED), 0.0, 1.0);
  if (speed != bank_.speed) {
    const double rate = bank_.sample_rate;
    const double b = 1.0 - speed;
    bank_.speed = speed;
    bank_.attack = 1.0 - std::exp(-1.0 / (std::pow(30.0, b) * 0.005 * rate));
    bank_.release = 1.0 - std::exp(-1.0 / (std::pow(2.0, 3.0 * b) * 0.08 * rate));
    bank_.hold = static_cast<std::uint64_t>(std::floor(std::pow(10.0, b) * 0.04 * rate));
    bank_.confirm_frames = static_cast<std::uint32_t>(ondrel::round_half_away(4.0 * b)) + 1;
  }

  dry_cut_ = value(DRY_CUT) >= 0.5f;
  stereo_ = ondrel::round_half_away(value(MODE)) == 1.0f;
  mix_target_ = std::clamp(value(MIX) * 0.01f, 0.0f, 1.0f);
}

std::span<const double> PrismelEngine::selected_grid() const noexcept {
  const float grid = ondrel::round_half_away(params_[GRID]);
  if (grid == 0.0f) {
    return lin_grid_;
  }
  if (grid == 2.0f) {
    return tet_grid_;
  }
  return irregular_grid_;
}

void PrismelEngine::process(std::span<const std::span<float>> channels) noexcept {
  if (channels.empty()) {
    return;
  }
  std::size_t n = channels[0].size();
  for (const std::span<float>& channel : channels) {
    n = std::min(n, channel.size());
  }
  if (n == 0) {
    return;
  }

  std::size_t p = 0;
  while (p < n) {
    if (control_position_ == CONTROL_BLOCK) {
      controls();
      if (new_frame_) {
        new_frame_ = false;
        bank_.frame(detector_.peaks(), selected_grid());
      }
      const float old = mix_;
      float next = old + (mix_target_ - old) * mix_coef_;
      if (std::abs(mix_target_ - next) < 1e-6f) {
        next = mix_target_;
      }
      mix_ = next;
      mix_ramp_start_ = old;
      mix_ramp_step_ = (next - old) * 0.03125f;
      control_position_ = 0;
    }
    const std::size_t count =
        std::min(n - p, static_cast<std::size_t>(CONTROL_BLOCK - control_position_));
    float* right = channels.size() >= 2 ? channels[1].data() + p : nullptr;
    run(channels[0].data() + p, right, count, control_position_);
    control_position_ += count;
    p += count;
  }
  total_ += n;
}

void PrismelEngine::run(float* left, float* right, std::size_t count,
                        std::uint64_t position) noexcept {
  const bool stereo = right != nullptr && stereo_;
  std::array<float, CONTROL_BLOCK> analysis;
  float last_m = -1.0f;
  MixGains gains = mix_gains(last_m);

  // The bank takes the whole chunk at once (trackers, voices and its clock), which lets it keep
  // its lanes in registers; the mix follows per sample.
  std::array<double, CONTROL_BLOCK> x{};
  std::array<double, CONTROL_BLOCK> x_left{};
  std::array<double, CONTROL_BLOCK> x_right{};
  for (std::size_t i = 0; i < count; ++i) {
    const float clean_left = sanitized(left[i]);
    const float clean_right = sanitized(stereo ? right[i] : 0.0f);
    // Two huge finite channels can still sum to infinity.
    analysis[i] = stereo ? sanitized((clean_left + clean_right) * 0.5f) : clean_left;
    x[i] = analysis[i];
    x_left[i] = clean_left;
    x_right[i] = clean_right;
  }
  std::array<double, CONTROL_BLOCK> wet_lefts;
  std::array<double, CONTROL_BLOCK> wet_rights;
  bank_.process(x.data(), x_left.data(), x_right.data(), count, stereo, wet_lefts.data(),
                wet_rights.data());

  for (std::size_t i = 0; i < count; ++i) {
    const float in_left = left[i];
    const float in_right = stereo ? right[i] : 0.0f;
    const double wet_left = wet_lefts[i];
    const double wet_right = wet_rights[i];

    // The ramp reaches the new Mix on the last sample of the control block.
    const float m = mix_ramp_start_ + mix_ramp_step_ * static_cast<float>(position + 1 + i);
    if (m != last_m) {
      last_m = m;
      gains = mix_gains(m);
    }
    const double dry_left = in_left;
    const double y_left =
        soft_clip(gains.wet * (wet_left + (dry_cut_ ? 0.0 : dry_left)) + gains.dry * dry_left);
    left[i] = static_cast<float>(y_left);
    if (right != nullptr) {
      if (stereo) {
        const double dry_right = in_right;
        right[i] = static_cast<float>(soft_clip(
            gains.wet * (wet_right + (dry_cut_ ? 0.0 : dry_right)) + gains.dry * dry_right));
      } else {
        // Mono sends the processed left channel to both outputs.
        right[i] = static_cast<float>(y_left);
      }
    }
  }

  stft_.push(std::span<const float>(analysis.data(), count), [this](const qel::StftFrame& frame) {
    detector_.detect(frame, sample_rate_);
    // A frame can only overflow single precision with absurd input (beyond 10^16); its
    // smoothed power would then never recover, so the analysis starts afresh instead.
    if (!std::isfinite(detector_.mean_power())) {
      const std::span<const float> power = detector_.smoothed_power();
      if (std::any_of(power.begin(), power.end(), [](float v) { return !std::isfinite(v); })) {
        detector_.restart();
      }
    }
    new_frame_ = true;
  });
}

void PrismelEngine::frame(ondrel::FunctionRef<void(std::span<const float>)> sink) noexcept {
  const MixGains gains = mix_gains(mix_);
  observation_.observe(total_, bank_, detector_, static_cast<float>(gains.dry),
                       static_cast<float>(gains.wet), dry_cut_, sample_rate_);
  observation_.to_frame(telemetry_);
  sink(std::span<const float>(telemetry_));
}

void PrismelEngine::reset() noexcept {
  controls();
  mix_ = mix_target_;
  bank_.clear();
  stft_.restart();
  detector_.restart();
  new_frame_ = false;
  control_position_ = CONTROL_BLOCK;
  total_ = 0;
}

}  // namespace prismel
