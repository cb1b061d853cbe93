/*
 * Exercises a Bank from two sides: frame() is fed peaks and a pitch grid and must yield the right
 * candidates and voice states, and the per-sample code is fed audio and must yield the right
 * output. The frame tests call frame() repeatedly, because voices are confirmed, missed and stolen
 * over several frames, and move time on between calls by stepping silence or by advancing the
 * bank's clock. The arithmetic tests run the same input through the bank's lane code and through
 * scalar qel classes, reference functions or plain divisions, and demand equal values, mostly down
 * to the last bit. Signals come from seeded generators, so a failure repeats exactly.
 */
#include "prismel/bank.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "isa_cases.hpp"
#include "prismel/grids.hpp"
#include "prismel/lane_maths.hpp"
#include "qel/resonator.hpp"
#include "qel/tracker.hpp"
#include "reference.hpp"

namespace prismel {
namespace {

constexpr double RATE = 48000.0;
// 2·sinh(a) is e^a - e^-a, so this is 2^(25/1200) - 2^(-25/1200), about 0.0289: the distance
// between the frequency ratios 25 cents above and 25 cents below a centre, which makes a band 50
// cents wide.
const double WIDTH_50_CENTS = 2.0 * std::sinh(50.0 * std::numbers::ln2 / 2400.0);

// A bank set up as the engine sets it at 48 kHz with default parameters, but with boost
// ratio 1 on A only, so that candidates sit on the peaks themselves.
Bank plain_bank(double focus) {
  Bank bank(512, 1000, RATE);
  bank.controls.miss_frames = 9;
  // About 0.1175. Taking this fraction of the remaining distance at each step covers 63 % of the
  // way in eight steps.
  bank.controls.glide_per_update = 1.0 - std::exp(-1.0 / 8.0);
  bank.controls.width_damping = WIDTH_50_CENTS;
  bank.controls.min_damping = 0.25 * WIDTH_50_CENTS;
  bank.controls.amount_a = 1.0;
  bank.controls.amount_b = 0.0;
  bank.controls.ratio_a = 1.0;
  // Focus 0 leaves a candidate on its grid point and focus 1 moves it all the way to the partial,
  // so most tests pick one of the two ends to get frequencies that can be written down directly.
  bank.controls.focus = focus;
  return bank;
}

// Peaks hold floats, so a salience of 0.8 reaches the bank as 0.8f. Exact expectations have to be
// built from the float value; whole frequencies such as 905 survive the narrowing unchanged.
qel::Peak peak(double frequency, double salience, double amplitude = 0.1) {
  return {static_cast<float>(frequency), static_cast<float>(amplitude), static_cast<float>(salience)};
}

// Candidates are ranked by weight, and equal weights leave their order open. Sorting by frequency
// lets a test compare the whole set without depending on how ties fall.
std::vector<double> ranked_frequencies(const Bank& bank) {
  std::vector<double> out;
  for (std::size_t i = 0; i < bank.candidate_count; ++i) {
    out.push_back(bank.ranked(i).frequency);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t count_state(const Bank& bank, VoiceState state) {
  return static_cast<std::size_t>(
      std::count_if(bank.voices.begin(), bank.voices.end(), [&](const Voice& v) { return v.state == state; }));
}

// Runs the per-sample voice step on silence, the way the engine does.
void run_silence(Bank& bank, std::size_t samples) {
  for (std::size_t i = 0; i < samples; ++i) {
    double left = 0.0;
    double right = 0.0;
    // step_voices() leaves the clock to its caller, so each step is paired with one increment.
    // Without it, everything the bank times by the clock, such as hold times, would stand still.
    bank.step_voices(0.0, 0.0, false, left, right);
    bank.clock += 1;
  }
}

TEST(Bank, BoostsEveryPeakAtBothRatios) {
  Bank bank = plain_bank(1.0);
  bank.controls.amount_a = 0.25;
  bank.controls.amount_b = 0.25;
  bank.controls.ratio_a = 2.0;
  bank.controls.ratio_b = 1.5;
  // Each peak gives one candidate per ratio: 200 Hz gives 300 and 400, 440 Hz gives 660 and 880.
  // With salience 1 the weight is just the amount, 0.25.
  const std::vector<qel::Peak> peaks = {peak(200.0, 1.0), peak(440.0, 1.0)};
  bank.frame(peaks, {});
  EXPECT_EQ(ranked_frequencies(bank), (std::vector<double>{300.0, 400.0, 660.0, 880.0}));
  EXPECT_EQ(bank.ranked(0).weight, 0.25);

  // The same peaks again, now with both amounts at zero: the four earlier candidates must be gone,
  // so frame() has to rebuild the list and not add to it.
  bank.controls.amount_a = 0.0;
  bank.controls.amount_b = 0.0;
  bank.frame(peaks, {});
  EXPECT_EQ(bank.candidate_count, 0u);
}

TEST(Bank, WeightTapersTowardsNyquistAndTiltsWithTone) {
  struct Case {
    double frequency;
    double tone;
    double weight;  // 0: no candidate
  };
  // The first four rows have no tilt and show the taper: full weight at 0.25 of the rate, half at
  // 0.335, midway to 0.42, and nothing from there on. The others tilt around 1000 Hz: 250 Hz lies
  // two octaves below, so +6 dB per octave gives -12 dB, or 10^(-12/20) = 0.2512. 2000 Hz at +6
  // and 500 Hz at -6 would gain 6 dB but are capped at 1.
  const Case cases[] = {
      {0.25 * RATE, 0.0, 1.0}, {0.335 * RATE, 0.0, 0.5},
      {0.42 * RATE, 0.0, 0.0}, {0.44 * RATE, 0.0, 0.0},
      {2000.0, 6.0, 1.0},      {1000.0, -6.0, 1.0},
      {500.0, -6.0, 1.0},      {250.0, 6.0, 0.25118864315095796},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frequency);
    Bank bank = plain_bank(1.0);
    bank.controls.tone_db_per_octave = c.tone;
    const std::vector<qel::Peak> peaks = {peak(c.frequency, 1.0)};
    bank.frame(peaks, {});
    if (c.weight == 0.0) {
      EXPECT_EQ(bank.candidate_count, 0u);
    } else {
      ASSERT_EQ(bank.candidate_count, 1u);
      EXPECT_NEAR(bank.ranked(0).weight, c.weight, 1e-12);
    }
  }
}

TEST(Bank, GridFocusMovesCandidatesFromTheGridPointTowardsThePartial) {
  const std::vector<double> grid = {800.0, 900.0, 1000.0};
  const double partial = 905.0;
  // The detuning term of a resonance curve, zero when both frequencies agree and antisymmetric in
  // their ratio. Here it is about -0.0111, and against a width of 0.0289 it gives a response of
  // about 0.934, hence a weight near 0.747 for salience 0.8.
  const double x = 900.0 / partial - partial / 900.0;
  const double response = 1.0 / std::sqrt(1.0 + x * x / (WIDTH_50_CENTS * WIDTH_50_CENTS));
  for (double focus : {0.0, 0.5, 0.9}) {
    SCOPED_TRACE(focus);
    Bank bank = plain_bank(focus);
    const std::vector<qel::Peak> peaks = {peak(partial, 0.8)};
    bank.frame(peaks, grid);
    // 800 and 1000 Hz lie outside the voice's reach (response below 0.2).
    ASSERT_EQ(bank.candidate_count, 1u);
    const Candidate& c = bank.ranked(0);
    EXPECT_EQ(c.grid_frequency, 900.0);
    // The partial's own frequency is kept beside the sounding one, whatever the focus, so that it
    // stays known even when the candidate sits on the grid.
    EXPECT_NEAR(c.mean_frequency, partial, 1e-9);
    // Focus interpolates on a logarithmic scale, that is in pitch: at 0.5 the result is the
    // geometric mean of 900 and 905, about 902.497 Hz, and not the arithmetic 902.5.
    EXPECT_NEAR(c.frequency, 900.0 * std::pow(partial / 900.0, focus), 1e-9);
    EXPECT_NEAR(c.weight, static_cast<double>(0.8f) * response, 1e-12);
  }
}

TEST(Bank, FullFocusMergesCandidatesWithinTheMatchTolerance) {
  Bank bank = plain_bank(1.0);
  // 2000 and 2020 Hz are 17 cents apart: one candidate at their weighted mean, carrying the
  // stronger peak. 2200 Hz stays apart.
  const std::vector<qel::Peak> peaks = {peak(2000.0, 0.5, 0.2), peak(2020.0, 1.0, 0.1), peak(2200.0, 0.6)};
  bank.frame(peaks, {});
  ASSERT_EQ(bank.candidate_count, 2u);
  const Candidate& merged = bank.ranked(0);
  // The weights here are the saliences: (2020 · 1.0 + 2000 · 0.5) / 1.5 = 2013.33 Hz, closer to
  // the more salient peak.
  const double mean = (2020.0 * 1.0 + 2000.0 * 0.5) / 1.5;
  EXPECT_DOUBLE_EQ(merged.frequency, mean);
  EXPECT_EQ(merged.grid_frequency, merged.frequency);
  // The merged weight is the larger one and not the sum of 1.5. Weight and amplitude are each
  // taken at their maximum, so the amplitude of 0.2 comes from peak 0 although the recorded peak
  // index is 1.
  EXPECT_EQ(merged.weight, 1.0);
  EXPECT_EQ(merged.peak, 1u);
  EXPECT_DOUBLE_EQ(merged.amplitude, 0.2f);
  EXPECT_EQ(bank.ranked(1).frequency, 2200.0);
}

TEST(Bank, VoicesStartAfterConfirmFramesAndKeepTheirPartials) {
  for (std::uint32_t confirm : {1u, 2u, 4u}) {
    SCOPED_TRACE(confirm);
    Bank bank = plain_bank(0.0);
    bank.controls.confirm_frames = confirm;
    const std::vector<double> grid = {300.0, 500.0, 700.0};
    const std::vector<qel::Peak> peaks = {peak(300.0, 1.0), peak(500.0, 0.6), peak(700.0, 0.8)};
    // All frames but the last needed one must leave every voice silent. For a confirm count of 1
    // the loop does not run, and the very first frame has to start the voices.
    for (std::uint32_t f = 1; f < confirm; ++f) {
      bank.frame(peaks, grid);
      EXPECT_EQ(count_state(bank, VoiceState::Active), 0u);
    }
    bank.frame(peaks, grid);
    ASSERT_EQ(count_state(bank, VoiceState::Active), 3u);
    // Ranked by weight: 300, 700, 500 Hz take voices 0, 1, 2.
    const double expected[] = {300.0, 700.0, 500.0};
    // Repeating identical peaks must match each candidate to the voice that already plays it. A
    // bank that reassigned voices by rank or by frequency on each frame could pass the first check
    // but would break the sound's continuity.
    for (int again = 0; again < 5; ++again) {
      bank.frame(peaks, grid);
      for (std::size_t v = 0; v < 3; ++v) {
        EXPECT_NEAR(bank.voices[v].target_frequency, expected[v], 1e-9);
        EXPECT_EQ(bank.voices[v].state, VoiceState::Active);
      }
    }
  }
}

TEST(Bank, WeakSalienceNeverStartsAVoice) {
  Bank bank = plain_bank(1.0);
  const std::vector<qel::Peak> peaks = {peak(500.0, 0.24)};
  // Five frames rule out a mere confirmation delay, since two are enough for stronger peaks under
  // the same settings. The weak peak still counts as a candidate; it just may not open a voice.
  for (int f = 0; f < 5; ++f) {
    bank.frame(peaks, {});
  }
  EXPECT_EQ(bank.candidate_count, 1u);
  EXPECT_EQ(count_state(bank, VoiceState::Active), 0u);
}

TEST(Bank, NoPeaksReleaseVoicesAfterMissLimitPlusOneFramesThenFadeToIdle) {
  Bank bank = plain_bank(1.0);
  const std::vector<qel::Peak> peaks = {peak(500.0, 1.0)};
  bank.frame(peaks, {});
  bank.frame(peaks, {});
  ASSERT_EQ(bank.voices[0].state, VoiceState::Active);
  // Lets the level rise for 100 ms, so that the release further down has something to fade.
  run_silence(bank, 4800);

  // With a miss limit of 9, nine empty frames leave the voice Active though its level target drops
  // to zero at the first one; the tenth frame turns it to Releasing. A partial that returns in
  // between thus finds its voice still there.
  for (std::uint32_t f = 1; f <= bank.controls.miss_frames; ++f) {
    bank.frame({}, {});
    EXPECT_EQ(bank.voices[0].state, VoiceState::Active) << f;
    EXPECT_EQ(bank.voices[0].level_target, 0.0);
  }
  bank.frame({}, {});
  EXPECT_EQ(bank.voices[0].state, VoiceState::Releasing);
  // Trackers without followers are stopped.
  EXPECT_TRUE(bank.trackers.is_active(0));

  // 7200 samples of silence, long enough for the release to end. The voice goes Idle within the
  // sample step, without help from frame(), and its level must be exactly zero by then.
  run_silence(bank, static_cast<std::size_t>(0.15 * RATE));
  EXPECT_EQ(bank.voices[0].state, VoiceState::Idle);
  EXPECT_EQ(bank.level(0), 0.0);
  // A releasing voice still counts as a follower, which is why the tracker was running above. Once
  // the voice is idle, the next frame must find the tracker without followers.
  bank.frame({}, {});
  EXPECT_FALSE(bank.trackers.is_active(0));
}

// Twelve voices sound at weight 0.5. A newcomer at 0.64 must leave them alone and one at 0.66 must
// take one over, which pins the margin between 0.14 and 0.16.
TEST(Bank, StealingNeedsTheWeakestWeightPlusMargin) {
  struct Case {
    double newcomer;
    bool stolen;
  };
  for (const Case c : {Case{0.64, false}, Case{0.66, true}}) {
    SCOPED_TRACE(c.newcomer);
    Bank bank = plain_bank(1.0);
    std::vector<qel::Peak> peaks;
    for (int i = 0; i < 11; ++i) {
      peaks.push_back(peak(200.0 * std::pow(1.25, i), 0.5));
    }
    bank.frame(peaks, {});
    bank.frame(peaks, {});
    ASSERT_EQ(count_state(bank, VoiceState::Active), 11u);
    // Moves the clock far beyond the hold time of the eleven voices, so that they may be stolen.
    // The twelfth starts after this jump and is therefore the only one still held.
    bank.clock += 10 * bank.controls.hold_samples;

    // A twelfth voice that is still inside its hold time when it loses its partial.
    std::vector<qel::Peak> twelve = peaks;
    twelve.push_back(peak(5000.0, 0.5));
    bank.frame(twelve, {});
    bank.frame(twelve, {});
    ASSERT_EQ(count_state(bank, VoiceState::Active), 12u);

    std::vector<qel::Peak> newcomer = peaks;
    newcomer.push_back(peak(6000.0, c.newcomer));
    bank.frame(newcomer, {});
    // The second frame is needed because a newcomer has to be confirmed before it can take a
    // voice.
    bank.frame(newcomer, {});
    EXPECT_EQ(count_state(bank, VoiceState::Crossfading), c.stolen ? 1u : 0u);
    if (c.stolen) {
      const auto fading = std::find_if(bank.voices.begin(), bank.voices.end(),
                                       [](const Voice& v) { return v.state == VoiceState::Crossfading; });
      // While the old sound fades out, the new candidate waits in pending; the voice's own
      // frequencies still belong to the old partial.
      EXPECT_EQ(fading->pending.frequency, 6000.0);
      EXPECT_NE(fading->target_frequency, 5000.0);  // never the voice still in its hold time
      // 528 samples cover the whole crossfade. Afterwards the frequency must be exactly 6000: the
      // voice jumps to its new partial while it is silent and does not glide there.
      run_silence(bank, static_cast<std::size_t>(0.011 * RATE));
      EXPECT_EQ(fading->state, VoiceState::Active);
      EXPECT_EQ(fading->current_frequency, 6000.0);
    }
  }
}

TEST(Bank, TemperedGridAtZeroFocusSoundsOnEqualTemperedPitchesWithoutGliding) {
  Bank bank = plain_bank(0.0);
  const std::vector<double> grid = grids::tempered();
  // Slightly out-of-tune partials.
  const std::vector<qel::Peak> peaks = {peak(437.0, 1.0), peak(666.0, 0.8), peak(1190.0, 0.9)};
  for (int f = 0; f < 3; ++f) {
    bank.frame(peaks, grid);
    run_silence(bank, 512);
  }
  // At focus 0 a voice stays on its grid pitch whatever the partial does, so following the partial
  // would be wasted work and no tracker may run.
  EXPECT_EQ(bank.trackers.active_count(), 0u);
  std::size_t sounding = 0;
  for (const Voice& v : bank.voices) {
    if (v.state != VoiceState::Active) {
      continue;
    }
    ++sounding;
    EXPECT_FALSE(v.tracker.has_value());
    // The pitch is looked up with a relative tolerance for rounding, but the current, target and
    // filter frequencies must agree exactly. Any glide towards the partial, even a tiny one, would
    // show up there.
    const auto pitch = std::find_if(grid.begin(), grid.end(),
                                    [&](double g) { return std::abs(g - v.current_frequency) <= 1e-12 * g; });
    ASSERT_NE(pitch, grid.end()) << v.current_frequency;
    EXPECT_EQ(v.current_frequency, v.target_frequency);
    EXPECT_EQ(v.filters[0].frequency(), v.current_frequency);
  }
  EXPECT_GE(sounding, 3u);
}

TEST(Bank, FullResonanceSelfOscillatesAtThePartialAmplitude) {
  struct Case {
    double resonance;
    double level;  // expected peak output on silence
  };
  // The expected level is the partial's amplitude at resonance 2 and at 1.5 alike: more resonance
  // may not make the steady tone louder. Without resonance, silence in must give silence out.
  for (const Case c : {Case{0.0, 0.0}, Case{2.0, 0.1}, Case{1.5, 0.1}}) {
    SCOPED_TRACE(c.resonance);
    Bank bank = plain_bank(0.0);
    bank.controls.resonance = c.resonance;
    Candidate partial{1000.0, 1.0, 0.1, 1000.0, 1000.0, 0, 1.0, 1.0};
    bank.start(0, partial, std::nullopt);

    double loudest = 0.0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(RATE); ++i) {
      double left = 0.0;
      double right = 0.0;
      bank.step_voices(0.0, 0.0, false, left, right);
      bank.clock += 1;
      // The oscillation has to build up from silence, so the peak is taken over the last 0.2 s,
      // which is about 200 periods at 1000 Hz.
      if (i > static_cast<std::size_t>(0.8 * RATE)) {
        loudest = std::max(loudest, std::abs(left));
      }
    }
    // Allows 10 % around the amplitude. For the silent case this shrinks to 1e-12, so that even a
    // faint oscillation fails.
    EXPECT_NEAR(loudest, c.level, 0.1 * c.level + 1e-12);
    EXPECT_EQ(bank.voices[0].singing, c.resonance * 1.0 >= 1.0);
  }
}

// Deterministic input: a few partials and some noise.
double test_signal(std::size_t i, std::uint32_t& seed) {
  // Each call advances the caller's seed, with unsigned wrap-around. Streams that are to match
  // need seeds of their own with equal starting values, and one call per sample in order.
  seed = seed * 1664525u + 1013904223u;
  // The upper 24 bits scaled by 2^-24 lie in [0, 1), so the noise lies in [-0.01, 0.01).
  const double noise = (static_cast<double>(seed >> 8) * 0x1p-24 - 0.5) * 0.02;
  const double t = static_cast<double>(i) / RATE;
  // The third partial is a sweep: its phase is 95·t + 40·t² turns, so its frequency is 95 + 80·t
  // Hz and rises from 95 to 135 Hz in the first half second.
  return 0.3 * std::sin(2 * std::numbers::pi * 440.0 * t) + 0.2 * std::sin(2 * std::numbers::pi * 1234.5 * t) +
         0.1 * std::sin(2 * std::numbers::pi * (95.0 + 40.0 * t) * t) + noise;
}

TEST(Bank, TrackersComputeExactlyWhatPartialTrackersDo) {
  Trackers lanes(RATE);
  std::vector<qel::PartialTracker> reference(TRACKER_COUNT, qel::PartialTracker(RATE));
  const double starts[] = {440.0, 1230.0, 97.0, 445.0, 2000.0};
  for (std::size_t t = 0; t < 5; ++t) {
    // Uses slots 1, 5, 9, 13 and 17, so that running trackers have inactive neighbours and a
    // mix-up between slots would show.
    lanes.start(t * 4 + 1, starts[t], 0.05 + 0.02 * static_cast<double>(t));
    reference[t * 4 + 1].start(starts[t], 0.05 + 0.02 * static_cast<double>(t));
  }
  std::uint32_t seed = 7;
  for (std::size_t i = 0; i < 24000; ++i) {
    // Changes single slots in mid-stream: a snap, a new damping and a stop. The slots not touched
    // must go on as if nothing had happened, and slot 0, started later, must begin from a clean
    // state.
    if (i == 6000) {
      lanes.snap(5, 1240.0);
      reference[5].snap(1240.0);
      lanes.set_damping(9, 0.2);
      reference[9].set_damping(0.2);
      lanes.deactivate(13);
      reference[13].deactivate();
    }
    if (i == 12000) {
      lanes.start(0, 880.0, 0.03);
      reference[0].start(880.0, 0.03);
    }
    const double x = test_signal(i, seed);
    lanes.tick(x, i + 5);
    for (qel::PartialTracker& t : reference) {
      if (t.is_active()) {
        t.tick(x, i + 5);
      }
    }
    // Comparing after each sample reports the first one that differs. Inactive slots are compared
    // by their activity alone, as their remaining values carry no meaning.
    for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
      ASSERT_EQ(lanes.is_active(t), reference[t].is_active()) << t;
      if (!lanes.is_active(t)) {
        continue;
      }
      ASSERT_EQ(lanes.tracked(t), reference[t].tracked()) << t << " at " << i;
      ASSERT_EQ(lanes.jitter(t), reference[t].jitter()) << t << " at " << i;
      ASSERT_EQ(lanes.crossing_count(t), reference[t].crossing_count()) << t << " at " << i;
      ASSERT_EQ(lanes.is_strong(t), reference[t].is_strong()) << t << " at " << i;
      ASSERT_EQ(lanes.is_reliable(t), reference[t].is_reliable()) << t << " at " << i;
      ASSERT_EQ(lanes.filter(t).frequency(), reference[t].filter().frequency()) << t << " at " << i;
    }
  }
  // Equality alone would also hold if both sides were stuck. The signal contains 440 Hz, so this
  // tracker must really have locked on to it.
  EXPECT_NEAR(lanes.tracked(1), 440.0, 0.5);
  EXPECT_TRUE(lanes.is_reliable(1));
}

TEST(Bank, TrackerRunsWithManyCrossingsMatchPartialTrackers) {
  // Every tracker high up, so that each crosses several times within a run and its ring wraps
  // there, and a run of 32 samples holds more crossings than one batch; runs of 1 and 2 samples
  // keep rows of the previous run. The state is compared after every run.
  for (std::size_t run : {32u, 29u, 2u, 1u}) {
    SCOPED_TRACE(run);
    Trackers lanes(RATE);
    std::vector<qel::PartialTracker> reference(TRACKER_COUNT, qel::PartialTracker(RATE));
    std::vector<double> frequency(TRACKER_COUNT);
    for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
      frequency[t] = 3000.0 + 350.0 * static_cast<double>(t);
      lanes.start(t, frequency[t], 0.1);
      reference[t].start(frequency[t], 0.1);
    }
    std::uint32_t seed = 11;
    std::vector<double> x(run);
    std::uint32_t most_crossings = 0;
    std::uint64_t clock = 3;
    for (std::size_t at = 0; at < 4800; at += run) {
      std::uint32_t before = 0;
      for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
        before += lanes.crossing_count(t);
      }
      for (std::size_t i = 0; i < run; ++i) {
        seed = seed * 1664525u + 1013904223u;
        double sum = (static_cast<double>(seed >> 8) * 0x1p-24 - 0.5) * 0.05;
        for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
          // The partials lie 0.3 % above the frequencies the trackers start from, so there is
          // something to follow. The phase comes from the absolute sample index and stays
          // continuous from run to run.
          sum += 0.05 * std::sin(2 * std::numbers::pi * frequency[t] * 1.003 * static_cast<double>(at + i) / RATE);
        }
        x[i] = sum;
      }
      lanes.run(x.data(), run, clock);
      // Every tracker was started above, so the scalar ones are ticked without an activity check.
      // They get the same clock values one by one that run() has to work out from the clock of its
      // first sample.
      for (std::size_t i = 0; i < run; ++i) {
        for (qel::PartialTracker& t : reference) {
          t.tick(x[i], clock + i);
        }
      }
      clock += run;
      std::uint32_t after = 0;
      for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
        after += lanes.crossing_count(t);
        ASSERT_EQ(lanes.crossing_count(t), reference[t].crossing_count()) << t << " at " << at;
        ASSERT_EQ(lanes.latest_measurement(t), reference[t].latest_measurement()) << t << " at " << at;
        ASSERT_EQ(lanes.tracked(t), reference[t].tracked()) << t << " at " << at;
        ASSERT_EQ(lanes.jitter(t), reference[t].jitter()) << t << " at " << at;
      }
      most_crossings = std::max(most_crossings, after - before);
    }
    if (run == 32) {
      // Guards the premise of the test: with fewer crossings in a run, the step from one batch to
      // the next would go untested without any comparison failing.
      EXPECT_GT(most_crossings, 64u);
    }
  }
}

