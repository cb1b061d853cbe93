#include <algorithm>
#include <cstdint>

#include "lanes.hpp"
#include "prismel/bank.hpp"

// The per-sample work of the voices: the lanes through the kernels of the chosen instruction
// set, the voice state changes they flag, and the wet sums.

namespace prismel {
namespace {

// Adds each sample's contributions to its wet sum in voice order. Four samples at a time, so
// that their independent sums overlap.
void add_contributions(const double (*contribution)[VOICE_COUNT], std::size_t n, double* wet) noexcept {
  std::size_t s = 0;
  for (; s + 4 <= n; s += 4) {
    double w0 = wet[s];
    double w1 = wet[s + 1];
    double w2 = wet[s + 2];
    double w3 = wet[s + 3];
    for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
      w0 += contribution[s][v];
      w1 += contribution[s + 1][v];
      w2 += contribution[s + 2][v];
      w3 += contribution[s + 3][v];
    }
    wet[s] = w0;
    wet[s + 1] = w1;
    wet[s + 2] = w2;
    wet[s + 3] = w3;
  }
  for (; s < n; ++s) {
    double w = wet[s];
    for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
      w += contribution[s][v];
    }
    wet[s] = w;
  }
}

}  // namespace

double Bank::level(std::size_t v) const noexcept { return run_->lanes.level[v]; }

std::array<double, 2> Bank::filter_state(std::size_t v, std::size_t channel) const noexcept {
  return {run_->lanes.ic1[channel][v], run_->lanes.ic2[channel][v]};
}

void Bank::silence_lane(std::size_t v) noexcept {
  for (std::size_t c = 0; c < 2; ++c) {
    run_->lanes.ic1[c][v] = 0.0;
    run_->lanes.ic2[c][v] = 0.0;
  }
  run_->lanes.level[v] = 0.0;
}

void Bank::control_all(bool stereo) noexcept {
  std::array<std::uint8_t, VOICE_COUNT> list;
  std::size_t count = 0;
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    list[count] = static_cast<std::uint8_t>(v);
    count += voices[v].state != VoiceState::Idle ? 1 : 0;
  }
  control_voices(list.data(), count, stereo ? 2 : 1);
}

void Bank::step_voices(double left, double right, bool stereo, double& wet_left, double& wet_right) noexcept {
  if (busy_ == 0) {
    return;
  }
  if (clock % CONTROL_BLOCK == 0) {
    control_all(stereo);
  }
  run_voices(&left, &right, 1, stereo, &wet_left, &wet_right);
}

void Bank::process(const double* analysis, const double* left, const double* right, std::size_t n, bool stereo,
                   double* wet_left, double* wet_right) noexcept {
  std::fill_n(wet_left, n, 0.0);
  std::fill_n(wet_right, n, 0.0);
  // Runs end before each control update: the trackers may run ahead of the voices within a
  // run, since the voices read them only at control updates, and those see the trackers just
  // after the update's own sample.
  std::size_t s = 0;
  while (s < n) {
    const std::size_t end = std::min<std::size_t>(n, s + (CONTROL_BLOCK - clock % CONTROL_BLOCK));
    const std::size_t length = end - s;
    if (clock % CONTROL_BLOCK == 0) {
      trackers.run(analysis + s, 1, clock);
      if (busy_ != 0) {
        control_all(stereo);
      }
      trackers.run(analysis + s + 1, length - 1, clock + 1);
    } else {
      trackers.run(analysis + s, length, clock);
    }
    // A bank that falls idle within the run adds only zeros from then on.
    if (busy_ != 0) {
      run_voices(left + s, right + s, length, stereo, wet_left + s, wet_right + s);
    }
    clock += length;
    s = end;
  }
}

void Bank::run_voices(const double* left, const double* right, std::size_t n, bool stereo, double* wet_left,
                      double* wet_right) noexcept {
  const LevelRates rates{controls.attack_per_sample, controls.release_per_sample, decay, controls.width_damping};
  std::size_t s = 0;
  while (s < n) {
    s = kernels_->run_voices(run_->lanes, rates, left, right, s, n, stereo, run_->contribution);
    if (s < n) {
      finish_flagged(clock + s);
      ++s;
    }
  }
  add_contributions(run_->contribution[0], n, wet_left);
  if (stereo) {
    add_contributions(run_->contribution[1], n, wet_right);
  }
}

void Bank::finish_flagged(std::uint64_t now) noexcept {
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    if (run_->lanes.flagged[v] == 0.0) {
      continue;
    }
    // Lanes of all-active vectors are not written by the kernel, so no flag may outlive this.
    run_->lanes.flagged[v] = 0.0;
    Voice& voice = voices[v];
    if (voice.state == VoiceState::Releasing) {
      silence_lane(v);
      voice.singing = false;
      voice.state = VoiceState::Idle;
      load_lane(v);
      count_busy();
    } else {
      const Candidate pending = voice.pending;
      begin(v, pending, voice.pending_tracker, now);
    }
  }
}

}  // namespace prismel
