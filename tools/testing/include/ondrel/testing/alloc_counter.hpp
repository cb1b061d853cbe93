#pragma once
// Counts heap allocations and mutex locks made by the calling thread while a scope is open.
// Linking ondrel_testing replaces the global operator new/delete and interposes
// pthread_mutex_lock for the whole test binary; counting is per thread, so other threads
// (e.g. the editor side of a stress test) do not disturb the audio thread's figure.

#include <cstddef>

namespace ondrel::testing {

class AllocationScope {
 public:
  AllocationScope() noexcept;
  ~AllocationScope();
  AllocationScope(const AllocationScope&) = delete;
  AllocationScope& operator=(const AllocationScope&) = delete;

  std::size_t allocations() const noexcept;  // operator new / malloc-family calls so far
  std::size_t locks() const noexcept;        // pthread_mutex_lock calls so far

 private:
  std::size_t alloc_start_;
  std::size_t lock_start_;
  bool was_armed_;
};

}  // namespace ondrel::testing