TEST(Bank, VoiceStepComputesExactlyTheResonatorArithmetic) {
  Bank bank = plain_bank(0.0);
  const Candidate partial{523.0, 0.6, 0.1, 523.0, 523.0, 0, 1.0, 1.0};
  bank.start(3, partial, std::nullopt);
  bank.clock = 5;  // controls fall mid-stream

  std::array<qel::Resonator, 2> filters = {qel::Resonator(RATE, 523.0), qel::Resonator(RATE, 523.0)};
  for (qel::Resonator& f : filters) {
    f.set_damping(WIDTH_50_CENTS);
  }
  double level = 0.0;
  // The level target is four times the candidate's weight, 2.4 here, and the level approaches it
  // from zero.
  const double target = 4.0 * 0.6;
  std::uint32_t seed = 3;
  for (std::size_t i = 0; i < 9600; ++i) {
    const double left = test_signal(i, seed);
    // A scaled and inverted right channel makes swapped or shared channel states visible.
    const double right = -0.5 * left;
    double wet_left = 0.0;
    double wet_right = 0.0;
    bank.step_voices(left, right, true, wet_left, wet_right);
    bank.clock += 1;

    const double out_left = filters[0].tick(left);
    const double out_right = filters[1].tick(right);
    level = reference::level_step(bank.controls, level, target);
    // The level is the one after this sample's step. Since rounding depends on the order of a
    // product, exact equality also fixes the order: level times damping first, then the filter
    // output.
    ASSERT_EQ(wet_left, level * WIDTH_50_CENTS * out_left) << i;
    ASSERT_EQ(wet_right, level * WIDTH_50_CENTS * out_right) << i;
  }
}

