/*
 * Carries values and messages between an editor end and an engine end that share one BridgeBlock.
 * Editor values travel twice, into the latest array and as ring messages, so the engine end can
 * rebuild its values from the array after a dropped message or a load. Host values go the other
 * way, as an array plus a bitmap of changed indices that the editor polls. In both directions the
 * value is stored before the message, flag or bit that announces it, and the receiver takes the
 * announcement before reading the value.
 */
#include "ondrel/bridge/link.hpp"

#include <algorithm>
#include <bit>
#include <string>

#include "ondrel/base/invariant.hpp"

namespace ondrel {
namespace detail {

// Everything both ends share. Every element is an atomic; the ring has its own discipline.
struct BridgeBlock {
  // One dirty bit per parameter, rounded up to whole 64-bit words: 80 parameters need (80 + 63) /
  // 64 = 2. Relaxed stores are enough in the body because no other thread has the block yet.
  BridgeBlock(std::span<const float> defaults, std::size_t n, std::size_t ring_capacity)
      : count(n),
        latest(std::make_unique<std::atomic<float>[]>(n)),
        host(std::make_unique<std::atomic<float>[]>(n)),
        dirty(std::make_unique<std::atomic<std::uint64_t>[]>((n + 63) / 64)),
        ring(ring_capacity) {
    for (std::size_t i = 0; i < n; ++i) {
      const float v = i < defaults.size() ? defaults[i] : 0.0f;
      latest[i].store(v, std::memory_order_relaxed);
      host[i].store(v, std::memory_order_relaxed);
    }
    for (std::size_t w = 0; w < (n + 63) / 64; ++w) {
      dirty[w].store(0, std::memory_order_relaxed);
    }
  }

  // The message string is built only after the check has failed, so a valid index costs no
  // allocation on the engine side.
  void check_index(std::size_t index) const noexcept {
    if (index >= count) [[unlikely]] {
      invariant_failure("parameter index " + std::to_string(index) + " is out of range (" + std::to_string(count) +
                        " parameters)");
    }
  }

