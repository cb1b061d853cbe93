#pragma once
// Test cases run once per instruction set: a fixture whose parameter is the instruction set,
// skipped visibly where the processor lacks it. Usage:
//   class ScansOnEveryIsa : public OnEveryIsa {};
//   TEST_P(ScansOnEveryIsa, …) { const Isa isa = GetParam(); … }
//   INSTANTIATE_TEST_SUITE_P(, ScansOnEveryIsa, EVERY_ISA, isa_name);

#include <gtest/gtest.h>

#include <string>

#include "qel/isa.hpp"

namespace prismel {

class OnEveryIsa : public testing::TestWithParam<qel::Isa> {
 protected:
  void SetUp() override {
    if (!qel::has(GetParam())) {
      GTEST_SKIP() << "this processor lacks " << qel::name(GetParam());
    }
  }
};

inline const auto EVERY_ISA = testing::ValuesIn(qel::ALL_ISAS);

inline std::string isa_name(const testing::TestParamInfo<qel::Isa>& info) { return qel::name(info.param); }

}  // namespace prismel