class BankOnEveryIsa : public OnEveryIsa {};
INSTANTIATE_TEST_SUITE_P(, BankOnEveryIsa, EVERY_ISA, isa_name);

TEST_P(BankOnEveryIsa, CubicRootsInLanesAreTheScalarRoots) {
  // Straight, curved, steep, nearly flat (the slope vanishes), overshooting (clamped) and
  // subnormal crossings, then pseudo-random ones; 40 cases leave a partial last vector.
  std::vector<std::array<double, 4>> cases = {{-1.5, -0.5, 0.5, 1.5},    {-0.9, -0.1, 0.8, 0.3},
                                              {-1e-3, -1e-9, 1.0, 2.0},  {0.0, -1e-300, 1e-300, 0.0},
                                              {5.0, -1.0, 1e-40, -7.0},  {-3.0, -2.0, 0.0, 5.0},
                                              {1.0, -1.0, 1.0, -1.0},    {-4e-320, -1e-320, 3e-320, 1e-319},
                                              {2.0, -1e-20, 1e-20, 2.0}, {-1.0, -1.0, 1.0, 1.0}};
  std::uint32_t seed = 9;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) * 0x1p-24 - 0.5;
  };
  while (cases.size() < 40) {
    // A crossing runs from a negative y0 to a y1 that is not negative. The 1e-9 keeps y0 below
    // zero even when the generator returns 0, and a braced list evaluates its calls from left to
    // right, so the cases are the same with every compiler.
    cases.push_back({next(), -std::abs(next()) - 1e-9, std::abs(next()), next()});
  }
  std::vector<double> y_m1(40);
  std::vector<double> y0(40);
  std::vector<double> y1(40);
  std::vector<double> y2(40);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    y_m1[i] = cases[i][0];
    y0[i] = cases[i][1];
    y1[i] = cases[i][2];
    y2[i] = cases[i][3];
  }
  const Isa isa = GetParam();
  std::vector<double> root(40);
  cubic_roots(isa, y_m1.data(), y0.data(), y1.data(), y2.data(), cases.size(), root.data());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double expected = qel::cubic_root(y_m1[i], y0[i], y1[i], y2[i]);
    // Comparing bit patterns also tells 0.0 from -0.0, which == would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(root[i]), std::bit_cast<std::uint64_t>(expected)) << "case " << i;
  }
}