  const std::size_t count;
  std::unique_ptr<std::atomic<float>[]> latest;  // editor's latest values
  std::unique_ptr<std::atomic<float>[]> host;    // values published by the engine side
  std::unique_ptr<std::atomic<std::uint64_t>[]> dirty;
  std::atomic<bool> resync{false};  // a message was dropped
  std::atomic<bool> load{false};    // the editor loaded a complete value set
  SpscRing<Message> ring;
};

}  // namespace detail

namespace {
// Selects the messages whose index send must check against the table; other kinds enter the ring
// without that check.
bool carries_parameter(MessageKind kind) {
  return kind == MessageKind::Value || kind == MessageKind::GestureBegin || kind == MessageKind::GestureEnd;
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Editor end

UiLink::UiLink(std::shared_ptr<detail::BridgeBlock> block, TelemetryReader reader)
    : block_(std::move(block)), reader_(std::move(reader)) {}

UiLink::~UiLink() = default;

void UiLink::send(const Message& message) {
  auto& b = *block_;
  if (carries_parameter(message.kind)) {
    b.check_index(message.index);
  }
  // Recorded before the push, so a value that finds the ring full is still in latest when drain
  // answers the resync flag.
  if (message.kind == MessageKind::Value) {
    b.latest[message.index].store(message.value, std::memory_order_release);
  }
  if (!b.ring.try_push(message)) {
    b.resync.store(true, std::memory_order_release);
  }
}

void UiLink::poll_host(FunctionRef<void(std::size_t, float)> callback) {
  auto& b = *block_;
  const std::size_t words = (b.count + 63) / 64;
  for (std::size_t w = 0; w < words; ++w) {
    // The bits are cleared before the values are read. A publish_host that lands in between sets
    // its bit again, so its value may be reported twice but is not lost; clearing afterwards would
    // erase that bit.
    std::uint64_t bits = b.dirty[w].exchange(0, std::memory_order_acq_rel);
    while (bits != 0) {
      const int bit = std::countr_zero(bits);
      // Removes the lowest set bit, so indices come out in ascending order. Bit 6 of word 1 is
      // parameter 1 * 64 + 6 = 70.
      bits &= bits - 1;
      const std::size_t index = w * 64 + static_cast<std::size_t>(bit);
      callback(index, b.host[index].load(std::memory_order_acquire));
    }
  }
}

void UiLink::load(std::span<const float> values) {
  auto& b = *block_;
  // Surplus values are ignored, and entries past a shorter set keep what latest already held;
  // take_load hands over all count entries either way.
  const std::size_t n = std::min(values.size(), b.count);
  for (std::size_t i = 0; i < n; ++i) {
    b.latest[i].store(values[i], std::memory_order_release);
  }
  b.load.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------
// Engine end

EngineEnd::EngineEnd(std::shared_ptr<detail::BridgeBlock> block, std::span<const float> defaults, TelemetryTap tap)
    : block_(std::move(block)), values_(block_->count), tap_(std::move(tap)) {
  for (std::size_t i = 0; i < values_.size(); ++i) {
    values_[i] = i < defaults.size() ? defaults[i] : 0.0f;
  }
}

EngineEnd::EngineEnd(EngineEnd&&) noexcept = default;
EngineEnd& EngineEnd::operator=(EngineEnd&&) noexcept = default;
EngineEnd::~EngineEnd() = default;

void EngineEnd::check_index(std::size_t index) const noexcept { block_->check_index(index); }

bool EngineEnd::take_load(FunctionRef<void(std::size_t, float)> apply) noexcept {
  auto& b = *block_;
  if (!b.load.exchange(false, std::memory_order_acq_rel)) {
    return false;
  }
  // Queued values are already in latest, because send stores there first, so nothing but gestures
  // and other events is lost here. Clearing after the loop instead could discard a value sent in
  // between that the loop had not seen.
  b.ring.clear();
  for (std::size_t i = 0; i < b.count; ++i) {
    const float v = b.latest[i].load(std::memory_order_acquire);
    values_[i] = v;
    apply(i, v);
  }
  return true;
}

bool EngineEnd::drain(FunctionRef<void(const Message&)> handler) noexcept {
  auto& b = *block_;
  const bool resync = b.resync.exchange(false, std::memory_order_acq_rel);
  // After a drop the queue has gaps, so it is discarded and the handler gets one value message per
  // parameter from latest, followed by whatever was queued after the clear.
  if (resync) {
    b.ring.clear();
    for (std::size_t i = 0; i < b.count; ++i) {
      const float v = b.latest[i].load(std::memory_order_acquire);
      values_[i] = v;
      handler(Message::param_value(static_cast<std::uint32_t>(i), v));
    }
  }
  while (const auto message = b.ring.try_pop()) {
    if (message->kind == MessageKind::Value) {
      check_index(message->index);
      values_[message->index] = message->value;
    }
    handler(*message);
  }
  return resync;
}

void EngineEnd::publish_host(std::size_t index, float value) noexcept {
  auto& b = *block_;
  check_index(index);
  values_[index] = value;
  // The value has to be in place before its bit is visible, since poll_host reads host right after
  // taking the bit.
  b.host[index].store(value, std::memory_order_release);
  b.dirty[index / 64].fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_acq_rel);
}

float EngineEnd::seed(std::size_t index) const noexcept {
  check_index(index);
  // Looks at the flag without lowering it, so a later take_load still applies the whole set.
  if (block_->load.load(std::memory_order_acquire)) {
    return block_->latest[index].load(std::memory_order_acquire);
  }
  return values_[index];
}

float EngineEnd::value(std::size_t index) const noexcept {
  check_index(index);
  return values_[index];
}

BridgeEnds bridge_with_frame(std::span<const float> defaults, std::size_t n, std::size_t ring_capacity,
                             std::size_t frame_words) {
  auto block = std::make_shared<detail::BridgeBlock>(defaults, n, ring_capacity);
  auto telemetry = telemetry_with_frame(frame_words);
  auto ui = std::make_unique<UiLink>(block, std::move(telemetry.reader));
  EngineEnd engine(block, defaults, std::move(telemetry.tap));
  return BridgeEnds{std::move(ui), std::move(engine)};
}

}  // namespace ondrel
