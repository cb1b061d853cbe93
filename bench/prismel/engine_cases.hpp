#pragma once
// The situations the engine is measured in, shared by the benchmark and the cost driver.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "prismel/engine.hpp"

namespace prismel_bench {

constexpr float RATE = 48000.0f;
constexpr std::size_t BLOCK = 512;
// One second; every test signal has whole-Hz partials, so it loops without a seam.
constexpr std::size_t SIGNAL = 48000;

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

inline Stereo silence() { return {std::vector<float>(SIGNAL, 0.0f), std::vector<float>(SIGNAL, 0.0f)}; }

// 110 Hz with 20 harmonics falling as 1/h.
inline Stereo harmonic_tone() {
  Stereo s{std::vector<float>(SIGNAL), {}};
  for (std::size_t i = 0; i < SIGNAL; ++i) {
    double x = 0.0;
    for (int h = 1; h <= 20; ++h) {
      x += 0.04 / h * std::sin(2.0 * std::numbers::pi * 110.0 * h * static_cast<double>(i) / RATE);
    }
    s.left[i] = static_cast<float>(x);
  }
  s.right = s.left;
  return s;
}

// 24 steady partials spread over 150 Hz … 6 kHz, in quadrature between the channels.
inline std::vector<double> dense_frequencies() {
  std::vector<double> out;
  for (int i = 0; i < 24; ++i) {
    out.push_back(std::round(150.0 * std::pow(40.0, (i + 0.37) / 24.0)));
  }
  return out;
}

inline Stereo dense_spectrum() {
  Stereo s{std::vector<float>(SIGNAL), std::vector<float>(SIGNAL)};
  const std::vector<double> frequencies = dense_frequencies();
  for (std::size_t i = 0; i < SIGNAL; ++i) {
    double l = 0.0;
    double r = 0.0;
    for (double f : frequencies) {
      const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(i) / RATE;
      l += 0.03 * std::sin(phase);
      r += 0.03 * std::cos(phase);
    }
    s.left[i] = static_cast<float>(l);
    s.right[i] = static_cast<float>(r);
  }
  return s;
}

// The bank never keeps more than 12 voices on partials; the other 12 only work while they
// release or crossfade. To hold the worst case steady, every voice is put on one of the dense
// partials with a tracker of its own; unmatched voices keep running for miss_limit frames, so
// renewing this every few blocks keeps all 24 voices and 24 trackers busy.
inline void occupy_every_voice(prismel::PrismelEngine& engine) {
  prismel::Bank& bank = engine.bank();
  const std::vector<double> frequencies = dense_frequencies();
  for (std::size_t v = 0; v < prismel::VOICE_COUNT; ++v) {
    const double f = frequencies[v];
    bank.trackers.start(v, f, 0.05);
    const prismel::Candidate c{f, 1.0, 0.03, f, f, 0, 1.0, 1.0};
    bank.start(v, c, static_cast<std::uint8_t>(v));
  }
}

// Feeds a looping signal to an engine block by block.
class Runner {
 public:
  Runner(const Stereo& signal, std::initializer_list<std::pair<prismel::Param, float>> params, bool occupy)
      : signal_(signal), work_(signal), engine_(prismel::PrismelEngine::make(RATE)), occupy_(occupy) {
    for (const auto& [index, value] : params) {
      engine_->set_param(index, value);
    }
    engine_->reset();
  }

  void next_block() {
    if (occupy_ && blocks_++ % 4 == 0) {
      occupy_every_voice(*engine_);
    }
    if (at_ + BLOCK > SIGNAL) {
      at_ = 0;
      work_ = signal_;
    }
    std::span<float> channels[2] = {std::span<float>(work_.left).subspan(at_, BLOCK),
                                    std::span<float>(work_.right).subspan(at_, BLOCK)};
    engine_->process(channels);
    at_ += BLOCK;
  }

  const prismel::PrismelEngine& engine() const { return *engine_; }
  // The block just processed, in place.
  std::span<const float> left_out() const {
    return std::span<const float>(work_.left).subspan(at_ - BLOCK, BLOCK);
  }
  std::span<const float> right_out() const {
    return std::span<const float>(work_.right).subspan(at_ - BLOCK, BLOCK);
  }
  void use_isa(prismel::Isa isa) { engine_->bank().use_isa(isa); }

 private:
  const Stereo& signal_;
  Stereo work_;
  std::unique_ptr<prismel::PrismelEngine> engine_;
  bool occupy_;
  std::size_t at_ = 0;
  std::size_t blocks_ = 0;
};

inline const Stereo& worst_case_signal() {
  static const Stereo SIGNAL = dense_spectrum();
  return SIGNAL;
}

// Stereo, Focus 50 %, Resonance 100 %, every voice and tracker busy.
inline Runner worst_case() {
  return Runner(worst_case_signal(),
                {{prismel::MODE, 1.0f}, {prismel::FOCUS, 50.0f}, {prismel::RESONANCE, 100.0f}}, true);
}

}  // namespace prismel_bench