TEST_P(BankOnEveryIsa, TrackerQuotientsAreTheDivisions) {
  // Dividends of both signs over the whole range (zero, subnormal, tiny, huge, infinite, NaN)
  // and divisors within the filters' range, with all-ones significands among them, the
  // hardest to divide by.
  std::vector<double> p = {0.0,       -0.0,
                           0x1p-1074, -0x1p-1000,
                           0x1p-900,  0x1.fffffffffffffp-901,
                           1.0,       -3.0,
                           0x1p900,   -0x1.0000000000001p900,
                           1e308,     -INFINITY,
                           NAN,       1.0,
                           1.0,       1.0};
  std::vector<double> d = {1.0,
                           0x1.fffffffffffffp0,
                           3.0,
                           0x1.fffffffffffffp1,
                           41.0,
                           64.0,
                           7.0,
                           1.5,
                           0x1.0000000000001p0,
                           9.999,
                           0x1.fffffffffffffp5,
                           2.0,
                           6.0,
                           3.0,
                           6.0,
                           3.0};
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  // An xorshift generator with a final multiplication. Its state must never be zero, since
  // shifting and xoring zero gives zero again.
  const auto bits = [&] {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1DULL;
  };
  while (p.size() < 400000) {
    const std::uint64_t r = bits();
    // Significands at random; exponents across the range the trackers meet and beyond.
    const double sign = (r >> 11) % 2 == 0 ? 1.0 : -1.0;
    // The upper 52 bits fill the significand exactly, giving a value in [1, 2), and the sign uses
    // bit 11 just below them. Exponents run from -200 to 39.
    p.push_back(sign * std::ldexp(1.0 + static_cast<double>(r >> 12) * 0x1p-52, static_cast<int>(r % 240) - 200));
    const std::uint64_t s = bits();
    // A quarter of the divisors get the all-ones significand. With exponents from 0 to 5 the
    // divisors lie in [1, 64).
    const double significand = s % 4 == 0 ? 0x1.fffffffffffffp0 : 1.0 + static_cast<double>(s >> 12) * 0x1p-52;
    d.push_back(std::ldexp(significand, static_cast<int>(s % 6)));
  }
  const Isa isa = GetParam();
  std::vector<double> out(p.size());
  quotients(isa, p.data(), d.data(), p.size(), out.data());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double expected = p[i] / d[i];
    // Results must agree in every bit, the sign of zero included. Any two NaNs count as equal,
    // because their payload bits may differ between ways of dividing.
    if (std::bit_cast<std::uint64_t>(out[i]) != std::bit_cast<std::uint64_t>(expected) &&
        !(std::isnan(out[i]) && std::isnan(expected))) {
      ADD_FAILURE() << p[i] << " / " << d[i];
      // Stops after ten mismatches, so that a broken instruction set does not print hundreds of
      // thousands of lines.
      if (++wrong == 10) {
        break;
      }
    }
  }
}

