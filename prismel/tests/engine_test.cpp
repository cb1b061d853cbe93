/*
 * Drives a PrismelEngine with synthetic signals, processed in place, and checks the samples,
 * voices and exported frame that result. engine_with sets parameters and then resets, process cuts
 * the buffers into host blocks, and same_bits compares the output with a formula, the input or a
 * second engine. Much of the timing rests on two lengths: parameters are read once per control
 * block of 32 samples, and analysis advances in frames of 512 samples. Several tests also assert
 * that voices are active, since a comparison could otherwise pass on the dry signal alone.
 */
#include "prismel/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "isa_cases.hpp"
#include "ondrel/testing/alloc_counter.hpp"
#include "reference.hpp"

namespace prismel {
namespace {

constexpr float RATE = 48000.0f;

// A steady harmonic tone: partials 1 … count of `fundamental`, amplitude 0.1 each.
std::vector<float> harmonic_tone(double fundamental, int count, std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    double x = 0.0;
    for (int h = 1; h <= count; ++h) {
      // The sum is kept in double and narrowed once per sample. Its magnitude cannot pass count ×
      // 0.1, so 8 partials stay within 0.8, below the soft clip, while 12 are only bounded by 1.2.
      x += 0.1 * std::sin(2.0 * std::numbers::pi * fundamental * h * static_cast<double>(i) / RATE);
    }
    out[i] = static_cast<float>(x);
  }
  return out;
}

// Deterministic white noise in ±amplitude.
std::vector<float> noise(std::size_t samples, float amplitude, std::uint32_t seed = 1) {
  std::vector<float> out(samples);
  for (float& x : out) {
    // A linear congruential step that relies on unsigned wraparound modulo 2^32. The top 24 bits
    // fit a float exactly; scaled by 2^-23 they span 0 up to just under 2, so subtracting 1 gives
    // −1 up to just under 1.
    seed = seed * 1664525u + 1013904223u;
    x = amplitude * (static_cast<float>(seed >> 8) * 0x1p-23f - 1.0f);
  }
  return out;
}

// Processes `left` (and `right`, when given) in place in blocks of `block` samples.
void process(PrismelEngine& engine, std::vector<float>& left, std::vector<float>* right = nullptr,
             std::size_t block = 256) {
  // The last slice may be shorter: 100 samples in blocks of 37 arrive as 37, 37 and 26. `block`
  // must not be zero, or the loop would not advance, and `right` must be at least as long as
  // `left`, whose length alone sets the slices.
  for (std::size_t at = 0; at < left.size(); at += block) {
    const std::size_t n = std::min(block, left.size() - at);
    std::span<float> channels[2] = {std::span<float>(left).subspan(at, n), {}};
    std::size_t count = 1;
    if (right != nullptr) {
      channels[1] = std::span<float>(*right).subspan(at, n);
      count = 2;
    }
    engine.process(std::span<const std::span<float>>(channels, count));
  }
}

std::vector<float> frame_of(PrismelEngine& engine) {
  std::vector<float> words;
  // The words are copied inside the callback, so the result does not depend on how long the
  // engine's span stays valid.
  engine.frame([&](std::span<const float> frame) { words.assign(frame.begin(), frame.end()); });
  return words;
}

std::size_t active_voices(const PrismelEngine& engine) {
  const auto& voices = engine.bank().voices;
  return static_cast<std::size_t>(
      std::count_if(voices.begin(), voices.end(), [](const Voice& v) { return v.state == VoiceState::Active; }));
}

// Stricter than comparing floats with ==: −0.0 and 0.0 differ, while a NaN matches a NaN with the
// same bits. The sizes are compared first, so memcmp stays inside both buffers.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The reset comes after the parameters, so the engine starts settled on them. A test that wants a
// ramp calls set_param again after this returns, as the Mix tests do to move from one value to
// another.
std::unique_ptr<PrismelEngine> engine_with(std::initializer_list<std::pair<Param, float>> values) {
  auto engine = PrismelEngine::make(RATE);
  for (const auto& [index, value] : values) {
    engine->set_param(index, value);
  }
  engine->reset();
  return engine;
}

TEST(Engine, FreshFrameIsTheEmptyObservation) {
  for (float rate : {48000.0f, 44100.0f}) {
    SCOPED_TRACE(rate);
    auto engine = PrismelEngine::make(rate);
    const std::vector<float> words = frame_of(*engine);
    ASSERT_EQ(words.size(), FRAME_WORDS);
    // from_frame returns an empty optional for a frame of the wrong size, so the size assertion
    // has to come before this dereference.
    const Observation o = *Observation::from_frame(words);
    EXPECT_EQ(o.total, 0u);
    EXPECT_EQ(o.sample_rate, rate);
    EXPECT_EQ(o.peak_count, 0u);
    // About 0.0289: the damping 1/Q of a band 50 cents wide, 2·sinh(ln 2 / 2 · 50/1200). It is
    // computed in double and narrowed last, because the comparison is exact.
    EXPECT_EQ(o.width, static_cast<float>(2.0 * std::sinh(50.0 * std::numbers::ln2 / 2400.0)));
    EXPECT_EQ(o.input_gain, 1.0f);
    EXPECT_EQ(o.wet_gain, 1.0f);
    for (const auto& v : o.voices) {
      EXPECT_EQ(v.state, 0u);
      EXPECT_EQ(v.level, 0.0f);
    }
    for (float db : o.spectrum) {
      EXPECT_EQ(db, -120.0f);
    }
  }
}

TEST(Engine, ReadsParametersOncePerControlBlock) {
  auto engine = PrismelEngine::make(RATE);
  engine->reset();
  std::vector<float> one(1, 0.1f);
  std::uint64_t reads = engine->control_reads();
  process(*engine, one);
  EXPECT_EQ(engine->control_position(), 1u);
  EXPECT_EQ(engine->control_reads(), reads + 1);

  std::vector<float> rest(31, 0.1f);
  process(*engine, rest);
  EXPECT_EQ(engine->control_reads(), reads + 1);
  // A full block leaves the position at 32 rather than 0. The wrap and the next parameter read
  // wait for the next sample, so a host block that ends on the boundary does not cause an early
  // read.
  EXPECT_EQ(engine->control_position(), 32u);

  engine->reset();
  // Taken again, so the count below holds whether or not reset touches the counter.
  reads = engine->control_reads();
  std::vector<float> hundred(100, 0.1f);
  process(*engine, hundred, nullptr, 100);
  EXPECT_EQ(engine->control_reads(), reads + 4);  // chunks of 32, 32, 32 and 4
  EXPECT_EQ(engine->control_position(), 4u);
  EXPECT_EQ(engine->total(), 100u);
}

TEST(Engine, OutputDoesNotDependOnTheHostBlockSize) {
  const std::vector<float> input = harmonic_tone(110.0, 12, 24000);
  std::vector<float> reference = input;
  auto engine = engine_with({{FOCUS, 60.0f}, {RESONANCE, 40.0f}});
  // 4096 is a multiple of 32, so these host blocks start on control block boundaries. Sizes 1, 31
  // and 100 below split control blocks at shifting places, which makes the engine carry its
  // partial block from call to call.
  process(*engine, reference, nullptr, 4096);
  ASSERT_GT(active_voices(*engine), 0u);

  for (std::size_t block : {1u, 31u, 100u, 512u}) {
    SCOPED_TRACE(block);
    std::vector<float> chunked = input;
    auto other = engine_with({{FOCUS, 60.0f}, {RESONANCE, 40.0f}});
    process(*other, chunked, nullptr, block);
    EXPECT_TRUE(same_bits(chunked, reference));
  }
}

TEST(Engine, DryPathIsExactWithoutWetSignal) {
  struct Case {
    const char* name;
    float mix;
    float dry_cut;
    bool silent;
  };
  // At Mix 0 the dry gain is cos(0) = 1, so Dry Cut changes nothing. At Mix 100 the dry signal
  // stays whole unless Dry Cut is on, and then nothing is left to hear until a voice sounds.
  const Case cases[] = {{"mix 0", 0.0f, 0.0f, false},
                        {"mix 0 with dry cut", 0.0f, 1.0f, false},
                        {"mix 100 before any voice", 100.0f, 0.0f, false},
                        {"dry cut before any voice", 100.0f, 1.0f, true}};
  // 1024 samples: the analysis cannot have confirmed a partial yet.
  const std::vector<float> input = noise(1024, 0.9f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = engine_with({{MIX, c.mix}, {DRY_CUT, c.dry_cut}});
    std::vector<float> out = input;
    process(*engine, out, nullptr, 100);
    if (c.silent) {
      // Compared by value, so a zero of either sign counts as silence; the other cases need
      // identical bits.
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float y) { return y == 0.0f; }));
    } else {
      EXPECT_TRUE(same_bits(out, input));
    }
  }

  // Mix 0 passes a long, voiced signal unchanged too, and only soft-clips beyond full scale.
  auto engine = engine_with({{MIX, 0.0f}, {RESONANCE, 100.0f}});
  std::vector<float> tone = harmonic_tone(220.0, 8, 48000);
  const std::vector<float> dry = tone;
  process(*engine, tone);
  ASSERT_GT(active_voices(*engine), 0u);
  EXPECT_TRUE(same_bits(tone, dry));
  std::vector<float> loud = {1.5f, -3.0f, 1.0f};
  process(*engine, loud);
  // Beyond ±1 the excess goes through tanh: 1.5 becomes 1 + tanh(0.5) ≈ 1.462 and −3 becomes −1 −
  // tanh(2) ≈ −1.964. Exactly 1.0 passes unchanged, so the limit itself still belongs to the
  // linear range.
  EXPECT_FLOAT_EQ(loud[0], static_cast<float>(1.0 + std::tanh(0.5)));
  EXPECT_FLOAT_EQ(loud[1], static_cast<float>(-1.0 - std::tanh(2.0)));
  EXPECT_EQ(loud[2], 1.0f);
}

