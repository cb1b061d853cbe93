#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "bank_detail.hpp"
#include "lanes.hpp"
#include "prismel/bank.hpp"

// The control update, every CONTROL_BLOCK (32) samples for each non-idle voice: the glide towards the goal,
// the damping, and the self-oscillation hold. Memos and shortcuts make it faster than the
// plain update (reference::control in tests/reference.hpp), which it equals to the bit.

namespace prismel {
namespace {

// The largest damping change of one control update (holding_damping's max_step).
constexpr double MAX_DAMPING_STEP = 0.05;

// min(0.5/(32·2π·f/rate), 0.05): the largest damping change of one control update, as
// qel::Resonator::holding_damping bounds it with n = CONTROL_BLOCK (32) and max_step
// MAX_DAMPING_STEP (0.05).
double holding_step(double f, double rate) noexcept {
  // The quotient falls to 0.05 at f = rate/(128π·0.05) ≈ 0.0497359·rate. Up to 0.0497·rate it
  // is at least 1.0007·0.05 before rounding, and its four roundings (with that of the
  // threshold) move it by less than 1e-15 relative, so the minimum is certainly 0.05 there.
  if (f <= 0.0497 * rate) {
    return MAX_DAMPING_STEP;
  }
  return std::min(0.5 / (static_cast<double>(CONTROL_BLOCK) * (2.0 * std::numbers::pi) * f / rate),
                  MAX_DAMPING_STEP);
}

// Adds each sample's contributions to its wet sum in voice order. Four samples at a time, so
// that their independent sums overlap.

}  // namespace

void Bank::control(std::size_t voice, std::size_t channels) noexcept {
  const std::uint8_t list[] = {static_cast<std::uint8_t>(voice)};
  control_voices(list, 1, channels);
}

void Bank::control_voices(const std::uint8_t* list, std::size_t count, std::size_t channels) noexcept {
  // No voice's update reads what another's writes, so the updates run stage by stage across
  // the voices: the dependent chains of log, exp and tan of different voices then overlap
  // instead of each waiting for the one before. Each voice still takes exactly its own
  // operations in its own order.

  // Which active voices glide, where to and which fraction of the way (in log frequency) per
  // update: towards the focused goal of a reliable tracker, or else towards their targets.
  std::array<std::uint8_t, VOICE_COUNT> gliding;  // in list order
  std::array<double, VOICE_COUNT> towards;
  std::array<double, VOICE_COUNT> rate;
  std::size_t m = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t v = list[i];
    const Voice& voice = voices[v];
    if (voice.state != VoiceState::Active) {
      continue;
    }
    if (voice.tracker && tracker_is_reliable(trackers, *voice.tracker)) {
      ControlMemos& memo = memos_[v];
      const double u = trackers.tracked(*voice.tracker) * voice.ratio;
      const double log_u = log_of(memo.log_u, u);
      const double log_base = controls.focus < 1.0 ? log_of(memo.log_grid, voice.grid_frequency) : log_u;
      gliding[m] = static_cast<std::uint8_t>(v);
      towards[m] = exp_of(memo.exp_goal, log_base + (log_u - log_base) * controls.focus);
      rate[m] = 0.3;
      ++m;
    } else if (controls.focus > 0.0 && voice.current_frequency != voice.target_frequency) {
      gliding[m] = static_cast<std::uint8_t>(v);
      towards[m] = voice.target_frequency;
      rate[m] = controls.glide_per_update;
      ++m;
    }
  }
  std::array<double, VOICE_COUNT> step;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t v = gliding[j];
    step[j] = std::clamp(rate[j] * log_of(memos_[v].log_ratio, towards[j] / voices[v].current_frequency),
                         -glide_step, glide_step);
  }
  // Both filters are always tuned alike: a retune computes tan once for both, and set_tuning
  // applies it together with the damping, computing the coefficients once.
  std::array<qel::Resonator::Tuning, VOICE_COUNT> tuning;
  for (std::size_t j = 0; j < m; ++j) {
    Voice& voice = voices[gliding[j]];
    voice.current_frequency *= exp_of(memos_[gliding[j]].exp_step, step[j]);
    tuning[j] = voice.filters[0].tuning(voice.current_frequency);
  }

  // The dampings, applied with the tunings, and the lanes.
  for (std::size_t i = 0, j = 0; i < count; ++i) {
    const std::size_t v = list[i];
    Voice& voice = voices[v];
    const bool retuned = j < m && gliding[j] == v;
    const qel::Resonator::Tuning left = retuned ? tuning[j] : voice.filters[0].tuning();
    const qel::Resonator::Tuning right = retuned ? tuning[j] : voice.filters[1].tuning();
    j += retuned ? 1 : 0;
    if (voice.state != VoiceState::Active) {
      voice.filters[0].set_damping(controls.width_damping);
      voice.filters[1].set_damping(controls.width_damping);
      voice.singing = false;
    } else if (const double e = controls.resonance * voice.weight; e >= 1.0) {
      hold_oscillation(v, channels, left, right);
    } else {
      const double damping = std::max(controls.width_damping * (1.0 - e), controls.min_damping);
      voice.filters[0].set_tuning(left, damping);
      voice.filters[1].set_tuning(right, damping);
      voice.singing = false;
    }
    load_lane(v);
  }
}

