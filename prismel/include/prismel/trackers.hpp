#pragma once
// The bank's 24 partial trackers. Each follows the behaviour of qel::PartialTracker exactly,
// operation for operation, but the per-sample state of all 24 lives in parallel lanes so that
// one sample of every tracker is computed at once (the audio loop's largest cost). Operations
// other than `run` act on one tracker and run at most once per frame or control block.
//
// Threads: built with the bank (allocates there); afterwards only on the audio thread, without
// allocating, locking or throwing.

#include <array>
#include <cstddef>
#include <cstdint>

#include "prismel/boxed.hpp"
#include "qel/isa.hpp"
#include "qel/resonator.hpp"

namespace prismel {

using qel::Isa;

inline constexpr std::size_t TRACKER_COUNT = 24;

struct TrackerRun;  // the per-sample lanes (src/lanes.hpp)
struct Kernels;     // one instruction set's kernels (src/lanes.hpp)

class Trackers {
 public:
  explicit Trackers(double sample_rate);
  Trackers(const Trackers&);
  Trackers& operator=(const Trackers&);
  Trackers(Trackers&&) noexcept;
  Trackers& operator=(Trackers&&) noexcept;
  ~Trackers();

  void start(std::size_t t, double frequency, double k);
  void snap(std::size_t t, double frequency);
  void set_damping(std::size_t t, double k) noexcept;
  void set_anchor(std::size_t t, double frequency) noexcept { anchor_[t] = frequency; }
  void deactivate(std::size_t t) noexcept;
  // See Bank::use_isa, which keeps both in step.
  void use_isa(Isa isa) noexcept;

  // One sample of the analysis signal into every active tracker; `clock` is the bank clock.
  void tick(double x, std::uint64_t clock) noexcept { run(&x, 1, clock); }
  // `tick` for each of x[0, n), the first at `clock`, the next at clock + 1 and so on.
  void run(const double* x, std::size_t n, std::uint64_t clock) noexcept;

  bool is_active(std::size_t t) const noexcept { return active_[t]; }
  bool is_strong(std::size_t t) const noexcept;
  bool is_reliable(std::size_t t) const noexcept;
  double tracked(std::size_t t) const noexcept { return tracked_[t]; }
  double anchor(std::size_t t) const noexcept { return anchor_[t]; }
  double jitter(std::size_t t) const noexcept { return jitter_[t]; }
  std::uint32_t crossing_count(std::size_t t) const noexcept { return crossing_count_[t]; }
  double latest_measurement(std::size_t t) const noexcept { return f1_[t]; }
  const qel::Resonator& filter(std::size_t t) const noexcept { return filters_[t]; }
  std::size_t active_count() const noexcept { return active_count_; }

  // is_reliable, inline for the bank's control update (defined in src/lanes.hpp).
  friend inline bool tracker_is_reliable(const Trackers& trackers, std::size_t t) noexcept;

 private:
  static constexpr unsigned CROSSING_RING = 5;

  void load_coefficients(std::size_t t) noexcept;
  // The crossings gathered in the run's batch from a run that started at `clock`, each what
  // qel::PartialTracker does at a crossing, in time order.
  void record_crossings(std::size_t count, std::uint64_t clock) noexcept;
  void retune() noexcept;

  double sample_rate_;
  double envelope_coef_;
  Boxed<TrackerRun> run_;
  std::array<qel::Resonator, TRACKER_COUNT> filters_;
  std::array<std::array<double, CROSSING_RING>, TRACKER_COUNT> crossings_{};
  std::array<double, TRACKER_COUNT> f1_{};
  std::array<double, TRACKER_COUNT> f2_{};
  std::array<double, TRACKER_COUNT> tracked_{};
  std::array<double, TRACKER_COUNT> anchor_{};
  std::array<double, TRACKER_COUNT> jitter_{};
  std::array<std::uint32_t, TRACKER_COUNT> crossing_count_{};
  std::array<bool, TRACKER_COUNT> active_{};
  std::size_t active_count_ = 0;
  const Kernels* kernels_;
};

}  // namespace prismel
