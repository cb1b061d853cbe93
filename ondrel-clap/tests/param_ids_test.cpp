/*
 * Checks the table that maps a host's stable parameter ids to positions in the product's parameter
 * list, and the function that turns a host event into a parameter change through that table.
 * Creation must fail with a readable message when an id is missing or shared, since a lookup could
 * not then pick one record. The event tests build complete CLAP events and spoil one property at a
 * time.
 */
#include "ondrel/clap/param_ids.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "test_product.hpp"

namespace ondrel::clap {
namespace {

using testing::TEST_PARAMS;

TEST(ParamIds, SortsByIdAndFindsEveryRecord) {
  const auto ids = ParamIds::create(TEST_PARAMS);
  ASSERT_TRUE(ids.ok());
  std::vector<clap_id> sorted;
  for (const auto& e : ids->entries()) {
    sorted.push_back(e.id);
  }
  // Entries are sorted by id, but index returns the position in the product's own table: id 20 is
  // the last entry here and still gives index 0.
  EXPECT_EQ(sorted, (std::vector<clap_id>{3, 7, 11, 20}));
  for (std::uint32_t i = 0; i < TEST_PARAMS.size(); ++i) {
    EXPECT_EQ(ids->index(TEST_PARAMS[i].id()), i);
  }
  // The three unknown ids fall in a gap between 3 and 7, below the smallest id and above the
  // largest.
  EXPECT_EQ(ids->index(4), std::nullopt);
  EXPECT_EQ(ids->index(0), std::nullopt);
  EXPECT_EQ(ids->index(CLAP_INVALID_ID), std::nullopt);
}

TEST(ParamIds, RefusesTablesWithMissingOrSharedIds) {
  const std::vector<ParamSpec> no_id = {
      ParamSpec::continuous("One", 0, 1, 0).id(1),
      ParamSpec::continuous("Two", 0, 1, 0).id(2),
      ParamSpec::continuous("Three", 0, 1, 0),
  };
  // The two records with id 7 are not neighbours, so comparing adjacent records of the unsorted
  // table would miss them.
  const std::vector<ParamSpec> shared = {
      ParamSpec::continuous("Low", 0, 1, 0).id(7),
      ParamSpec::continuous("Other", 0, 1, 0).id(3),
      ParamSpec::continuous("High", 0, 1, 0).id(7),
  };
  struct Case {
    const char* label;
    const std::vector<ParamSpec>& table;
    const char* text;
  } cases[] = {
      {"third record without id", no_id,
       "param 2 (\"Three\") has no id. Give every ParamSpec a stable `.id(n)`; hosts save "
       "automation and projects against it"},
      {"two records with id 7", shared, "params \"Low\" and \"High\" share id 7. Param ids must be unique"},
  };
  for (const Case& c : cases) {
    const auto ids = ParamIds::create(c.table);
    ASSERT_FALSE(ids.ok()) << c.label;
    EXPECT_EQ(ids.error(), c.text) << c.label;
  }
}

TEST(ParamIds, LargeTablesFindDuplicatesToo) {
  std::vector<ParamSpec> table;
  for (std::uint32_t i = 0; i < 40; ++i) {
    // Ids fall from 1000 to 1000 - 39 * 3 = 883, the reverse of the sorted order.
    table.push_back(ParamSpec::continuous("P", 0, 1, 0).id(1000 - i * 3));
  }
  const auto ok = ParamIds::create(table);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->index(1000 - 39 * 3), 39u);
  // Record 25 had id 925. It now repeats the id of record 0, far away in the table.
  table[25] = ParamSpec::continuous("Dup", 0, 1, 0).id(1000);
  const auto dup = ParamIds::create(table);
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("share id 1000"), std::string::npos);
}

clap_event_param_value value_event(clap_id id, double value) {
  clap_event_param_value ev{};
  ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  ev.param_id = id;
  // In CLAP, -1 in these fields is a wildcard, so the value addresses the whole parameter and not
  // a single note.
  ev.note_id = -1;
  ev.port_index = ev.channel = ev.key = -1;
  ev.value = value;
  return ev;
}

TEST(ParamValue, AcceptsOnlyCoreValueEventsOfKnownIdsAndClamps) {
  const auto ids = ParamIds::create(TEST_PARAMS).value();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    clap_event_param_value event;
    std::optional<ParamChange> expected;
  };
  auto other_space = value_event(20, 1.0);
  other_space.header.space_id = 1;
  auto mod = value_event(20, 1.0);
  mod.header.type = CLAP_EVENT_PARAM_MOD;
  auto short_event = value_event(20, 1.0);
  // The storage is still a full value event. Only the size in the header shrinks, and that must be
  // enough to refuse it.
  short_event.header.size = sizeof(clap_event_param_gesture);
  // A ParamChange carries the table index, so id 20 appears as 0 and id 7 as 3. Infinity and huge
  // values clamp to the range, but NaN has no nearest valid value and gives no change.
  const Case cases[] = {
      {"in range", value_event(20, 3.5), ParamChange{0, 3.5f}},
      {"above max", value_event(20, 100.0), ParamChange{0, 24.0f}},
      {"below min", value_event(7, -5.0), ParamChange{3, 0.0f}},
      {"stepped rounds", value_event(3, 1.5), ParamChange{1, 2.0f}},
      {"toggle rounds", value_event(11, 0.4), ParamChange{2, 0.0f}},
      {"beyond the float range", value_event(20, 1e300), ParamChange{0, 24.0f}},
      {"minus infinity", value_event(7, -inf), ParamChange{3, 0.0f}},
      {"NaN", value_event(20, std::nan("")), std::nullopt},
      {"unknown id", value_event(4, 1.0), std::nullopt},
      {"invalid id", value_event(CLAP_INVALID_ID, 1.0), std::nullopt},
      {"other event space", other_space, std::nullopt},
      {"modulation event", mod, std::nullopt},
      {"event too short for its type", short_event, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(param_value(c.event.header, ids, TEST_PARAMS), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace ondrel::clap
