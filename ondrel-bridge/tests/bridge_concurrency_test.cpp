// Two real threads: an editor thread sending values, gestures and loads while polling frames
// and host values, and an audio thread draining, publishing host values and writing frames.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "fake_engine.hpp"
#include "ondrel/bridge/link.hpp"

namespace ondrel {
namespace {

constexpr std::size_t PARAMS = 16;
// The editor edits the first parameters; the host automates the rest, so each parameter has
// one writer and the final values are known.
constexpr std::size_t EDITED = 12;
constexpr std::size_t FRAME_WORDS = 326;
constexpr std::uint64_t MESSAGES = 10'000'000;
constexpr std::uint64_t FRAMES = 100'000;

TEST(BridgeStress, BothSidesConvergeAndFramesAreNeverTorn) {
  const std::vector<float> defaults(PARAMS, 0.0f);
  auto ends = bridge_with_frame(defaults, PARAMS, 1024, FRAME_WORDS);
  UiLink& ui = *ends.ui;
  EngineEnd engine_end = std::move(ends.engine);

  std::atomic<bool> editor_done{false};
  std::atomic<std::uint64_t> frames_written{0};
  std::vector<float> editor_latest(PARAMS, 0.0f);
  std::uint64_t frames_accepted = 0;
  std::uint64_t torn_frames = 0;
  std::uint64_t host_values_seen = 0;
  std::uint64_t out_of_order = 0;

  std::thread audio([&] {
    test::StampEngine engine(FRAME_WORDS);
    std::vector<float> popped(PARAMS, -1.0f);  // last value taken from the ring itself
    std::vector<Message> batch;
    batch.reserve(4096);
    std::vector<float> block(64, 0.25f);
    const std::span<float> channels[] = {block};
    float stamp = 0.0f;
    auto apply = [&](std::size_t i, float v) { engine.set_param(i, v); };
    auto handle = [&](const Message& m) {
      batch.push_back(m);
      if (m.kind == MessageKind::Value) {
        apply(m.index, m.value);
      }
    };
    // Queued values keep the editor's order. (A resync or a load hands over `latest` first,
    // which may be newer than messages queued after it; those are not ring order.)
    auto drain = [&] {
      batch.clear();
      const bool resync = engine_end.drain(handle);
      for (std::size_t k = resync ? PARAMS : 0; k < batch.size(); ++k) {
        const Message& m = batch[k];
        if (m.kind != MessageKind::Value) {
          continue;
        }
        if (m.value <= popped[m.index]) {
          ++out_of_order;
        }
        popped[m.index] = m.value;
      }
    };
    std::uint64_t written = 0;
    while (!editor_done.load(std::memory_order_acquire) || written < FRAMES) {
      engine_end.take_load(apply);
      drain();
      engine_end.publish_host(EDITED + written % (PARAMS - EDITED), static_cast<float>(written));
      stamp += 1.0f;
      engine.stamp(stamp);
      engine_end.telemetry().write_block(engine, channels, 1);
      ++written;
    }
    engine_end.take_load(apply);
    drain();
    frames_written.store(written);
    for (std::size_t i = 0; i < EDITED; ++i) {
      EXPECT_EQ(engine_end.value(i), editor_latest[i]) << "parameter " << i;
      EXPECT_EQ(engine.params[i], editor_latest[i]) << "parameter " << i;
    }
  });

  auto& reader = ui.telemetry();
  auto check_frame = [&] {
    if (reader.poll_frame()) {
      ++frames_accepted;
      const auto frame = reader.frame();
      bool same = frame.size() == FRAME_WORDS;
      for (float w : frame) {
        same = same && w == frame[0];
      }
      if (!same) {
        ++torn_frames;
      }
    }
  };
  for (std::uint64_t i = 0; i < MESSAGES; ++i) {
    const auto index = static_cast<std::uint32_t>(i % EDITED);
    if (i % 997 == 0) {
      ui.send(Message::gesture_begin(index));
    } else if (i % 991 == 0) {
      ui.send(Message::gesture_end(index));
    } else if (i % 100'003 == 0) {
      // A complete value set, as a preset load sends it; the host-owned entries stay unsent.
      ui.load(std::span(editor_latest).first(EDITED));
    } else {
      editor_latest[index] = static_cast<float>(i);
      ui.send(Message::param_value(index, editor_latest[index]));
    }
    if (i % 64 == 0) {
      check_frame();
      ui.poll_host([&](std::size_t, float) { ++host_values_seen; });
    }
  }
  editor_done.store(true, std::memory_order_release);
  audio.join();
  check_frame();

  EXPECT_GE(frames_written.load(), FRAMES);
  EXPECT_GT(frames_accepted, 0u);
  EXPECT_EQ(torn_frames, 0u);
  EXPECT_EQ(out_of_order, 0u);
  EXPECT_GT(host_values_seen, 0u);
}

}  // namespace
}  // namespace ondrel
