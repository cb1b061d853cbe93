#pragma once
// A wait-free single-producer single-consumer ring of trivially copyable records with a
// capacity fixed at construction. try_push fails when full, try_pop returns nothing when
// empty; neither blocks nor allocates. Exactly one producer thread and one consumer thread.

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

namespace ondrel {

template <typename T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit SpscRing(std::size_t capacity)
      : capacity_(capacity), slots_(std::make_unique<T[]>(capacity == 0 ? 1 : capacity)) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }

  // Producer side.
  bool try_push(const T& item) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_cache_ == capacity_) {
      head_cache_ = head_.load(std::memory_order_acquire);
      if (tail - head_cache_ == capacity_) {
        return false;
      }
    }
    slots_[tail % capacity_] = item;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer side.
  std::optional<T> try_pop() noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_cache_) {
      tail_cache_ = tail_.load(std::memory_order_acquire);
      if (head == tail_cache_) {
        return std::nullopt;
      }
    }
    T item = slots_[head % capacity_];
    head_.store(head + 1, std::memory_order_release);
    return item;
  }

  // Consumer side: drops everything queued now.
  void clear() noexcept {
    while (try_pop()) {
    }
  }

 private:
  // Counters grow without wrapping in practice (64-bit); the slot is counter mod capacity.
  const std::size_t capacity_;
  std::unique_ptr<T[]> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};
  std::size_t tail_cache_ = 0;  // consumer's last view of tail_
  alignas(64) std::atomic<std::size_t> tail_{0};
  std::size_t head_cache_ = 0;  // producer's last view of head_
};

}  // namespace ondrel
