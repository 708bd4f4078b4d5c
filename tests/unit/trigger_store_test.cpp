// Rule variable store.
#include <gtest/gtest.h>

#include <string>

#include "trigger_event/rule_var.h"

namespace {

conditional_variable_t var(const std::string& dev, uint32_t type, uint32_t id) {
  conditional_variable_t v;
  v.str_vi_device_id = dev;
  v.n_cmd_type = type;
  v.n_cmd_id = id;
  return v;
}

class RuleStore : public ::testing::Test {
 protected:
  void SetUp() override { conditional_variable_clear_process(); }
  void TearDown() override { conditional_variable_clear_process(); }
};

TEST_F(RuleStore, LookUpFailures) {
  auto probe = var("d1", 1, 1);
  EXPECT_EQ(conditional_variable_find_process(&probe), -3);  // empty
  conditional_variable_add_process(var("d1", 1, 2));
  EXPECT_EQ(conditional_variable_find_process(&probe), -3);  // absent key
  EXPECT_EQ(conditional_variable_find_process(nullptr), -5);
}

TEST_F(RuleStore, StoreReplacesByKeyWhateverTheType) {
  auto v = var("d1", 2, 3);
  v.st_data.e_type = DATE_TYEP_FLOAT;
  v.st_data.f_data = 21.5f;
  EXPECT_EQ(conditional_variable_add_process(v), 0);
  v.st_data.e_type = DATE_TYEP_STR;
  v.st_data.str_data = "on";
  v.st_data.n_date = 7;
  EXPECT_EQ(conditional_variable_add_process(v), 0);
  EXPECT_EQ(g_conditional_variable_list.size(), 1u);

  auto probe = var("d1", 2, 3);
  ASSERT_EQ(conditional_variable_find_process(&probe), 0);
  // The whole stored record comes back, every value field.
  EXPECT_EQ(probe.st_data.e_type, DATE_TYEP_STR);
  EXPECT_EQ(probe.st_data.str_data, "on");
  EXPECT_EQ(probe.st_data.n_date, 7);
  EXPECT_FLOAT_EQ(probe.st_data.f_data, 21.5f);
}

TEST_F(RuleStore, KeyIsDeviceTypeAndId) {
  conditional_variable_add_process(var("d1", 1, 5));
  conditional_variable_add_process(var("d1", 2, 5));
  conditional_variable_add_process(var("d2", 1, 5));
  conditional_variable_add_process(var("d1", 1, 6));
  EXPECT_EQ(g_conditional_variable_list.size(), 4u);
  // First-stored order is kept.
  auto it = g_conditional_variable_list.begin();
  EXPECT_EQ(it->n_cmd_type, 1u);
  ++it;
  EXPECT_EQ(it->n_cmd_type, 2u);
}

TEST_F(RuleStore, DeleteAndDeleteByDevice) {
  EXPECT_EQ(conditional_variable_del_process(var("x", 0, 0)), 0);  // empty store
  conditional_variable_add_process(var("d1", 1, 1));
  conditional_variable_add_process(var("d1", 2, 2));
  conditional_variable_add_process(var("d2", 1, 1));
  EXPECT_EQ(conditional_variable_del_process(var("d9", 1, 1)), 0);  // absent: nothing changes
  EXPECT_EQ(g_conditional_variable_list.size(), 3u);
  EXPECT_EQ(conditional_variable_del_process(var("d1", 2, 2)), 0);
  EXPECT_EQ(g_conditional_variable_list.size(), 2u);
  conditional_variable_add_process(var("d1", 3, 3));
  EXPECT_EQ(conditional_variable_del_device_process("d1"), 0);
  ASSERT_EQ(g_conditional_variable_list.size(), 1u);
  EXPECT_EQ(g_conditional_variable_list.front().str_vi_device_id, "d2");
}

}  // namespace