TEST(Engine, MixChangeFollowsAnEqualPowerRamp) {
  auto engine = engine_with({{MIX, 0.0f}, {DRY_CUT, 1.0f}});
  std::vector<float> ones(32 * 40, 0.5f);
  // Set after the reset inside engine_with, so Mix starts at 0 and glides instead of starting at
  // 100.
  engine->set_param(MIX, 100.0f);
  process(*engine, ones, nullptr, 32);
  // With Dry Cut and no voices the output is the dry gain cos(m·π/2) times the input.
  const float coef = 1.0f - std::exp(-1.0f / std::max(0.03125f * RATE * 0.01f, 1.0f));
  float mix = 0.0f;
  for (std::size_t block = 0; block < 40; ++block) {
    // One smoothing step per control block. The time constant is 0.03125 × 48000 × 0.01 = 15
    // blocks, so coef ≈ 0.0645: mix is about 0.0645 after the first block and about 0.93 after all
    // 40.
    const float next = mix + (1.0f - mix) * coef;
    const float step = (next - mix) * 0.03125f;
    for (std::size_t i = 0; i < 32; ++i) {
      // With i + 1 the ramp has already moved at the first sample of a block and lands on `next`
      // at the 32nd. The arithmetic stays in float, in this order, because the result is compared
      // exactly.
      const float m = mix + step * static_cast<float>(i + 1);
      const double expected = m >= 1.0f ? 0.0 : std::cos(static_cast<double>(m) * std::numbers::pi / 2.0) * 0.5;
      ASSERT_EQ(ones[block * 32 + i], static_cast<float>(expected)) << block << " " << i;
    }
    mix = next;
  }
}