void Bank::hold_oscillation(std::size_t voice, std::size_t channels, const qel::Resonator::Tuning& left,
                            const qel::Resonator::Tuning& right) noexcept {
  // Self-oscillation: hold each filter's own ringing at the partial's amplitude, seeding it
  // at −60 dB of the goal when it has died away.
  Voice& v = voices[voice];
  const double goal = v.amplitude * 0.25 / controls.width_damping;
  double step_frequency = std::numeric_limits<double>::quiet_NaN();
  double h = 0.0;
  // One channel at a time, the tuning as two numbers: a loop picking a tuning by index went
  // through memory in halves and was read back whole, which stalls.
  const auto hold = [&](std::size_t ch, double frequency, double g) {
    const qel::Resonator::Tuning t{frequency, g};
    qel::Resonator& filter = v.filters[ch];
    filter.set_state(run_->lanes.ic1[ch][voice], run_->lanes.ic2[ch][voice]);
    // qel::Resonator::holding_damping(32, goal, 0.05, current_frequency, width_damping) of the
    // retuned filter, operation for operation, sharing the power ratio with the amplitude test
    // and the step bound between channels tuned alike.
    const double g2_plus_1 = t.g * t.g + 1.0;
    double power = (filter.ic1() * filter.ic1() + filter.ic2() * filter.ic2()) / g2_plus_1;
    if (std::sqrt(power) < 1e-6 * goal) {
      filter.set_state(filter.ic1(), filter.ic2() + std::sqrt(g2_plus_1) * 0.001 * goal);
      run_->lanes.ic2[ch][voice] = filter.ic2();
      power = (filter.ic1() * filter.ic1() + filter.ic2() * filter.ic2()) / g2_plus_1;
    }
    if (!(t.frequency == step_frequency)) {
      step_frequency = t.frequency;
      h = holding_step(std::max(step_frequency, v.current_frequency), filter.sample_rate());
    }
    if (controls.width_damping < -h) {
      // Reports the broken bound.
      filter.set_tuning(t, filter.damping());
      filter.set_damping(filter.holding_damping(static_cast<double>(CONTROL_BLOCK), goal, MAX_DAMPING_STEP,
                                                v.current_frequency, controls.width_damping));
    }
    const double d = h * (power / (goal * goal) - 1.0);
    // 0/0 (a silent filter asked to hold silence) must not poison the filter: let it decay.
    filter.set_tuning(t, std::isnan(d) ? controls.width_damping : std::clamp(d, -h, controls.width_damping));
  };
  hold(0, left.frequency, left.g);
  if (channels > 1) {
    hold(1, right.frequency, right.g);
  }
  if (channels < 2) {
    // The right filter of a mono voice keeps its damping.
    v.filters[1].set_tuning(right, v.filters[1].damping());
  }
  v.singing = true;
}

}  // namespace prismel