// A bank in the middle of everything the voice step can meet: trackers running, voices gliding
// and self-oscillating, some releasing into silence and some crossfading to a new partial.
Bank eventful_bank() {
  Bank bank = plain_bank(0.5);
  bank.controls.resonance = 2.0;
  bank.clock = 5;
  for (std::size_t v = 0; v < 20; ++v) {
    const double f = 150.0 * std::pow(1.19, static_cast<double>(v));
    TrackerIndex tracker;
    // Even voices follow trackers 0 to 9 and odd voices have none, so both kinds lie side by side.
    if (v % 2 == 0) {
      bank.trackers.start(v / 2, f, 0.05);
      tracker = static_cast<std::uint8_t>(v / 2);
    }
    bank.start(v, Candidate{f, 0.2 + 0.04 * static_cast<double>(v), 0.05, f, f, 0, 1.0, 1.0}, tracker);
  }
  std::uint32_t seed = 11;
  for (std::size_t i = 0; i < 3000; ++i) {
    const double x = test_signal(i, seed);
    double left = 0.0;
    double right = 0.0;
    // The trackers take the sample before the voices do, at the same clock value, so a voice
    // update on this sample sees their newest state. Other loops that are compared with the bank
    // keep this order too.
    bank.trackers.tick(x, bank.clock);
    bank.step_voices(x, -0.5 * x, true, left, right);
    bank.clock += 1;
  }
  // Voice 3 finishes its crossfade among active neighbours long before the releases end.
  for (std::size_t v : {3u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u}) {
    Voice& voice = bank.voices[v];
    if (v >= 12 && v < 16) {
      voice.state = VoiceState::Releasing;
    } else {
      const double f = 2000.0 + 100.0 * static_cast<double>(v);
      voice.pending = Candidate{f, 0.5, 0.05, f, f, 0, 1.0, 1.0};
      voice.pending_tracker = std::nullopt;
      // Fast fades, all ending at different samples.
      voice.fade_step = std::max(bank.level(v), 1e-6) / (40.0 + 7.0 * static_cast<double>(v));
      voice.state = VoiceState::Crossfading;
    }
    // The states were written by hand, bypassing the bank, so the control update is run at once
    // and does not wait for the voice's next regular one.
    bank.control(v, 2);
  }
  return bank;
}