// The output of a fresh engine before its first analysis frame completes (512 samples), when
// the wet signal is exactly zero, by the plain per-sample formula: the equal-power gains of the
// Mix ramp, Dry Cut, the soft clip and the conversion to float, on inputs that put clipped,
// unclipped, non-finite and signed-zero samples side by side in every position of a block.
class EngineOnEveryIsa : public OnEveryIsa {};
// The empty first argument leaves the suite without a prefix, and isa_name supplies the suffix of
// each instance. This covers both TEST_P bodies of the fixture, including the one near the end.
INSTANTIATE_TEST_SUITE_P(, EngineOnEveryIsa, EVERY_ISA, isa_name);

TEST_P(EngineOnEveryIsa, MixMatchesThePlainFormulaSampleBySample) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  const float awkward[] = {0.25f, 1.5f, -0.0f, -1.0f,  nan, 1.0000001f, -3.0f,  1e-45f,
                           inf,   0.0f, -inf,  -0.75f, big, -big,       0.999f, -nan};
  const auto input = [&](std::size_t n, std::size_t stride) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The table has 16 entries and both strides used, 1 and 3, are odd, so each channel visits
      // every entry before repeating, the two in different orders.
      v[i] = awkward[(i * stride) % std::size(awkward)];
    }
    return v;
  };
  const float coef = 1.0f - std::exp(-1.0f / std::max(0.03125f * RATE * 0.01f, 1.0f));

  struct Case {
    const char* name;
    float mix_from;
    float mix_to;
    float dry_cut;
    float mode;
    bool right_channel;
  };
  const Case cases[] = {
      {"steady mix, mono", 70.0f, 70.0f, 0.0f, 0.0f, false},
      {"ramp, mono, two outputs", 0.0f, 70.0f, 0.0f, 0.0f, true},
      {"ramp down, dry cut, stereo", 100.0f, 20.0f, 1.0f, 1.0f, true},
      {"full wet, stereo", 100.0f, 100.0f, 0.0f, 1.0f, true},
      {"steady mix, dry cut, stereo", 35.0f, 35.0f, 1.0f, 1.0f, true},
  };
  // Below 512, so no analysis frame completes and the wet signal stays zero. It also leaves a
  // partial control block at the end: 500 = 15 × 32 + 20.
  constexpr std::size_t SAMPLES = 500;
  // Every instruction set, since the engine's own lanes follow the bank's.
  const Isa isa = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(static_cast<int>(isa));
    // Starting Mix goes in before the reset and the target after it, so unequal values give a ramp
    // and equal ones a constant gain. The instruction set is chosen before the first sample, so
    // the whole run uses it.
    auto engine = engine_with({{MIX, c.mix_from}, {DRY_CUT, c.dry_cut}, {MODE, c.mode}});
    engine->bank().use_isa(isa);
    engine->set_param(MIX, c.mix_to);
    std::vector<float> left = input(SAMPLES, 1);
    std::vector<float> right = input(SAMPLES, 3);
    const std::vector<float> in_left = left;
    const std::vector<float> in_right = right;
    // Calls of 37 samples line up with neither the 32-sample control block nor the 16-entry table,
    // so the awkward values fall on changing positions within a call.
    process(*engine, left, c.right_channel ? &right : nullptr, 37);
    const auto& voices = engine->bank().voices;
    // The expected values below take the wet signal as zero, which holds only while no voice has
    // started.
    ASSERT_TRUE(
        std::all_of(voices.begin(), voices.end(), [](const Voice& v) { return v.state == VoiceState::Idle; }));

    const bool stereo = c.mode == 1.0f;
    const float target = std::clamp(c.mix_to * 0.01f, 0.0f, 1.0f);
    float mix = std::clamp(c.mix_from * 0.01f, 0.0f, 1.0f);
    std::vector<float> expected_left(SAMPLES);
    std::vector<float> expected_right(SAMPLES);
    for (std::size_t block = 0; block * 32 < SAMPLES; ++block) {
      float next = mix + (target - mix) * coef;
      // The ramp snaps to its target once it is within 1e-6. The moving cases here do not get that
      // close: from 0 to 0.7, sixteen blocks still leave about 0.7 × exp(−16/15) ≈ 0.24. In the
      // steady cases the difference is already zero.
      if (std::abs(target - next) < 1e-6f) {
        next = target;
      }
      const float step = (next - mix) * 0.03125f;
      for (std::size_t i = 0; i < 32 && block * 32 + i < SAMPLES; ++i) {
        const std::size_t at = block * 32 + i;
        const float m = mix + step * static_cast<float>(i + 1);
        const reference::MixGains gains = reference::mix_gains(m);
        const auto out = [&](float x) { return reference::mixed(0.0, x, gains, c.dry_cut >= 0.5f); };
        expected_left[at] = out(in_left[at]);
        // In mono the right output is the processed left channel, so the right input plays no part
        // in the expectation.
        expected_right[at] = stereo ? out(in_right[at]) : expected_left[at];
      }
      mix = next;
    }
    EXPECT_TRUE(same_bits(left, expected_left));
    if (c.right_channel) {
      EXPECT_TRUE(same_bits(right, expected_right));
    }
  }
}

