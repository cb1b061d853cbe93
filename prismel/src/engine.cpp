#include "prismel/engine.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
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

// ---- The per-sample stages of run, a chunk at a time ----------------------------------------
// They run on SSE2 registers (baseline x86-64: four floats or two doubles per register) or,
// where the bank runs AVX2 or AVX-512 lanes, on AVX registers (eight floats or four doubles;
// compiled for AVX alone, so no multiply is fused into an add), over the chunk padded to a
// multiple of eight samples. Every lane performs exactly the scalar operation of the formula it
// implements, in the same order and the same precision (IEEE arithmetic is the same in a vector
// lane as in a scalar register; the build neither contracts nor reassociates), so both forms
// give the results of the plain per-sample loop, bit for bit (reference::mixed in
// tests/reference.hpp).

constexpr std::size_t LANE_GROUP = 4;
// Chunks are padded for the widest form (eight floats, four doubles per AVX register).
constexpr std::size_t PADDING = 8;
static_assert(CONTROL_BLOCK % PADDING == 0);

std::size_t padded(std::size_t count) noexcept { return (count + PADDING - 1) / PADDING * PADDING; }

// What the filters and the analysis see of a host sample: a NaN or an infinity would stay in
// their recursive state for ever, so it counts as silence there. Four samples at once:
// |x| <= FLT_MAX fails exactly for NaN (unordered) and ±inf, whose lanes the mask clears to
// +0, the scalar form's 0.0f; a finite sample keeps every bit, −0 included.
__m128 sanitized(__m128 x) noexcept {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), x);
  return _mm_and_ps(x, _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max())));
}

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

void store_as_doubles(double* to, __m128 x) noexcept {
  _mm_store_pd(to, _mm_cvtps_pd(x));
  _mm_store_pd(to + 2, _mm_cvtps_pd(_mm_movehl_ps(x, x)));
}

// Per sample i < lanes (a multiple of eight): clean_left = sanitized(left[i]), clean_right =
// sanitized(right[i]) or 0 without a right channel, and the analysis signal
// sanitized((clean_left + clean_right) · 0.5f) in stereo (two huge finite channels can still
// sum to infinity), clean_left alone otherwise; x, x_left and x_right get them in double.
void clean_inputs(const float* left, const float* right, std::size_t lanes, float* analysis,
                  double* x, double* x_left, double* x_right) noexcept {
  for (std::size_t i = 0; i < lanes; i += LANE_GROUP) {
    const __m128 clean_left = sanitized(_mm_load_ps(left + i));
    __m128 clean_right = _mm_setzero_ps();
    __m128 mono = clean_left;
    if (right != nullptr) {
      clean_right = sanitized(_mm_load_ps(right + i));
      mono = sanitized(_mm_mul_ps(_mm_add_ps(clean_left, clean_right), _mm_set1_ps(0.5f)));
    }
    _mm_store_ps(analysis + i, mono);
    store_as_doubles(x + i, mono);
    store_as_doubles(x_left + i, clean_left);
    store_as_doubles(x_right + i, clean_right);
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

struct GainLanes {
  // Per sample while the ramp moves; null when every sample has the gains `steady`.
  const double* wet;
  const double* dry;
  MixGains steady;
  bool dry_cut;
};

// gain.wet · (wet + (dry_cut ? 0 : dry)) + gain.dry · dry on two samples, `dry` being the host's
// own sample (non-finite ones included). `through` is all ones, or all zeros with Dry Cut: the
// masked dry sample is then +0.0, the scalar form's 0.0.
__m128d mixed(__m128d wet, __m128d dry, __m128d wet_gain, __m128d dry_gain,
              __m128d through) noexcept {
  return _mm_add_pd(_mm_mul_pd(wet_gain, _mm_add_pd(wet, _mm_and_pd(dry, through))),
                    _mm_mul_pd(dry_gain, dry));
}

// Bit i set when sample i of the pair lies beyond full scale (a NaN does not).
int beyond_full_scale(__m128d y) noexcept {
  const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), y);
  return _mm_movemask_pd(_mm_cmpgt_pd(magnitude, _mm_set1_pd(1.0)));
}

// The second pass of both mix forms below: soft_clip of every kept mix, for a chunk where some
// sample lies beyond full scale.
void bend_beyond_full_scale(const double* mix, std::size_t lanes, float* out) noexcept {
  for (std::size_t i = 0; i < lanes; ++i) {
    out[i] = static_cast<float>(soft_clip(mix[i]));
  }
}

// One channel's output for `lanes` samples (a multiple of eight): soft_clip of the mix,
// converted to float. soft_clip returns every sample with |y| <= 1 (and NaN) unchanged, so the
// vector pass converts y itself; only when some sample lies beyond full scale does a second,
// scalar pass bend those from the mix it kept in `mix` (and for the others it would store
// float(y) again).
void mix_lanes(const double* wet, const float* dry, const GainLanes& gains, std::size_t lanes,
               double* mix, float* out) noexcept {
  const __m128d through = _mm_castsi128_pd(_mm_set1_epi32(gains.dry_cut ? 0 : -1));
  const __m128d steady_wet = _mm_set1_pd(gains.steady.wet);
  const __m128d steady_dry = _mm_set1_pd(gains.steady.dry);
  const auto gain = [](const double* ramp, __m128d steady, std::size_t i) {
    return ramp != nullptr ? _mm_load_pd(ramp + i) : steady;
  };
  int beyond = 0;
  for (std::size_t i = 0; i < lanes; i += LANE_GROUP) {
    const __m128 dry4 = _mm_load_ps(dry + i);
    const __m128d low =
        mixed(_mm_load_pd(wet + i), _mm_cvtps_pd(dry4), gain(gains.wet, steady_wet, i),
              gain(gains.dry, steady_dry, i), through);
    const __m128d high = mixed(_mm_load_pd(wet + i + 2), _mm_cvtps_pd(_mm_movehl_ps(dry4, dry4)),
                               gain(gains.wet, steady_wet, i + 2),
                               gain(gains.dry, steady_dry, i + 2), through);
    beyond |= beyond_full_scale(low) | beyond_full_scale(high);
    _mm_store_pd(mix + i, low);
    _mm_store_pd(mix + i + 2, high);
    _mm_store_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
  }
  if (beyond != 0) {
    bend_beyond_full_scale(mix, lanes, out);
  }
}

