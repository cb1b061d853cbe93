/*
 * Drives both ends of the bridge from a single thread, so the order of sends, loads, drains,
 * publishes and polls is exact in each test. The Bridge helper builds the pair and turns the
 * callbacks of drain and poll_host into vectors that can be compared whole. Covered are message
 * order, recovery from a full ring, loads that overtake queued messages, merged host values,
 * seeding, an engine side free of allocations and locks, and rejected indices.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

#include "fake_engine.hpp"
#include "ondrel/bridge/link.hpp"
#include "ondrel/testing/alloc_counter.hpp"

namespace ondrel {
namespace {

struct Bridge {
  explicit Bridge(std::size_t n, std::size_t ring = 1024) : defaults(n) {
    // Distinct non-zero defaults show which parameter a value came from, and tell an untouched
    // default from a zeroed entry.
    std::iota(defaults.begin(), defaults.end(), 100.0f);  // parameter i defaults to 100 + i
    auto ends = bridge_with_frame(defaults, n, ring, 8);
    ui = std::move(ends.ui);
    // The optional lets the engine end be moved in here, once bridge_with_frame has produced it.
    engine.emplace(std::move(ends.engine));
  }
  std::vector<Message> drain(bool* resync = nullptr) {
    std::vector<Message> got;
    const bool r = engine->drain([&](const Message& m) { got.push_back(m); });
    if (resync) {
      *resync = r;
    }
    return got;
  }
  std::vector<std::pair<std::size_t, float>> poll() {
    std::vector<std::pair<std::size_t, float>> got;
    ui->poll_host([&](std::size_t i, float v) { got.emplace_back(i, v); });
    return got;
  }
  std::vector<float> defaults;
  std::unique_ptr<UiLink> ui;
  std::optional<EngineEnd> engine;
};

TEST(Link, MessagesArriveInOrderAndUpdateValues) {
  Bridge b(4);
  b.ui->send(Message::gesture_begin(2));
  b.ui->send(Message::param_value(2, 0.5f));
  b.ui->send(Message::param_value(2, 0.75f));
  b.ui->send(Message::gesture_end(2));
  b.ui->send(Message::page_shown(1, 3));
  // Starts as the opposite of the expected result, so the check also shows that drain reported it.
  bool resync = true;
  const auto got = b.drain(&resync);
  EXPECT_FALSE(resync);
  const std::vector<Message> expected = {Message::gesture_begin(2), Message::param_value(2, 0.5f),
                                         Message::param_value(2, 0.75f), Message::gesture_end(2),
                                         Message::page_shown(1, 3)};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(b.engine->value(2), 0.75f);
  EXPECT_TRUE(b.drain().empty());
}

TEST(Link, OverflowDropsAndResyncsEveryValueFromLatest) {
  Bridge b(3);
  // Fills the ring to its capacity of 1024 with messages that leave latest alone.
  for (int i = 0; i < 1024; ++i) {
    b.ui->send(Message::gesture_begin(0));
  }
  b.ui->send(Message::param_value(1, 7.0f));  // the 1025th: dropped, but recorded in latest
  bool resync = false;
  const auto got = b.drain(&resync);
  EXPECT_TRUE(resync);
  // The 1024 gestures are gone. Parameters 0 and 2 come back as their defaults and parameter 1 as
  // the dropped value.
  const std::vector<Message> expected = {Message::param_value(0, 100.0f), Message::param_value(1, 7.0f),
                                         Message::param_value(2, 102.0f)};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(b.engine->value(1), 7.0f);
  // The first drain lowered the flag, so one overflow causes one resync.
  b.drain(&resync);
  EXPECT_FALSE(resync);
}

TEST(Link, LoadDiscardsQueuedMessagesButKeepsTheirValues) {
  Bridge b(4);
  const std::vector<float> loaded = {1, 2, 3, 4};
  b.ui->load(loaded);
  // Sent after the load, this overwrites the loaded 4 in latest and also queues a message.
  // take_load then delivers 9 from the array and clears the queue, which is why the following
  // drain is empty.
  b.ui->send(Message::param_value(3, 9.0f));
  EXPECT_EQ(b.engine->seed(3), 9.0f);  // a pending load's value, flag left up
  std::vector<std::pair<std::size_t, float>> applied;
  EXPECT_TRUE(b.engine->take_load([&](std::size_t i, float v) { applied.emplace_back(i, v); }));
  const std::vector<std::pair<std::size_t, float>> expected = {{0, 1}, {1, 2}, {2, 3}, {3, 9}};
  EXPECT_EQ(applied, expected);
  EXPECT_TRUE(b.drain().empty());
  EXPECT_FALSE(b.engine->take_load([](std::size_t, float) {}));
  // With the flag down, seed now answers from the engine end's own values, which take_load
  // updated.
  EXPECT_EQ(b.engine->seed(3), 9.0f);
}

TEST(Link, LoadTakesAtMostCountValues) {
  Bridge b(2);
  const std::vector<float> loaded = {5, 6, 7};
  b.ui->load(loaded);
  std::size_t calls = 0;
  b.engine->take_load([&](std::size_t, float) { ++calls; });
  // The third value has no parameter: min(3, 2) = 2 entries are stored.
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(b.engine->value(1), 6.0f);
}

TEST(Link, PollReportsTheLatestHostValueOncePerChange) {
  // 80 parameters need two dirty words, so the poll has to cross from one to the next; parameter
  // 70 is bit 6 of the second.
  Bridge b(80);
  EXPECT_TRUE(b.poll().empty());
  b.engine->publish_host(5, 0.1f);
  b.engine->publish_host(5, 0.2f);
  b.engine->publish_host(70, 0.3f);
  b.engine->publish_host(0, 0.4f);
  // Ordered by index, not by time of publishing, and the two publishes to parameter 5 merge into
  // the later value.
  const std::vector<std::pair<std::size_t, float>> expected = {{0, 0.4f}, {5, 0.2f}, {70, 0.3f}};
  EXPECT_EQ(b.poll(), expected);
  EXPECT_TRUE(b.poll().empty());
  EXPECT_EQ(b.engine->value(70), 0.3f);
}

TEST(Link, SeedWithoutLoadIsTheCurrentValue) {
  Bridge b(3);
  EXPECT_EQ(b.engine->seed(2), 102.0f);
  b.ui->send(Message::param_value(2, 1.0f));
  // latest already holds 1.0, but without a pending load seed ignores it.
  EXPECT_EQ(b.engine->seed(2), 102.0f);  // not drained yet
  b.drain();
  EXPECT_EQ(b.engine->seed(2), 1.0f);
}

TEST(Link, EngineSideAllocatesAndLocksNothing) {
  Bridge b(16);
  test::StampEngine engine(8);
  std::vector<float> left(256, 0.25f), right(256, -0.5f);
  const std::span<float> channels[] = {left, right};
  std::size_t handled = 0;
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t i = 0; i < 16; ++i) {
      b.ui->send(Message::param_value(i, static_cast<float>(round)));
    }
    // The load makes take_load clear this round's 16 queued messages, so the handler runs only in
    // rounds 0 and 2, 32 times in all.
    if (round == 1) {
      const std::vector<float> all(16, 3.0f);
      b.ui->load(all);
    }
    // Opened after the editor's work, so only the engine-side calls are measured; the vector built
    // for the load allocates.
    testing::AllocationScope scope;
    b.engine->take_load([&](std::size_t i, float v) { engine.set_param(i, v); });
    b.engine->drain([&](const Message&) { ++handled; });
    b.engine->publish_host(3, 0.5f);
    b.engine->telemetry().write_block(engine, channels, 2);
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(scope.locks(), 0u);
  }
  EXPECT_GT(handled, 0u);
}

TEST(LinkDeathTest, IndexBeyondTheTableIsAnInvariantFailure) {
  Bridge b(4);
  // Index 4 is the first one outside a table of 4. Each death statement runs in a child process,
  // so b stays usable for the next check.
  EXPECT_DEATH(b.ui->send(Message::param_value(4, 0.0f)), "parameter index 4 is out of range \\(4 parameters\\)");
  EXPECT_DEATH(b.engine->publish_host(9, 0.0f), "parameter index 9 is out of range");
}

}  // namespace
}  // namespace ondrel
