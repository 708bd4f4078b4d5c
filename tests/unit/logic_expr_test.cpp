// Threshold comparison, text substitution and the logic evaluator.
#include <gtest/gtest.h>

#include <string>

#include "trigger_event/rule_var.h"

namespace {

conditional_variable_t num(conditional_type_e e_type, float f) {
  conditional_variable_t v;
  v.st_data.e_type = e_type;
  v.st_data.f_data = f;
  return v;
}

conditional_variable_t text(const std::string& s) {
  conditional_variable_t v;
  v.st_data.e_type = DATE_TYEP_STR;
  v.st_data.str_data = s;
  return v;
}

TEST(ThresholdCompare, NearlyEqualFloatsByOperator) {
  // 20.0 against 20.000005: below the epsilon apart, but plainly smaller.
  const auto cur = num(DATE_TYEP_FLOAT, 20.0f);
  const auto thr = num(DATE_TYEP_FLOAT, 20.000005f);
  const bool expected[6] = {true, true, false, true, true, false};
  for (uint8_t op = 0; op < 6; ++op)
    EXPECT_EQ(threshold_value_compare_process(cur, thr, op), expected[op]) << int(op);
}

TEST(ThresholdCompare, NumericTypesReadOnlyTheFloatField) {
  for (conditional_type_e t : {DATE_TYEP_INT, DATE_TYEP_STATE, DATE_TYEP_FLOAT}) {
    auto cur = num(t, 3.0f);
    auto thr = num(t, 5.0f);
    cur.st_data.n_date = 100;  // ignored
    thr.st_data.n_date = -100;
    EXPECT_TRUE(threshold_value_compare_process(cur, thr, 0)) << t;
    EXPECT_FALSE(threshold_value_compare_process(cur, thr, 2)) << t;
    EXPECT_TRUE(threshold_value_compare_process(cur, thr, 5)) << t;
  }
}

TEST(ThresholdCompare, TheThresholdTypeDecides) {
  // A text current value against a numeric threshold compares the floats.
  auto cur = text("zzz");
  cur.st_data.f_data = 1.0f;
  EXPECT_TRUE(threshold_value_compare_process(cur, num(DATE_TYEP_INT, 2.0f), 0));
}

TEST(ThresholdCompare, TextsAsUnsignedBytes) {
  struct row_t {
    const char* a;
    const char* b;
    uint8_t op;
    bool want;
  } rows[] = {
      {"abc", "abd", 0, true},  {"ab", "abc", 0, true},    {"B", "a", 0, true},
      {"abc", "abc", 1, true},  {"abd", "abc", 2, true},   {"abc", "abc", 3, true},
      {"abc", "abc", 4, true},  {"abc", "abd", 4, false},  {"abc", "abd", 5, true},
      {"\xff", "a", 2, true},   {"abc", "abc", 6, false},
  };
  for (const row_t& r : rows)
    EXPECT_EQ(threshold_value_compare_process(text(r.a), text(r.b), r.op), r.want)
        << r.a << " " << int(r.op) << " " << r.b;
}

TEST(ThresholdCompare, UnknownOperatorOrTypeIsFalse) {
  for (uint8_t op : {6, 7, 200}) {
    EXPECT_FALSE(threshold_value_compare_process(num(DATE_TYEP_FLOAT, 1), num(DATE_TYEP_FLOAT, 1), op));
    EXPECT_FALSE(threshold_value_compare_process(text("a"), text("a"), op));
  }
  auto odd = num(static_cast<conditional_type_e>(11), 1.0f);
  for (uint8_t op = 0; op < 6; ++op) EXPECT_FALSE(threshold_value_compare_process(odd, odd, op));
}

TEST(ReplaceAll, Substitution) {
  struct row_t {
    const char* subject;
    const char* search;
    const char* replace;
    const char* want;
  } rows[] = {
      {"t1 && t2", "t1", "1", "1 && t2"},
      {"t1 && t12", "t1", "1", "1 && 12"},  // inside a longer id too
      {"aaa", "a", "aa", "aaaaaa"},         // inserted text is not searched again
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
  };
  for (const row_t& r : rows) EXPECT_EQ(replaceAll(r.subject, r.search, r.replace), r.want) << r.subject;
}

TEST(EvalExpr, Table) {
  struct row_t {
    const char* text;
    bool want;
  } rows[] = {
      {"1", true},
      {"0", false},
      {"1&&0", false},
      {"1 && 1", true},
      {"1 || 0", true},
      {"1 & 0", false},  // single ampersand: two operands, no operator; the top wins
      {"1 0", false},
      {"0 1", true},
      {"1 || 0 && 0", true},   // from the right: 1 || (0 && 0)
      {"0 && 1 || 1", false},  // 0 && (1 || 1): kept, stored rules rely on it
      {"(1 || 0) && 0", false},
      {"1 && (0 || 1)", true},
      {"((1))", true},
      {"(1 && 1", true},  // '(' is skipped
      {"1 &| 0", false},  // "&|" is AND
      {"0 |& 1", true},   // "|&" is OR
      {"1 && 12", true},  // the '2' of an unreplaced id is skipped
      {"x1y", true},
      // Malformed: no operand, or an operator short of operands.
      {"", false},
      {"   ", false},
      {"&&", false},
      {"1 ||", false},
      {"|| 1", false},
      {"1 && )", false},
      {")", false},
      {"abc", false},
  };
  for (const row_t& r : rows) EXPECT_EQ(conditional_variable_eval_expr(r.text), r.want) << '"' << r.text << '"';
}

TEST(EvalExpr, SubstitutedRuleLogic) {
  // Conditions t1 (true) and t12 (false), replaced in this order.
  std::string s = replaceAll("t1 && t12", "t1", "1");
  s = replaceAll(s, "t12", "0");
  EXPECT_EQ(s, "1 && 12");
  EXPECT_TRUE(conditional_variable_eval_expr(s));
}

TEST(AlmostEqual, Epsilon) {
  EXPECT_TRUE(areAlmostEqual(1.0f, 1.0f, CONDITIONAL_EPSILON));
  EXPECT_TRUE(areAlmostEqual(20.0f, 20.000005f, CONDITIONAL_EPSILON));
  EXPECT_FALSE(areAlmostEqual(1.0f, 1.0001f, CONDITIONAL_EPSILON));
  EXPECT_FALSE(areAlmostEqual(1.0f, 1.0f, 0.0f));
}

}  // namespace