// The AVX forms of sanitized, clean_inputs and mix_lanes, lane for lane the same operations.
// Their wide loads and stores are the unaligned kind, which cost nothing extra on the 32-byte
// aligned chunk buffers and stay correct wherever the engine happens to live.
__attribute__((target("avx"))) __m256 sanitized_avx(__m256 x) noexcept {
  const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  const __m256 finite =
      _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::max()), _CMP_LE_OQ);
  return _mm256_and_ps(x, finite);
}

// Eight floats that were just stored four at a time: two loads of four, each of which the
// processor forwards from one store, where one wide load would wait for both to reach the cache.
__attribute__((target("avx"))) __m256 load_by_halves(const float* from) noexcept {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(from)), _mm_load_ps(from + 4), 1);
}

__attribute__((target("avx"))) void store_as_doubles_avx(double* to, __m256 x) noexcept {
  _mm256_storeu_pd(to, _mm256_cvtps_pd(_mm256_castps256_ps128(x)));
  _mm256_storeu_pd(to + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
}

__attribute__((target("avx"))) void clean_inputs_avx(const float* left, const float* right,
                                                     std::size_t lanes, float* analysis,
                                                     double* x, double* x_left,
                                                     double* x_right) noexcept {
  for (std::size_t i = 0; i < lanes; i += 8) {
    const __m256 clean_left = sanitized_avx(load_by_halves(left + i));
    __m256 clean_right = _mm256_setzero_ps();
    __m256 mono = clean_left;
    if (right != nullptr) {
      clean_right = sanitized_avx(load_by_halves(right + i));
      mono = sanitized_avx(
          _mm256_mul_ps(_mm256_add_ps(clean_left, clean_right), _mm256_set1_ps(0.5f)));
    }
    _mm256_storeu_ps(analysis + i, mono);
    store_as_doubles_avx(x + i, mono);
    store_as_doubles_avx(x_left + i, clean_left);
    store_as_doubles_avx(x_right + i, clean_right);
  }
}

__attribute__((target("avx"))) void mix_lanes_avx(const double* wet, const float* dry,
                                                  const GainLanes& gains, std::size_t lanes,
                                                  double* mix, float* out) noexcept {
  const __m256d through = _mm256_castsi256_pd(_mm256_set1_epi32(gains.dry_cut ? 0 : -1));
  const __m256d steady_wet = _mm256_set1_pd(gains.steady.wet);
  const __m256d steady_dry = _mm256_set1_pd(gains.steady.dry);
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d one = _mm256_set1_pd(1.0);
  int beyond = 0;
  for (std::size_t i = 0; i < lanes; i += 4) {
    const __m256d host = _mm256_cvtps_pd(_mm_load_ps(dry + i));
    const __m256d through_dry = _mm256_add_pd(_mm256_loadu_pd(wet + i), _mm256_and_pd(host, through));
    const bool ramp = gains.wet != nullptr;
    const __m256d wet_gain = ramp ? _mm256_loadu_pd(gains.wet + i) : steady_wet;
    const __m256d dry_gain = ramp ? _mm256_loadu_pd(gains.dry + i) : steady_dry;
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(wet_gain, through_dry),
                                    _mm256_mul_pd(dry_gain, host));
    beyond |= _mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, y), one, _CMP_GT_OQ));
    _mm256_storeu_pd(mix + i, y);
    _mm_store_ps(out + i, _mm256_cvtpd_ps(y));
  }
  if (beyond != 0) {
    bend_beyond_full_scale(mix, lanes, out);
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
    width_damping_ =
        2.0 * std::sinh(static_cast<double>(value(WIDTH)) * std::numbers::ln2 / 2400.0);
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
  // The AVX forms wherever the bank found AVX2 (which includes AVX) and uses it.
  const bool avx = bank_.isa() != Isa::Base;
  const auto clean = avx ? clean_inputs_avx : clean_inputs;
  const auto mix = avx ? mix_lanes_avx : mix_lanes;
  clean(c.in_left.data(), stereo ? c.in_right.data() : nullptr, lanes, c.analysis.data(),
        c.x.data(), c.x_left.data(), c.x_right.data());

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
    ramp_gains(mix_ramp_start_, mix_ramp_step_, position, count, c.wet_gain.data(),
               c.dry_gain.data());
    std::fill(c.wet_gain.begin() + count, c.wet_gain.begin() + lanes, 0.0);
    std::fill(c.dry_gain.begin() + count, c.dry_gain.begin() + lanes, 0.0);
    gains.wet = c.wet_gain.data();
    gains.dry = c.dry_gain.data();
  }
  mix(c.wet_left.data(), c.in_left.data(), gains, lanes, c.mix.data(), c.out.data());
  copy_floats(c.out.data(), count, left);
  if (right != nullptr) {
    if (stereo) {
      mix(c.wet_right.data(), c.in_right.data(), gains, lanes, c.mix.data(), c.out.data());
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
