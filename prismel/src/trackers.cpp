#include "prismel/trackers.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "bank_detail.hpp"
#include "lanes.hpp"

namespace prismel {

Trackers::Trackers(double sample_rate)
    : sample_rate_(sample_rate),
      envelope_coef_(1.0 - std::exp(-1.0 / (0.05 * sample_rate))),
      filters_(copies(qel::Resonator(sample_rate, std::min(1000.0, 0.45 * sample_rate)),
                      std::make_index_sequence<TRACKER_COUNT>())),
      kernels_(&kernels(qel::best())) {
  tracked_.fill(1000.0);
  anchor_.fill(1000.0);
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    load_coefficients(t);
  }
}

Trackers::Trackers(const Trackers&) = default;
Trackers& Trackers::operator=(const Trackers&) = default;
Trackers::Trackers(Trackers&&) noexcept = default;
Trackers& Trackers::operator=(Trackers&&) noexcept = default;
Trackers::~Trackers() = default;

void Trackers::use_isa(Isa isa) noexcept { kernels_ = &kernels(isa); }

bool Trackers::is_strong(std::size_t t) const noexcept { return run_->lanes.strong[t] != 0.0; }

bool Trackers::is_reliable(std::size_t t) const noexcept { return tracker_is_reliable(*this, t); }

void Trackers::load_coefficients(std::size_t t) noexcept {
  const double g = filters_[t].g();
  run_->lanes.a1[t] = filters_[t].a1();
  run_->lanes.a2[t] = filters_[t].a2();
  run_->lanes.a3[t] = filters_[t].a3();
  run_->lanes.g2_plus_1[t] = g * g + 1.0;
  run_->lanes.reciprocal[t] = 1.0 / run_->lanes.g2_plus_1[t];
}

void Trackers::start(std::size_t t, double frequency, double k) {
  active_[t] = true;
  run_->lanes.gain[t] = 1.0;
  run_->lanes.strong[t] = 0.0;
  tracked_[t] = frequency;
  anchor_[t] = frequency;
  run_->lanes.envelope[t] = 0.0;
  run_->lanes.ic1[t] = 0.0;
  run_->lanes.ic2[t] = 0.0;
  filters_[t].set_damping(k);
  filters_[t].set_frequency(frequency);
  load_coefficients(t);
  for (std::size_t row = 0; row < 3; ++row) {
    run_->history[row][t] = 0.0;
  }
  crossing_count_[t] = 0;
  f1_[t] = 0.0;
  f2_[t] = 0.0;
  jitter_[t] = 0.0;
  active_count_ = static_cast<std::size_t>(std::count(active_.begin(), active_.end(), true));
}

void Trackers::snap(std::size_t t, double frequency) {
  tracked_[t] = frequency;
  filters_[t].set_frequency(frequency);
  load_coefficients(t);
  crossing_count_[t] = 0;
}

void Trackers::set_damping(std::size_t t, double k) noexcept {
  filters_[t].set_damping(k);
  load_coefficients(t);
}

void Trackers::deactivate(std::size_t t) noexcept {
  active_[t] = false;
  // An inactive lane gets no input; zero states keep it at zero, and `start` clears them
  // anyway before they could be observed.
  run_->lanes.gain[t] = 0.0;
  run_->lanes.ic1[t] = 0.0;
  run_->lanes.ic2[t] = 0.0;
  run_->lanes.envelope[t] = 0.0;
  for (std::size_t row = 0; row < 3; ++row) {
    run_->history[row][t] = 0.0;
  }
  active_count_ = static_cast<std::size_t>(std::count(active_.begin(), active_.end(), true));
}