TEST(Engine, MonoSendsTheProcessedLeftChannelToBothOutputs) {
  const std::vector<float> tone = harmonic_tone(150.0, 10, 24000);
  const std::vector<float> other = noise(24000, 0.3f);

  std::vector<float> left = tone;
  std::vector<float> right = other;
  auto stereo_host = engine_with({{RESONANCE, 50.0f}});
  // The right input is unrelated noise. Equal outputs show that it is overwritten, and the
  // one-channel run below shows that it does not leak into the left result either.
  process(*stereo_host, left, &right);
  EXPECT_TRUE(same_bits(left, right));

  std::vector<float> alone = tone;
  auto mono_host = engine_with({{RESONANCE, 50.0f}});
  process(*mono_host, alone);
  EXPECT_TRUE(same_bits(alone, left));

  // Stereo mode filters each channel on its own: the right output is the right input boosted.
  std::vector<float> l2 = tone;
  std::vector<float> r2 = tone;
  auto stereo = engine_with({{MODE, 1.0f}});
  process(*stereo, l2, &r2);
  EXPECT_TRUE(same_bits(l2, r2));
  // Without this check, two untouched copies of the tone would satisfy the comparison above.
  EXPECT_FALSE(same_bits(l2, tone));
}

TEST(Engine, GridChangeAppliesFromTheNextAnalysedFrame) {
  auto engine = engine_with({});
  // Ends 100 samples into the 13th frame. The next 412 samples complete that frame exactly, and
  // the single sample after them crosses the boundary, where the new grid must take effect.
  std::vector<float> tone = harmonic_tone(196.0, 6, 512 * 12 + 100);
  process(*engine, tone);
  const auto on = [&](std::span<const double> grid) {
    for (std::size_t i = 0; i < engine->bank().candidate_count; ++i) {
      const double g = engine->bank().ranked(i).grid_frequency;
      // Exact equality works because a candidate carries the grid point itself, not a value
      // computed near it. An empty candidate list returns false, so the check cannot pass with
      // nothing to compare.
      if (std::find(grid.begin(), grid.end(), g) == grid.end()) {
        return false;
      }
    }
    return engine->bank().candidate_count > 0;
  };
  ASSERT_TRUE(on(engine->irregular_grid()));

  engine->set_param(GRID, 2.0f);
  std::vector<float> more = harmonic_tone(196.0, 6, 512 - 100);
  process(*engine, more);  // up to the end of the frame, not yet the boundary after it
  EXPECT_TRUE(on(engine->irregular_grid()));
  std::vector<float> one(1, 0.0f);
  process(*engine, one);
  EXPECT_TRUE(on(engine->tet_grid()));
}

