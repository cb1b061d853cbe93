#pragma once
// Arrays of shared 32-bit atomic words: the medium of the telemetry channel between the audio
// thread and the editor. Stores are release stores, loads acquire loads; read-and-clear is an
// atomic swap, maxima are compare-exchange loops. Every operation is wait-free (the maximum
// loop retries only while another writer changes the word) and allocation-free.
// An index at or beyond len() is an invariant failure.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ondrel {

class SharedWords {
 public:
  virtual ~SharedWords() = default;

  virtual std::size_t len() const noexcept = 0;
  virtual std::uint32_t load(std::size_t index) const noexcept = 0;
  virtual void store(std::size_t index, std::uint32_t word) noexcept = 0;
  // Returns the previous word.
  virtual std::uint32_t swap(std::size_t index, std::uint32_t word) noexcept = 0;
  virtual std::uint32_t fetch_or(std::size_t index, std::uint32_t bits) noexcept = 0;
  virtual std::uint32_t fetch_add(std::size_t index, std::uint32_t amount) noexcept = 0;
  // Stores `desired` if the word equals `expected`; returns the word found either way.
  virtual std::uint32_t compare_exchange(std::size_t index, std::uint32_t expected,
                                         std::uint32_t desired) noexcept = 0;
  virtual bool is_empty() const noexcept { return len() == 0; }
  // Unsigned maximum; returns the previous word.
  virtual std::uint32_t fetch_max(std::size_t index, std::uint32_t word) noexcept = 0;
  // Copies out.size() consecutive words starting at `start`.
  virtual void load_range(std::size_t start, std::span<std::uint32_t> out) const noexcept = 0;
};

// A fixed array of atomic words, zeroed at construction. Shared between threads through a
// std::shared_ptr; the non-virtual members are what the audio thread calls.
class AtomicWords final : public SharedWords {
 public:
  explicit AtomicWords(std::size_t len);

  std::size_t len() const noexcept override { return len_; }
  std::uint32_t load(std::size_t index) const noexcept override;
  void store(std::size_t index, std::uint32_t word) noexcept override;
  std::uint32_t swap(std::size_t index, std::uint32_t word) noexcept override;
  std::uint32_t fetch_or(std::size_t index, std::uint32_t bits) noexcept override;
  std::uint32_t fetch_add(std::size_t index, std::uint32_t amount) noexcept override;
  std::uint32_t compare_exchange(std::size_t index, std::uint32_t expected,
                                 std::uint32_t desired) noexcept override;
  std::uint32_t fetch_max(std::size_t index, std::uint32_t word) noexcept override;
  void load_range(std::size_t start, std::span<std::uint32_t> out) const noexcept override;

 private:
  std::atomic<std::uint32_t>& at(std::size_t index) const noexcept;

  std::size_t len_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> words_;
};

// An owned polymorphic handle to a shared word array, as the telemetry reader holds it.
using ReaderWords = std::unique_ptr<SharedWords>;

// A ReaderWords over a shared AtomicWords array.
ReaderWords reader_words(std::shared_ptr<AtomicWords> words);

}  // namespace ondrel
