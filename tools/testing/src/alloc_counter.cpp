/*
 * Keeps per-thread tallies that the replaced operator new forms and the interposed
 * pthread_mutex_lock raise while the calling thread is armed. A scope notes both tallies and the
 * armed flag when it opens, arms the thread, and reports the difference since then. The tallies
 * are not reset, so scopes on one thread can nest as long as the inner one closes first.
 */
#include "ondrel/testing/alloc_counter.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {
thread_local bool armed = false;
thread_local std::size_t alloc_count = 0;
thread_local std::size_t lock_count = 0;

void note_allocation() noexcept {
  if (armed) {
    ++alloc_count;
  }
}

void* checked_malloc(std::size_t size) {
  note_allocation();
  // Zero bytes become one, because malloc(0) may return null, which would be taken for exhaustion
  // below.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* checked_aligned(std::size_t size, std::align_val_t align) {
  note_allocation();
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 100 bytes at
  // alignment 64 become (100 + 63) / 64 * 64 = 128.
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}
}  // namespace

extern "C" {
// Referenced by the linker option of the library so this object is always linked in.
int ondrel_testing_anchor = 0;

// Default visibility, so a plug-in library loaded with dlopen binds to this definition too
// (test programs export it with --export-dynamic-symbol).
__attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using Fn = int (*)(pthread_mutex_t*);
  // RTLD_NEXT finds the definition after this one in the search order; calling pthread_mutex_lock
  // by name here would recurse.
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (armed) {
    ++lock_count;
  }
  return next(mutex);
}
}

void* operator new(std::size_t size) { return checked_malloc(size); }
void* operator new[](std::size_t size) { return checked_malloc(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  note_allocation();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  note_allocation();
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t align) { return checked_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return checked_aligned(size, align); }
// Plain free suits the aligned forms too, since it accepts memory from both malloc and
// aligned_alloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace ondrel::testing {

AllocationScope::AllocationScope() noexcept
    : alloc_start_(alloc_count), lock_start_(lock_count), was_armed_(armed) {
  armed = true;
}

// Puts back the state found on opening, so closing an inner scope leaves the outer one counting.
AllocationScope::~AllocationScope() { armed = was_armed_; }

std::size_t AllocationScope::allocations() const noexcept { return alloc_count - alloc_start_; }
std::size_t AllocationScope::locks() const noexcept { return lock_count - lock_start_; }

}  // namespace ondrel::testing