// For exact comparison: unlike ==, it separates 0.0 from -0.0 and lets a NaN equal an identical
// NaN.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

void expect_control(const Bank& bank, std::size_t v, std::size_t channels, const Voice& expected) {
  const Voice& actual = bank.voices[v];
  SCOPED_TRACE(testing::Message() << "voice " << v << " at " << bank.clock);
  EXPECT_EQ(bits(actual.current_frequency), bits(expected.current_frequency));
  EXPECT_EQ(actual.singing, expected.singing);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    const qel::Resonator& a = actual.filters[ch];
    const qel::Resonator& e = expected.filters[ch];
    EXPECT_EQ(bits(a.frequency()), bits(e.frequency())) << "channel " << ch;
    EXPECT_EQ(bits(a.g()), bits(e.g())) << "channel " << ch;
    EXPECT_EQ(bits(a.damping()), bits(e.damping())) << "channel " << ch;
    EXPECT_EQ(bits(a.a1()), bits(e.a1())) << "channel " << ch;
    EXPECT_EQ(bits(a.a2()), bits(e.a2())) << "channel " << ch;
    EXPECT_EQ(bits(a.a3()), bits(e.a3())) << "channel " << ch;
    // The coefficients must agree on both channels even in mono, but the ic2 state is compared
    // just for singing voices and for channels that are processed.
    if (expected.singing && ch < channels) {
      EXPECT_EQ(bits(a.ic2()), bits(e.ic2())) << "channel " << ch;
    }
  }
}