// The IRR point nearest to f.
double nearest(std::span<const double> grid, double f) {
  // Distance is measured on a log scale, as a musical interval: from 100 Hz, 50 and 200 are
  // equally far. The grid must not be empty, since the result is dereferenced, and f must be
  // positive.
  return *std::min_element(grid.begin(), grid.end(), [f](double a, double b) {
    return std::abs(std::log(a / f)) < std::abs(std::log(b / f));
  });
}

TEST(Engine, HarmonicToneGetsVoicesOnItsBoostedPartials) {
  auto engine = engine_with({});
  const double f0 = 220.0;
  // Generated in one piece and split after 40 frames, so the second part continues the first
  // without a phase jump that could disturb the voices.
  const std::vector<float> whole = harmonic_tone(f0, 4, 512 * 60);
  std::vector<float> tone(whole.begin(), whole.begin() + 512 * 40);

  // Candidates appear at a frame boundary; voices follow confirm_frames − 1 frames later.
  std::int64_t first_candidates = -1;
  std::int64_t first_voices = -1;
  // Steps of one control block let the state be inspected after each one. Dividing by 512 then
  // gives the frame in which a change first showed.
  for (std::size_t at = 0; at < tone.size(); at += 32) {
    std::span<float> block[1] = {std::span<float>(tone).subspan(at, 32)};
    engine->process(block);
    const auto frame_index = static_cast<std::int64_t>(at / 512);
    if (first_candidates < 0 && engine->bank().candidate_count > 0) {
      first_candidates = frame_index;
    }
    if (first_voices < 0 && active_voices(*engine) > 0) {
      first_voices = frame_index;
    }
  }
  ASSERT_GE(first_candidates, 0);
  // The frame in which a candidate first appears counts towards confirmation, hence the − 1: with
  // confirm_frames at 3, voices would start 2 frames after the candidates.
  EXPECT_EQ(first_voices - first_candidates,
            static_cast<std::int64_t>(engine->bank().controls.confirm_frames) - 1);

  // Every boost × 2 and × 1.5 of a partial is a candidate on its nearest IRR point.
  std::vector<double> grid_points;
  for (std::size_t i = 0; i < engine->bank().candidate_count; ++i) {
    grid_points.push_back(engine->bank().ranked(i).grid_frequency);
  }
  for (int h = 1; h <= 4; ++h) {
    for (double ratio : {2.0, 1.5}) {
      const double point = nearest(engine->irregular_grid(), f0 * h * ratio);
      EXPECT_NE(std::find(grid_points.begin(), grid_points.end(), point), grid_points.end())
          << h << " x " << ratio;
    }
  }

  // The voices keep their partials from frame to frame.
  std::vector<std::pair<VoiceState, double>> before;
  for (const Voice& v : engine->bank().voices) {
    before.emplace_back(v.state, v.target_frequency);
  }
  // The eight products of partial and ratio give seven different frequencies, because 3 × 1.5 ×
  // 220... is 990 while 4 × 1.5 and 3 × 2 both give 1320 Hz.
  ASSERT_GE(active_voices(*engine), 7u);
  std::vector<float> more(whole.begin() + 512 * 40, whole.end());
  process(*engine, more);
  for (std::size_t v = 0; v < VOICE_COUNT; ++v) {
    // Compared slot by slot, so a voice that moved to another index would fail even if the set of
    // frequencies stayed the same.
    EXPECT_EQ(engine->bank().voices[v].state, before[v].first) << v;
    EXPECT_EQ(engine->bank().voices[v].target_frequency, before[v].second) << v;
  }
}

