#pragma once
// The editor/engine link: how the editor (main thread) and the engine side (audio thread)
// exchange parameter values, gestures and complete value sets without locks.
//
// Editor -> engine: a wait-free SPSC ring of 12-byte messages plus `latest`, the editor's
// latest value of every parameter. A full ring drops the message and raises `resync`; the
// next drain then resends every value from `latest`, so both sides still converge.
// Engine -> editor: `host`, the values the engine side published, with dirty bits.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ondrel/base/function_ref.hpp"
#include "ondrel/bridge/ring.hpp"
#include "ondrel/bridge/telemetry.hpp"

namespace ondrel {

enum class MessageKind : std::uint16_t {
  Value = 0,         // a parameter's new plain value
  GestureBegin = 1,  // a gesture begins on a parameter
  GestureEnd = 2,    // a gesture ends on a parameter
  PageShown = 3,     // a page is shown in a page group
  PresetLoad = 4,    // a preset is about to be loaded
};

// The 12-byte bridge record; fields a kind does not use are zero.
struct Message {
  MessageKind kind = MessageKind::Value;
  std::uint16_t group = 0;  // PageShown: the page group
  std::uint32_t index = 0;  // Value, GestureBegin, GestureEnd: parameter index; PageShown: page
  float value = 0.0f;       // Value: the plain value

  static constexpr Message param_value(std::uint32_t index, float value) {
    return {MessageKind::Value, 0, index, value};
  }
  static constexpr Message gesture_begin(std::uint32_t index) {
    return {MessageKind::GestureBegin, 0, index, 0.0f};
  }
  static constexpr Message gesture_end(std::uint32_t index) { return {MessageKind::GestureEnd, 0, index, 0.0f}; }
  static constexpr Message page_shown(std::uint16_t group, std::uint16_t page) {
    return {MessageKind::PageShown, group, page, 0.0f};
  }
  static constexpr Message preset_load() { return {MessageKind::PresetLoad, 0, 0, 0.0f}; }

  bool operator==(const Message&) const = default;
};
static_assert(sizeof(Message) == 12);

// The editor's view of the engine side. Main thread only.
class EngineLink {
 public:
  virtual ~EngineLink() = default;
  // Non-blocking. A full ring drops the message and schedules a resync of all values.
  virtual void send(const Message& message) = 0;
  // callback(index, value) for each parameter whose host value changed since the last poll,
  // in index order.
  virtual void poll_host(FunctionRef<void(std::size_t, float)> callback) = 0;
  // Hands the engine side a complete set of values (min(count, n) of them are taken).
  virtual void load(std::span<const float> values) = 0;
  virtual TelemetryReader& telemetry() = 0;
};

namespace detail {
struct BridgeBlock;
}

// The editor end of the bridge.
class UiLink final : public EngineLink {
 public:
  UiLink(std::shared_ptr<detail::BridgeBlock> block, TelemetryReader reader);
  ~UiLink() override;

  void send(const Message& message) override;
  void poll_host(FunctionRef<void(std::size_t, float)> callback) override;
  void load(std::span<const float> values) override;
  TelemetryReader& telemetry() override { return reader_; }

 private:
  std::shared_ptr<detail::BridgeBlock> block_;
  TelemetryReader reader_;
};

// The engine end of the bridge. Used by one thread at a time (the main thread while the
// plug-in is inactive, the audio thread while it is active); every operation is wait-free
// and allocation-free.
class EngineEnd {
 public:
  EngineEnd(std::shared_ptr<detail::BridgeBlock> block, std::span<const float> defaults, TelemetryTap tap);
  EngineEnd(EngineEnd&&) noexcept;
  EngineEnd& operator=(EngineEnd&&) noexcept;
  ~EngineEnd();

  // If the editor loaded a complete value set: drops queued messages, copies `latest` into
  // the engine side's values, calls apply(i, value) for every parameter, returns true.
  bool take_load(FunctionRef<void(std::size_t, float)> apply) noexcept;
  // Passes every queued message to `handler`; after a dropped message first sends a value
  // message for every parameter from `latest`. Returns whether that resync happened.
  bool drain(FunctionRef<void(const Message&)> handler) noexcept;
  // Publishes a value the host set, for the editor's next poll.
  void publish_host(std::size_t index, float value) noexcept;
  // The start value of a parameter at activation: a pending load's value, else the current.
  float seed(std::size_t index) const noexcept;

  std::size_t count() const noexcept { return values_.size(); }
  // The engine side's current value of parameter `index`.
  float value(std::size_t index) const noexcept;
  TelemetryTap& telemetry() noexcept { return tap_; }

 private:
  void check_index(std::size_t index) const noexcept;

  std::shared_ptr<detail::BridgeBlock> block_;
  std::vector<float> values_;
  TelemetryTap tap_;
};

struct BridgeEnds {
  std::unique_ptr<UiLink> ui;
  EngineEnd engine;
};

// Builds both ends over one shared block: `n` parameters starting at `defaults`, a ring of
// `ring_capacity` messages and a telemetry channel for frames of `frame_words` words.
BridgeEnds bridge_with_frame(std::span<const float> defaults, std::size_t n, std::size_t ring_capacity,
                             std::size_t frame_words);

}  // namespace ondrel