// The control update remembers logarithms and exponentials, skips recomputations and shortcuts
// the self-oscillation step bound; none of it may change a bit of what the plain update gives.
// Voices here track reliable partials, glide far (by whole steps) and near (until the rounding
// stops them), sing from silence, sing nothing (amplitude 0) and release, at Focus 0.5, 1 and 0.
TEST(Bank, ControlUpdateComputesExactlyThePlainUpdate) {
  for (const bool stereo : {true, false}) {
    SCOPED_TRACE(stereo ? "stereo" : "mono");
    const std::size_t channels = stereo ? 2 : 1;
    Bank bank = plain_bank(0.5);
    bank.controls.resonance = 2.0;
    for (std::size_t v = 0; v < 20; ++v) {
      const double f = 150.0 * std::pow(1.19, static_cast<double>(v));
      TrackerIndex tracker;
      if (v % 3 == 0) {
        // Every third voice follows a tracker started 0.3 % above it. Of the voices after those,
        // the even ones glide to 1.5 times their frequency and the odd ones by a factor of 1.0001.
        bank.trackers.start(v / 3, f * 1.003, 0.05);
        tracker = static_cast<std::uint8_t>(v / 3);
      }
      const double weight = v % 2 == 0 ? 0.7 : 0.2 + 0.02 * static_cast<double>(v);
      const double amplitude = v == 10 ? 0.0 : 0.05;
      bank.start(v, Candidate{f, weight, amplitude, f * 0.99, f, 0, 1.0, 1.0}, tracker);
      if (v % 3 == 1) {
        bank.voices[v].target_frequency = f * (v % 2 == 0 ? 1.5 : 1.0001);
      }
    }

    std::uint32_t seed = 3;
    std::vector<double> x(32);
    std::vector<double> wet_left(32);
    std::vector<double> wet_right(32);
    std::size_t compared = 0;
    for (std::size_t block = 0; block < 400; ++block) {
      // The focus stays the same between the first two blocks of each five and changes after that,
      // so remembered values are both reused and made stale.
      const double focuses[] = {0.5, 0.5, 1.0, 0.5, 0.0};
      bank.controls.focus = focuses[block % 5];
      if (block == 100) {
        bank.voices[17].state = VoiceState::Releasing;
      }
      for (std::size_t i = 0; i < 32; ++i) {
        x[i] = test_signal(block * 32 + i, seed);
      }
      // The expected voices come from a copy, advanced by one tracker tick because the control
      // update on the block's first sample already sees that sample. The comparison after the
      // block relies on there being no second update within its 32 samples.
      Bank before = bank;
      before.trackers.tick(x[0], before.clock);
      std::vector<Voice> expected;
      for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
        expected.push_back(reference::control(before, v, channels));
      }
      bank.process(x.data(), x.data(), x.data(), 32, stereo, wet_left.data(), wet_right.data());
      for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
        // A voice that changed its state within the block was altered by more than the control
        // update, so the expected values do not apply to it.
        if (before.voices[v].state != VoiceState::Idle && bank.voices[v].state == before.voices[v].state) {
          expect_control(bank, v, channels, expected[v]);
          ++compared;
        }
      }
      // Each block builds on the one before, so after a first mismatch the later ones would only
      // repeat it.
      if (HasFailure()) {
        return;
      }
    }
    EXPECT_GT(compared, 400u * 19u);  // the releasing voice too, for a while
  }
}