void Trackers::run(const double* x, std::size_t n, std::uint64_t clock) noexcept {
  if (active_count_ == 0) {
    return;
  }
  while (n > 0) {
    // Up to and including the next retune, which follows its sample's tick.
    const std::size_t to_retune =
        static_cast<std::size_t>((qel::RETUNE_PERIOD - clock % qel::RETUNE_PERIOD) % qel::RETUNE_PERIOD);
    const std::size_t m = std::min({n, to_retune + 1, RUN_CAPACITY});
    kernels_->run_trackers(run_->lanes, run_->history, x, m, envelope_coef_, run_->crossed.data());
    // Every crossing in time order, sample by sample and tracker by tracker, in one loop over
    // the crossings themselves that moves on to the next sample with crossings without a
    // branch: how many crossings a sample has varies too much to predict. With no samples
    // left, countr_zero gives RUN_CAPACITY, whose entry of run_->crossed is 0 and ends the loop.
    std::uint32_t samples = 0;
    for (std::size_t s = 0; s < m; ++s) {
      samples |= static_cast<std::uint32_t>(run_->crossed[s] != 0) << s;
    }
    std::size_t pending = 0;
    auto s = static_cast<std::size_t>(std::countr_zero(samples));
    std::uint32_t crossed = run_->crossed[s];
    samples &= samples - 1;
    while (crossed != 0) {
      const auto t = static_cast<std::size_t>(std::countr_zero(crossed));
      crossed &= crossed - 1;
      TrackerRun::CrossingBatch& b = run_->batch;
      b.tracker[pending] = static_cast<std::uint8_t>(t);
      b.sample[pending] = static_cast<std::uint8_t>(s);
      b.y_m1[pending] = run_->history[s][t];
      b.y0[pending] = run_->history[s + 1][t];
      b.y1[pending] = run_->history[s + 2][t];
      b.y2[pending] = run_->history[s + 3][t];
      if (++pending == TrackerRun::CrossingBatch::SIZE) {
        record_crossings(pending, clock);
        pending = 0;
      }
      const bool sample_done = crossed == 0;
      const auto following = static_cast<std::size_t>(std::countr_zero(samples));
      s = sample_done ? following : s;
      crossed = sample_done ? run_->crossed[following] : crossed;
      samples = sample_done ? samples & (samples - 1) : samples;
    }
    if (pending != 0) {
      record_crossings(pending, clock);
    }
    std::memmove(run_->history[0], run_->history[m], sizeof run_->history[0] * 3);
    if ((clock + m - 1) % qel::RETUNE_PERIOD == 0) {
      retune();
    }
    x += m;
    n -= m;
    clock += m;
  }
}

void Trackers::record_crossings(std::size_t count, std::uint64_t clock) noexcept {
  TrackerRun::CrossingBatch& b = run_->batch;
  // Whole vectors: the unused tail gets a harmless straight line.
  for (std::size_t i = count; i < TrackerRun::CrossingBatch::SIZE && i % 8 != 0; ++i) {
    b.y_m1[i] = -2.0;
    b.y0[i] = -1.0;
    b.y1[i] = 1.0;
    b.y2[i] = 2.0;
  }
  kernels_->cubic_roots(b.y_m1, b.y0, b.y1, b.y2, count, b.root);
  // 4.0 * rate / span evaluates (4.0 * rate) / span: the product is the same for every crossing.
  const double four_rate = 4.0 * sample_rate_;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t t = b.tracker[i];
    // The crossing lies between the samples of clock + sample − 2 and clock + sample − 1.
    const double time = (static_cast<double>(clock + b.sample[i]) - 2.0) + b.root[i];
    const std::uint32_t m = crossing_count_[t];
    std::array<double, CROSSING_RING>& ring = crossings_[t];
    const std::uint32_t slot = m % CROSSING_RING;
    ring[slot] = time;
    crossing_count_[t] = m + 1;
    if (m < 4) {
      continue;
    }
    // Four periods: the oldest crossing still in the ring, at (m − 4) % 5, which for m ≥ 4 is
    // the slot after this one's.
    const double f = four_rate / (time - ring[slot == CROSSING_RING - 1 ? 0 : slot + 1]);
    const double f1 = f1_[t];
    const double f2 = f2_[t];
    if (f2 > 0.0) {
      // Second difference in cents (1731.23… = 1200/ln 2), weighted by f².
      const double weighted = std::abs((f - 2.0 * f1 + f2) * 1731.2340490667561 / f) * f * f;
      jitter_[t] += 0.1 * (std::min(1e8, weighted) - jitter_[t]);
    }
    f2_[t] = f1;
    f1_[t] = f;
    // Within half a bandwidth: anything further is an octave error or a noise crossing. Noise
    // makes the verdict unpredictable, so it selects rather than branches.
    const double tracked = tracked_[t];
    const bool near = std::abs(f - tracked) < 0.5 * filters_[t].damping() * tracked;
    tracked_[t] = near ? f : tracked;
  }
}

void Trackers::retune() noexcept {
  // Every tan first, then every coefficient, so that the trackers' chains overlap; each filter
  // ends exactly as set_frequency would leave it.
  std::array<qel::Resonator::Tuning, TRACKER_COUNT> tunings;
  std::uint32_t due = 0;
  for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
    // Retuning to the frequency already in use would change nothing.
    if (active_[t] && filters_[t].frequency() != tracked_[t]) {
      tunings[t] = filters_[t].tuning(tracked_[t]);
      due |= 1u << t;
    }
  }
  for (; due != 0; due &= due - 1) {
    const auto t = static_cast<std::size_t>(std::countr_zero(due));
    filters_[t].set_tuning(tunings[t], filters_[t].damping());
    load_coefficients(t);
  }
}

}  // namespace prismel
