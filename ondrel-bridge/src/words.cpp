/*
 * Implements the shared word array and a handle through which a reader reaches the same array.
 * Single-word operations find their cell through at(), which holds the bounds check, and then work
 * on it atomically with acquire and release ordering. Whatever a thread wrote before storing a
 * word is therefore visible to a thread that loads that word.
 */
#include "ondrel/bridge/words.hpp"

#include <string>

#include "ondrel/base/invariant.hpp"

namespace ondrel {

AtomicWords::AtomicWords(std::size_t len)
    : len_(len), words_(std::make_unique<std::atomic<std::uint32_t>[]>(len)) {
  // Relaxed is enough because no other thread can hold the array during construction.
  for (std::size_t i = 0; i < len; ++i) {
    words_[i].store(0, std::memory_order_relaxed);
  }
}

// A const method can return a writable cell because the constness of a unique_ptr does not extend
// to its elements; loads and modifying calls share this one check.
std::atomic<std::uint32_t>& AtomicWords::at(std::size_t index) const noexcept {
  if (index >= len_) [[unlikely]] {
    invariant_failure("shared word " + std::to_string(index) + " is beyond the array of " + std::to_string(len_));
  }
  return words_[index];
}

std::uint32_t AtomicWords::load(std::size_t index) const noexcept {
  return at(index).load(std::memory_order_acquire);
}

void AtomicWords::store(std::size_t index, std::uint32_t word) noexcept {
  at(index).store(word, std::memory_order_release);
}

std::uint32_t AtomicWords::swap(std::size_t index, std::uint32_t word) noexcept {
  return at(index).exchange(word, std::memory_order_acq_rel);
}

std::uint32_t AtomicWords::fetch_or(std::size_t index, std::uint32_t bits) noexcept {
  return at(index).fetch_or(bits, std::memory_order_acq_rel);
}

std::uint32_t AtomicWords::fetch_add(std::size_t index, std::uint32_t amount) noexcept {
  return at(index).fetch_add(amount, std::memory_order_acq_rel);
}

std::uint32_t AtomicWords::compare_exchange(std::size_t index, std::uint32_t expected,
                                            std::uint32_t desired) noexcept {
  // A failed exchange writes the word found into expected, and a successful one leaves it equal to
  // that word: with 5 stored and 3 expected, 5 comes back. The weak form could fail spuriously and
  // return expected, which would look like success.
  at(index).compare_exchange_strong(expected, desired, std::memory_order_acq_rel, std::memory_order_acquire);
  return expected;
}

std::uint32_t AtomicWords::fetch_max(std::size_t index, std::uint32_t word) noexcept {
  auto& cell = at(index);
  std::uint32_t current = cell.load(std::memory_order_acquire);
  // Each failed exchange refreshes current, so the loop ends once the stored word is large enough.
  // With 7 stored, 5 writes nothing and 9 replaces it; both return 7.
  while (current < word &&
         !cell.compare_exchange_weak(current, word, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  return current;
}

void AtomicWords::load_range(std::size_t start, std::span<std::uint32_t> out) const noexcept {
  // For an empty span at start 0, the index below would wrap around and fail the bounds check.
  if (out.empty()) {
    return;
  }
  (void)at(start + out.size() - 1);  // one bounds check for the whole range
  // Words are loaded one by one, so the range is no snapshot; poll_frame rechecks SEQUENCE for
  // that reason.
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = words_[start + i].load(std::memory_order_acquire);
  }
}

namespace {
// Lets the reader own its handle alone while the array stays shared, so the words live until both
// tap and reader are gone. The pointer must not be null, as every call dereferences it.
class SharedArrayHandle final : public SharedWords {
 public:
  explicit SharedArrayHandle(std::shared_ptr<AtomicWords> words) : words_(std::move(words)) {}
  std::size_t len() const noexcept override { return words_->len(); }
  std::uint32_t load(std::size_t i) const noexcept override { return words_->load(i); }
  void store(std::size_t i, std::uint32_t w) noexcept override { words_->store(i, w); }
  std::uint32_t swap(std::size_t i, std::uint32_t w) noexcept override { return words_->swap(i, w); }
  std::uint32_t fetch_or(std::size_t i, std::uint32_t b) noexcept override { return words_->fetch_or(i, b); }
  std::uint32_t fetch_add(std::size_t i, std::uint32_t a) noexcept override { return words_->fetch_add(i, a); }
  std::uint32_t compare_exchange(std::size_t i, std::uint32_t e, std::uint32_t d) noexcept override {
    return words_->compare_exchange(i, e, d);
  }
  std::uint32_t fetch_max(std::size_t i, std::uint32_t w) noexcept override { return words_->fetch_max(i, w); }
  void load_range(std::size_t s, std::span<std::uint32_t> out) const noexcept override {
    words_->load_range(s, out);
  }

 private:
  std::shared_ptr<AtomicWords> words_;
};
}  // namespace

ReaderWords reader_words(std::shared_ptr<AtomicWords> words) {
  return std::make_unique<SharedArrayHandle>(std::move(words));
}

}  // namespace ondrel
