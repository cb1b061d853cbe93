/*
 * Exercises shared borrowing, results, rounding and invariant failure with small fixed values.
 * Each test builds its own data, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "ondrel/base/invariant.hpp"
#include "ondrel/base/result.hpp"
#include "ondrel/base/round.hpp"
#include "ondrel/base/shared.hpp"

namespace ondrel {
namespace {

TEST(Shared, SecondBorrowWhileBorrowedFails) {
  auto cell = Shared<int>::make(7);
  // Copying the handle shares the cell, so a borrow through one makes the other busy.
  auto other = cell;
  {
    auto first = cell.try_borrow();
    ASSERT_TRUE(first);
    EXPECT_TRUE(other.is_busy());
    EXPECT_FALSE(other.try_borrow());
    *first = 9;
  }
  // The first guard was released at the closing brace, so this borrow succeeds and sees the 9
  // written through the other handle.
  auto again = other.try_borrow();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 9);
}

TEST(Shared, UnsetCellNeverBorrows) {
  Shared<int> empty;
  EXPECT_FALSE(empty.try_borrow());
}

TEST(Result, CarriesValueOrText) {
  Result<int> good = 3;
  Result<int> bad = error("could not read state");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "could not read state");
}

TEST(Round, HalvesAwayFromZero) {
  struct Case {
    float in, out;
  };
  for (auto c : {Case{2.5f, 3.f}, Case{-2.5f, -3.f}, Case{0.49f, 0.f}, Case{3.5f, 4.f}}) {
    EXPECT_EQ(round_half_away(c.in), c.out) << c.in;
  }
}

TEST(InvariantDeathTest, PrintsFixedMessageAndAborts) {
  // The death test runs the statement in a child process, so the abort does not end the test run.
  EXPECT_DEATH(ensure(false, "a fixed message"), "a fixed message");
}

}  // namespace
}  // namespace ondrel
