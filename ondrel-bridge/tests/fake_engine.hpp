#pragma once
// A minimal engine for bridge tests: its frame is `frame_words` copies of a stamp, so a
// reader can tell a torn frame from a consistent one, and it reports configurable meters.

#include <array>
#include <cstddef>
#include <vector>

#include "ondrel/bridge/engine.hpp"

namespace ondrel::test {

class StampEngine final : public Engine {
 public:
  explicit StampEngine(std::size_t frame_words) : frame_(frame_words, 0.0f) {}

  void process(std::span<const std::span<float>>) noexcept override {}
  void reset() noexcept override {}
  void frame(FunctionRef<void(std::span<const float>)> sink) noexcept override { sink(frame_); }
  void meters(FunctionRef<void(std::size_t, float, float)> sink) noexcept override {
    for (std::size_t i = 0; i < meter_values.size(); ++i) {
      sink(i, meter_values[i][0], meter_values[i][1]);
    }
  }
  void set_param(std::size_t index, float value) noexcept override {
    if (index < params.size()) {
      params[index] = value;
    }
  }

  void stamp(float value) noexcept {
    for (float& w : frame_) {
      w = value;
    }
  }
  std::vector<float>& words() noexcept { return frame_; }

  std::array<std::array<float, 2>, 5> meter_values{};
  std::array<float, 16> params{};

 private:
  std::vector<float> frame_;
};

}  // namespace ondrel::test