// The self-oscillation damping bound min(0.5/(32·2π·f/rate), 0.05) is taken as 0.05 without
// dividing up to 0.0497·rate; around that threshold and around the true crossover
// rate/(128π·0.05) the damping is exactly holding_damping's.
TEST(Bank, SelfOscillationStepBoundIsExactAroundItsShortcut) {
  const double shortcut = 0.0497 * RATE;
  // At 48 kHz the true crossover is about 2387.3 Hz and the shortcut ends at 2385.6 Hz, just below
  // it. At 1000 Hz the quotient is 0.119 and the bound stays 0.05; at 21600 Hz it is about 0.0055.
  const double crossover = RATE / (128.0 * std::numbers::pi * 0.05);
  const double frequencies[] = {
      1000.0,    std::nextafter(shortcut, 0.0), shortcut, std::nextafter(shortcut, 1e9), crossover * (1.0 - 1e-12),
      crossover, crossover * (1.0 + 1e-12),     21600.0};
  for (const double f : frequencies) {
    // Printed in hexadecimal because neighbouring doubles from nextafter would look the same in
    // short decimal form.
    SCOPED_TRACE(testing::Message() << std::hexfloat << f);
    Bank bank = plain_bank(0.0);
    bank.controls.resonance = 2.0;
    bank.start(0, Candidate{f, 1.0, 0.1, f, f, 0, 1.0, 1.0}, std::nullopt);
    // Taken before control() is called, since that call moves the bank on from the state both
    // updates have to start from.
    const Voice expected = reference::control(bank, 0, 2);
    bank.control(0, 2);
    expect_control(bank, 0, 2, expected);
  }
}

TEST(Bank, RunsOfSamplesMatchTheSampleBySampleStep) {
  const Bank start = eventful_bank();
  // The clock stands at 3005 when the runs begin, so even runs of 32 are not aligned to multiples
  // of 32. Runs of 1 and 3 are shorter than such a stretch and runs of 45 and 512 span several.
  for (std::size_t run : {1u, 3u, 32u, 45u, 512u}) {
    SCOPED_TRACE(run);
    Bank sampled = start;
    Bank batched = start;
    std::uint32_t seed_sampled = 5;
    std::uint32_t seed_batched = 5;
    std::vector<double> x(run);
    std::vector<double> right(run);
    std::vector<double> wet_left(run);
    std::vector<double> wet_right(run);
    for (std::size_t at = 0; at < 9600; at += run) {
      for (std::size_t i = 0; i < run; ++i) {
        x[i] = test_signal(at + i, seed_batched);
        right[i] = -0.5 * x[i];
      }
      batched.process(x.data(), x.data(), right.data(), run, true, wet_left.data(), wet_right.data());
      for (std::size_t i = 0; i < run; ++i) {
        const double input = test_signal(at + i, seed_sampled);
        double left_sum = 0.0;
        double right_sum = 0.0;
        sampled.trackers.tick(input, sampled.clock);
        sampled.step_voices(input, -0.5 * input, true, left_sum, right_sum);
        sampled.clock += 1;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(wet_left[i]), std::bit_cast<std::uint64_t>(left_sum)) << at + i;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(wet_right[i]), std::bit_cast<std::uint64_t>(right_sum)) << at + i;
      }
    }
    // process() advances the clock by itself, while the sample-by-sample loop does it by hand.
    EXPECT_EQ(batched.clock, sampled.clock);
    for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
      EXPECT_EQ(batched.voices[v].state, sampled.voices[v].state) << v;
      // The hold time is set from the clock when a voice starts, so equal values show that both
      // ways started the voice at the same sample.
      EXPECT_EQ(batched.voices[v].hold_until, sampled.voices[v].hold_until) << v;
      EXPECT_EQ(batched.level(v), sampled.level(v)) << v;
    }
    for (std::size_t t = 0; t < TRACKER_COUNT; ++t) {
      EXPECT_EQ(batched.trackers.tracked(t), sampled.trackers.tracked(t)) << t;
      EXPECT_EQ(batched.trackers.jitter(t), sampled.trackers.jitter(t)) << t;
    }
  }
  // The run met every event it is meant to test.
  Bank after = start;
  std::uint32_t seed = 5;
  std::vector<double> x(9600);
  for (double& value : x) {
    // The index is recovered from the element's address, so the signal is the same as in the runs
    // above, sample for sample.
    value = test_signal(static_cast<std::size_t>(&value - x.data()), seed);
  }
  std::vector<double> wet(9600);
  std::vector<double> wet_right(9600);
  after.process(x.data(), x.data(), x.data(), x.size(), true, wet.data(), wet_right.data());
  // The idle voices include 12 to 15, whose release must therefore have ended within the 9600
  // samples.
  EXPECT_EQ(count_state(after, VoiceState::Idle), 8u);
  // 2000 + 100 · 16: the crossfade ended and the pending candidate took over.
  EXPECT_EQ(after.voices[16].current_frequency, 3600.0);
  // Voice 3 started its new partial once, early, and kept it while others ended later.
  EXPECT_EQ(after.voices[3].current_frequency, 2300.0);
  // A start within the first 200 samples gives an earlier hold end than this bound; a second start
  // later on would push it past.
  EXPECT_LT(after.voices[3].hold_until, start.clock + 200 + after.controls.hold_samples);
  EXPECT_GT(after.trackers.crossing_count(0), 6u);
}

}  // namespace
}  // namespace prismel