TEST(Engine, FullFocusPutsVoicesOnTheBoostedFrequencies) {
  auto engine = engine_with({{FOCUS, 100.0f}});
  const double f0 = 233.0;
  std::vector<float> tone = harmonic_tone(f0, 4, 48000);
  process(*engine, tone);
  ASSERT_GE(active_voices(*engine), 6u);
  for (const Voice& v : engine->bank().voices) {
    if (v.state != VoiceState::Active) {
      continue;
    }
    // Nearest boost h·f0·ratio; within 2 cents.
    double best = std::numeric_limits<double>::infinity();
    for (int h = 1; h <= 4; ++h) {
      for (double ratio : {2.0, 1.5}) {
        // The distance in cents, 1200 per octave. At 466 Hz the 2 cents allowed are about 0.54 Hz.
        best = std::min(best, std::abs(1200.0 * std::log2(v.current_frequency / (f0 * h * ratio))));
      }
    }
    EXPECT_LT(best, 2.0) << v.current_frequency;
  }
}

TEST(Engine, NonFiniteInputDoesNotPoisonTheEngine) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::size_t before = 24000;
  // Longer than a frame: the burst covers samples 24000 to 24699, which includes the whole frame
  // from 24064 to 24575 and parts of both neighbours.
  const std::size_t burst = 700;
  const std::size_t after = 24000;
  std::vector<float> left = harmonic_tone(180.0, 10, before + burst + after);
  std::vector<float> right = noise(left.size(), 0.2f);

  for (float bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    std::vector<float> l = left;
    std::vector<float> r = right;
    std::vector<float> l_zero = left;
    std::vector<float> r_zero = right;
    for (std::size_t i = before; i < before + burst; ++i) {
      l[i] = bad;
      // Only even samples are bad on the right, so the finite ones between them must still count.
      // Dropping the whole stretch would not match the reference, which zeroes just the even
      // samples.
      r[i] = i % 2 == 0 ? bad : r[i];
      l_zero[i] = 0.0f;
      r_zero[i] = i % 2 == 0 ? 0.0f : r_zero[i];
    }
    auto engine = engine_with({{MODE, 1.0f}, {RESONANCE, 100.0f}, {FOCUS, 50.0f}});
    auto reference = engine_with({{MODE, 1.0f}, {RESONANCE, 100.0f}, {FOCUS, 50.0f}});
    process(*engine, l, &r, 100);
    process(*reference, l_zero, &r_zero, 100);

    // Every sample after the burst is exactly what silence in its place would have given.
    const auto tail = [&](const std::vector<float>& v) {
      return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(before + burst), v.end());
    };
    EXPECT_TRUE(same_bits(tail(l), tail(l_zero)));
    EXPECT_TRUE(same_bits(tail(r), tail(r_zero)));
    EXPECT_TRUE(std::all_of(l.begin() + static_cast<std::ptrdiff_t>(before + burst), l.end(),
                            [](float y) { return std::isfinite(y); }));
    EXPECT_GT(active_voices(*engine), 0u);
    const Observation o = *Observation::from_frame(frame_of(*engine));
    EXPECT_TRUE(std::all_of(o.spectrum.begin(), o.spectrum.end(), [](float db) { return std::isfinite(db); }));
  }
}

