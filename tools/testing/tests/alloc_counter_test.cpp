/*
 * Checks the scope's figures against code with a known number of allocations and locks, and
 * against code that makes none.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ondrel/testing/alloc_counter.hpp"

namespace {

TEST(AllocationScope, CountsHeapAllocationsOfThisThread) {
  ondrel::testing::AllocationScope scope;
  auto p = std::make_unique<int>(3);
  std::vector<int> v(100);
  // One allocation for the int and one for the storage of the 100 elements.
  EXPECT_EQ(scope.allocations(), 2u);
}

TEST(AllocationScope, CountsMutexLocks) {
  std::mutex m;
  ondrel::testing::AllocationScope scope;
  { std::lock_guard lock(m); }
  EXPECT_EQ(scope.locks(), 1u);
}

TEST(AllocationScope, QuietCodeCountsNothing) {
  int x[4] = {1, 2, 3, 4};
  ondrel::testing::AllocationScope scope;
  int s = 0;
  for (int v : x) {
    s += v;
  }
  // The scope is still open, so anything this check allocated would show in the next one.
  EXPECT_EQ(s, 10);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(scope.locks(), 0u);
}

}  // namespace
