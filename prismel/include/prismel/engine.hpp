#pragma once
// Prismel's audio engine: analyses the input, steers the resonator bank from the detected
// peaks and mixes the boosted partials with the input.
//
// Threads: constructed on whichever thread activates the plug-in, where everything is
// allocated; afterwards `process`, `frame`, `reset` and `set_param` run on the audio thread and
// allocate nothing, take no locks and never throw. Parameters are plain values in table order,
// read once per 32-sample control block.
//
// Input hygiene: a non-finite input sample never reaches the filters, the trackers or the
// analysis (they see 0 in its place), so one bad sample from a host cannot leave the engine
// producing NaN for ever; the dry signal still carries what the host sent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "ondrel/bridge/engine.hpp"
#include "prismel/bank.hpp"
#include "prismel/observe.hpp"
#include "prismel/params.hpp"
#include "qel/detector.hpp"
#include "qel/stft.hpp"

namespace prismel {

class PrismelEngine final : public ondrel::Engine {
 public:
  // Builds the grids, the analysis and the bank for this sample rate (Hz).
  explicit PrismelEngine(float sample_rate);
  static std::unique_ptr<PrismelEngine> make(float sample_rate);

  void process(std::span<const std::span<float>> channels) noexcept override;
  void reset() noexcept override;
  void frame(ondrel::FunctionRef<void(std::span<const float>)> sink) noexcept override;
  void set_param(std::size_t index, float value) noexcept override;

  // Read access for the display path and for tests.
  const Bank& bank() const noexcept { return bank_; }
  // Direct access for tests and benchmarks that need a bank state no input would produce.
  Bank& bank() noexcept { return bank_; }
  const qel::PeakDetector& detector() const noexcept { return detector_; }
  const Observation& observation() const noexcept { return observation_; }
  std::uint64_t total() const noexcept { return total_; }
  std::uint64_t control_position() const noexcept { return control_position_; }
  // How often the parameters have been read since construction.
  std::uint64_t control_reads() const noexcept { return control_reads_; }
  float mix() const noexcept { return mix_; }
  std::span<const double> lin_grid() const noexcept { return lin_grid_; }
  std::span<const double> irregular_grid() const noexcept { return irregular_grid_; }
  std::span<const double> tet_grid() const noexcept { return tet_grid_; }

 private:
  void controls() noexcept;
  void run(float* left, float* right, std::size_t count, std::uint64_t position) noexcept;
  std::span<const double> selected_grid() const noexcept;

  std::vector<double> lin_grid_;
  std::vector<double> irregular_grid_;
  std::vector<double> tet_grid_;
  qel::Stft stft_;
  qel::PeakDetector detector_;
  Bank bank_;
  Observation observation_;

  // run's working buffers for one chunk (at most a control block), padded for whole vector
  // registers; every chunk rewrites the part it reads.
  struct Chunk {
    alignas(32) std::array<float, CONTROL_BLOCK> in_left, in_right, analysis, out;
    alignas(32) std::array<double, CONTROL_BLOCK> x, x_left, x_right, wet_left, wet_right, wet_gain, dry_gain, mix;
  };
  Chunk chunk_{};
  std::array<float, PARAM_COUNT> params_;
  float mix_ramp_start_ = 0.0f;
  float mix_ramp_step_ = 0.0f;
  std::uint64_t control_position_ = CONTROL_BLOCK;
  std::uint64_t total_ = 0;
  std::uint64_t control_reads_ = 0;
  std::array<float, FRAME_WORDS> telemetry_{};
  float sample_rate_;
  float mix_ = 0.0f;
  float mix_target_ = 0.0f;
  float mix_coef_;
  double speed_ = std::numeric_limits<double>::quiet_NaN();  // of the bank's Speed values
  double width_damping_ = 0.0;                               // for the Width value whose bits are width_bits_
  std::uint32_t width_bits_ = 0;
  bool width_known_ = false;
  bool new_frame_ = false;
  bool dry_cut_ = false;
  bool stereo_ = false;
};

}  // namespace prismel