TEST(Engine, AbsurdlyLoudInputLeavesTheAnalysisWorking) {
  auto engine = engine_with({{FOCUS, 100.0f}});
  // The square of 1e30 is 1e60, far above the largest float of about 3.4e38, so a power held in
  // float would overflow to infinity.
  std::vector<float> loud(4096, 1e30f);
  for (std::size_t i = 1; i < loud.size(); i += 2) {
    loud[i] = -1e30f;
  }
  process(*engine, loud);
  // The soft clip is 1 plus a tanh, so 2 is its ceiling. A NaN would fail too, since comparing it
  // gives false.
  EXPECT_TRUE(std::all_of(loud.begin(), loud.end(), [](float y) { return std::abs(y) <= 2.0f; }));

  std::vector<float> tone = harmonic_tone(300.0, 4, 48000);
  process(*engine, tone);
  EXPECT_GT(engine->detector().peaks().size(), 0u);
  EXPECT_TRUE(std::isfinite(engine->detector().mean_power()));
  EXPECT_TRUE(std::all_of(tone.begin(), tone.end(), [](float y) { return std::isfinite(y); }));
}

TEST(Engine, ResetStartsOverAsAFreshEngine) {
  const std::vector<float> input = harmonic_tone(130.0, 8, 32 * 700);
  auto fresh = engine_with({{FOCUS, 70.0f}, {MIX, 60.0f}});
  std::vector<float> expected = input;
  process(*fresh, expected);

  auto engine = engine_with({{FOCUS, 70.0f}, {MIX, 60.0f}});
  // 16000 samples are 31 frames and 128 samples, so the reset arrives with a frame half gathered
  // and has to discard that as well.
  std::vector<float> first = noise(32 * 500, 0.5f);
  process(*engine, first);
  engine->reset();
  std::vector<float> again = input;
  process(*engine, again);
  EXPECT_TRUE(same_bits(again, expected));
  EXPECT_EQ(engine->total(), input.size());
}

// Each instruction set against the baseline: lanes, searches and the engine's own vectors.
TEST_P(EngineOnEveryIsa, EveryInstructionSetGivesTheBaselineOutput) {
  const std::vector<float> left = harmonic_tone(97.0, 16, 24000);
  const std::vector<float> right = noise(24000, 0.2f, 5);
  std::vector<std::vector<float>> outputs;
  // The baseline runs first and serves as outputs[0]. When the parameter is itself Base, the test
  // checks that two runs agree.
  for (Isa isa : {Isa::Base, GetParam()}) {
    auto engine = engine_with({{MODE, 1.0f}, {FOCUS, 50.0f}, {RESONANCE, 100.0f}});
    engine->bank().use_isa(isa);
    ASSERT_EQ(engine->bank().isa(), isa);
    std::vector<float> l = left;
    std::vector<float> r = right;
    process(*engine, l, &r);
    // Right is appended to left, so the single comparison at the end covers both channels.
    l.insert(l.end(), r.begin(), r.end());
    outputs.push_back(l);
    EXPECT_GT(engine->bank().trackers.active_count(), 0u);
  }
  EXPECT_TRUE(same_bits(outputs[0], outputs[1]));
}

TEST(Engine, AudioThreadOperationsNeitherAllocateNorLock) {
  auto engine = engine_with({{MODE, 1.0f}, {FOCUS, 50.0f}, {RESONANCE, 100.0f}});
  std::vector<float> left = harmonic_tone(110.0, 20, 48000);
  std::vector<float> right = noise(48000, 0.3f);
  // Storage is made before the scope opens, because the scope counts allocations. For the same
  // reason the frame is copied into this buffer: frame_of would grow a vector.
  std::vector<float> sink_copy(FRAME_WORDS);
  ondrel::testing::AllocationScope scope;
  process(*engine, left, &right, 333);
  engine->frame([&](std::span<const float> frame) { std::copy(frame.begin(), frame.end(), sink_copy.begin()); });
  engine->set_param(GRID, 0.0f);
  engine->reset();
  process(*engine, left, &right, 64);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.locks(), 0u);
  EXPECT_GT(active_voices(*engine), 0u);
}

}  // namespace
}  // namespace prismel
