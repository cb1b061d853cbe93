#include "prismel/engine.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "lanes.hpp"
#include "mix_forms.hpp"
#include "ondrel/base/round.hpp"
#include "prismel/grids.hpp"

namespace prismel {
namespace {

constexpr std::size_t ANALYSIS_HOP = 512;
constexpr std::size_t ANALYSIS_OVERLAP = 4;
constexpr std::size_t PEAK_CAPACITY = 512;
// The Mix ramp moves by this share of its step on each sample of a control block.
constexpr float INVERSE_CONTROL_BLOCK = 1.0f / static_cast<float>(CONTROL_BLOCK);
// The Mix smoothing's time constant.
constexpr float MIX_SMOOTHING_SECONDS = 0.01f;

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

// ---- The per-sample stages of run, a chunk at a time (their SSE2 and AVX forms are in
// mix_forms.cpp, chosen through the kernel table) ----

constexpr std::size_t LANE_GROUP = 4;
// Chunks are padded for the widest form (eight floats, four doubles per AVX register).
constexpr std::size_t PADDING = 8;
static_assert(CONTROL_BLOCK % PADDING == 0);

std::size_t padded(std::size_t count) noexcept { return (count + PADDING - 1) / PADDING * PADDING; }

// Copies `count` floats, at most a control block's worth: a register at a time rather than by
// a library call, which costs more than the copy for so few.
void copy_floats(const float* from, std::size_t count, float* to) noexcept {
  std::size_t i = 0;
  for (; i + LANE_GROUP <= count; i += LANE_GROUP) {
    _mm_storeu_ps(to + i, _mm_loadu_ps(from + i));
  }
  for (; i < count; ++i) {
    to[i] = from[i];
  }
}

// The mix gains of the first `count` samples of a control block that starts `position` samples
// in, while the Mix ramp moves. The ramp reaches the new Mix on the last sample of the control
// block.
void ramp_gains(float start, float step, std::uint64_t position, std::size_t count, double* wet,
                double* dry) noexcept {
  float last_m = -1.0f;
  MixGains gains = mix_gains(last_m);
  for (std::size_t i = 0; i < count; ++i) {
    const float m = start + step * static_cast<float>(position + 1 + i);
    if (m != last_m) {
      last_m = m;
      gains = mix_gains(m);
    }
    wet[i] = gains.wet;
    dry[i] = gains.dry;
  }
}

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
      bank_(PEAK_CAPACITY, std::max({lin_grid_.size(), irregular_grid_.size(), tet_grid_.size()}),
            static_cast<double>(sample_rate)),
      observation_(Observation::empty()),
      params_(default_values()),
      sample_rate_(sample_rate),
      mix_coef_(1.0f -
                std::exp(-1.0f / std::max(INVERSE_CONTROL_BLOCK * sample_rate * MIX_SMOOTHING_SECONDS, 1.0f))) {
  // About 100 ms of analysis frames before an unmatched voice lets go.
  const double frames =
      ondrel::round_half_away(static_cast<double>(sample_rate) * 0.1 / static_cast<double>(ANALYSIS_HOP));
  bank_.controls.miss_frames = static_cast<std::uint32_t>(std::max(1.0, frames));
  bank_.controls.glide_per_update = 1.0 - std::exp(-1.0 / 8.0);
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
  BankControls& bank = bank_.controls;
  bank.amount_a = percent(A_AMOUNT);
  bank.amount_b = percent(B_AMOUNT);
  bank.ratio_a = choice_ratio(value(A_MULTIPLIER), value(A_DIVISOR));
  bank.ratio_b = choice_ratio(value(B_MULTIPLIER), value(B_DIVISOR));
  bank.resonance = static_cast<double>(value(RESONANCE)) * 2.0 * 0.01;
  bank.tone_db_per_octave = value(TONE);
  // The damping whose band-pass is Width cents wide. sinh is the dearest part of a control
  // read and Width seldom moves, so the result is kept with the exact bits it came from.
  const std::uint32_t width_bits = std::bit_cast<std::uint32_t>(value(WIDTH));
  if (!width_known_ || width_bits != width_bits_) {
    width_known_ = true;
    width_bits_ = width_bits;
    width_damping_ = 2.0 * std::sinh(static_cast<double>(value(WIDTH)) * std::numbers::ln2 / 2400.0);
  }
  bank.width_damping = width_damping_;
  bank.min_damping = 0.25 * bank.width_damping;
  bank.focus = std::clamp(percent(FOCUS), 0.0, 1.0);

  const double speed = std::clamp(percent(SPEED), 0.0, 1.0);
  // NaN at first, so the first read always sets the Speed values.
  if (!(speed == speed_)) {
    speed_ = speed;
    bank.set_speed(speed, bank_.sample_rate);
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
      mix_ramp_step_ = (next - old) * INVERSE_CONTROL_BLOCK;
      control_position_ = 0;
    }
    const std::size_t count = std::min(n - p, static_cast<std::size_t>(CONTROL_BLOCK - control_position_));
    float* right = channels.size() >= 2 ? channels[1].data() + p : nullptr;
    run(channels[0].data() + p, right, count, control_position_);
    control_position_ += count;
    p += count;
  }
  total_ += n;
}

void PrismelEngine::run(float* left, float* right, std::size_t count, std::uint64_t position) noexcept {
  const bool stereo = right != nullptr && stereo_;
  const std::size_t lanes = padded(count);
  Chunk& c = chunk_;
  // The host's samples, copied so that whole registers may read past `count`: the padding is
  // zeros and never reaches the host or the bank.
  copy_floats(left, count, c.in_left.data());
  std::fill(c.in_left.begin() + count, c.in_left.begin() + lanes, 0.0f);
  if (stereo) {
    copy_floats(right, count, c.in_right.data());
    std::fill(c.in_right.begin() + count, c.in_right.begin() + lanes, 0.0f);
  }
  // The bank's instruction set picks the forms: AVX wherever the bank runs AVX2 or wider.
  const Kernels& forms = kernels(bank_.isa());
  forms.clean_inputs(c.in_left.data(), stereo ? c.in_right.data() : nullptr, lanes, c.analysis.data(), c.x.data(),
                     c.x_left.data(), c.x_right.data());

  // The bank takes the whole chunk at once (trackers, voices and its clock), which lets it keep
  // its lanes in registers; the mix follows for the whole chunk too.
  bank_.process(c.x.data(), c.x_left.data(), c.x_right.data(), count, stereo, c.wet_left.data(),
                c.wet_right.data());
  std::fill(c.wet_left.begin() + count, c.wet_left.begin() + lanes, 0.0);
  std::fill(c.wet_right.begin() + count, c.wet_right.begin() + lanes, 0.0);
  GainLanes gains{nullptr, nullptr, {}, dry_cut_};
  if (mix_ramp_step_ == 0.0f) {
    // step · k is a zero of step's sign for every sample number k, so every sample's m is the
    // same sum and one evaluation serves the chunk.
    gains.steady = mix_gains(mix_ramp_start_ + mix_ramp_step_ * static_cast<float>(position + 1));
  } else {
    ramp_gains(mix_ramp_start_, mix_ramp_step_, position, count, c.wet_gain.data(), c.dry_gain.data());
    std::fill(c.wet_gain.begin() + count, c.wet_gain.begin() + lanes, 0.0);
    std::fill(c.dry_gain.begin() + count, c.dry_gain.begin() + lanes, 0.0);
    gains.wet = c.wet_gain.data();
    gains.dry = c.dry_gain.data();
  }
  forms.mix_lanes(c.wet_left.data(), c.in_left.data(), gains, lanes, c.mix.data(), c.out.data());
  copy_floats(c.out.data(), count, left);
  if (right != nullptr) {
    if (stereo) {
      forms.mix_lanes(c.wet_right.data(), c.in_right.data(), gains, lanes, c.mix.data(), c.out.data());
    }
    // Mono sends the processed left channel to both outputs.
    copy_floats(c.out.data(), count, right);
  }

  stft_.push(std::span<const float>(c.analysis.data(), count), [this](const qel::StftFrame& frame) {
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
  observation_.observe(total_, bank_, detector_, static_cast<float>(gains.dry), static_cast<float>(gains.wet),
                       dry_cut_, sample_rate_);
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
