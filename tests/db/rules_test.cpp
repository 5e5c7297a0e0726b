// Rule validation, tidying and the one-line description.
#include "db/rules.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::db {
namespace {

using model::Rule;

Rule Named(Rule r) {
  r.Name = "luật";
  return r;
}

TEST(ValidateRuleTest, FirstProblemWins) {
  constexpr const char* kNoName = "luật cần có tên";
  constexpr const char* kNoCondition = "luật cần ít nhất 1 điều kiện";
  constexpr const char* kBadValue = "giá trị điều kiện không hợp lệ (tuổi phải > 0, ngưỡng ≥ 0)";
  constexpr const char* kBadWindow = "cửa sổ \"view tăng trong N giờ\" phải từ 1 đến 720 giờ";
  constexpr const char* kAgeOrder = "\"đăng cách đây ít nhất\" phải nhỏ hơn \"đăng trong\"";
  struct Case {
    const char* name;
    Rule rule;
    const char* error;  // nullptr: valid
  };
  const Case cases[] = {
      {"empty name", {.MinViews = 1}, kNoName},
      {"blank name", {.Name = " \t\n ", .MinViews = 1}, kNoName},
      {"blank name before anything else", {.Name = "  ", .MaxAgeHours = -1, .ViewGainHours = 0}, kNoName},
      {"no condition", Named({}), kNoCondition},
      {"gain window alone is no condition", Named({.ViewGainHours = 24}), kNoCondition},
      {"zero views is a condition", Named({.MinViews = 0}), nullptr},
      {"seeded rule", Named({.MaxAgeHours = 24, .MinViews = 100000}), nullptr},
      {"max age zero", Named({.MaxAgeHours = 0}), kBadValue},
      {"max age negative", Named({.MaxAgeHours = -3}), kBadValue},
      {"min age zero", Named({.MinAgeHours = 0}), kBadValue},
      {"negative likes", Named({.MinLikes = -1}), kBadValue},
      {"negative views", Named({.MinViews = -1}), kBadValue},
      {"negative comments", Named({.MinComments = -1}), kBadValue},
      {"negative velocity", Named({.MinLikeVelocity = -0.5}), kBadValue},
      {"velocity not a number", Named({.MinLikeVelocity = std::numeric_limits<double>::quiet_NaN()}), kBadValue},
      {"negative gain", Named({.MinViewGain = -10}), kBadValue},
      {"zero thresholds", Named({.MinLikes = 0, .MinComments = 0, .MinLikeVelocity = 0, .MinViewGain = 0}), nullptr},
      {"bad value before bad window", Named({.MinLikes = -1, .ViewGainHours = 0}), kBadValue},
      {"window zero", Named({.MinViewGain = 5, .ViewGainHours = 0}), kBadWindow},
      {"window above 720", Named({.MinViewGain = 5, .ViewGainHours = 721}), kBadWindow},
      {"window checked without gain", Named({.MinViews = 5, .ViewGainHours = 1000}), kBadWindow},
      {"window 1", Named({.MinViewGain = 5, .ViewGainHours = 1}), nullptr},
      {"window 720", Named({.MinViewGain = 5, .ViewGainHours = 720}), nullptr},
      {"window before age order", Named({.MaxAgeHours = 5, .MinAgeHours = 10, .ViewGainHours = 0}), kBadWindow},
      {"equal ages", Named({.MaxAgeHours = 24, .MinAgeHours = 24}), kAgeOrder},
      {"reversed ages", Named({.MaxAgeHours = 12, .MinAgeHours = 24}), kAgeOrder},
      {"ordered ages", Named({.MaxAgeHours = 24, .MinAgeHours = 23}), nullptr},
  };
  for (const auto& c : cases) {
    auto got = ValidateRule(c.rule);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    } else {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message;
    }
  }
}

TEST(NormalizeRuleTest, TrimsTheNameAndSettlesTheGainWindow) {
  Rule r = normalizeRule({.Name = "  Nổ nhanh \n", .MinViews = 5, .ViewGainHours = 48});
  EXPECT_EQ(r.Name, "Nổ nhanh");
  EXPECT_FALSE(r.ViewGainHours);  // no gain threshold, no window
  EXPECT_EQ(r.MinViews, 5);

  r = normalizeRule({.Name = "g", .MinViewGain = 1000});
  EXPECT_EQ(r.ViewGainHours, 24);
  r = normalizeRule({.Name = "g", .MinViewGain = 1000, .ViewGainHours = 6});
  EXPECT_EQ(r.ViewGainHours, 6);
}

TEST(DescribeRuleTest, ListsTheSetConditionsInOrder) {
  const std::pair<Rule, const char*> cases[] = {
      {{.MaxAgeHours = 24, .MinViews = 100000}, "≤24h & ≥100.000 view"},
      {{}, ""},
      {{.ViewGainHours = 12}, ""},
      {{.MinLikeVelocity = 12.7}, "≥12 tim/giờ"},
      {{.MinLikeVelocity = 0.99}, "≥0 tim/giờ"},
      {{.MinAgeHours = 6}, "≥6h tuổi"},
      {{.MinLikes = 5000}, "≥5.000 tim"},
      {{.MinComments = 1200}, "≥1.200 bình luận"},
      {{.MinViewGain = 50000}, "+50.000 view/24h"},
      {{.MinViewGain = 50000, .ViewGainHours = 6}, "+50.000 view/6h"},
      {{.MaxAgeHours = 48,
        .MinLikes = 1000,
        .MinViews = 20000,
        .MinComments = 30,
        .MinLikeVelocity = 150.5,
        .MinAgeHours = 2,
        .MinViewGain = 1000000,
        .ViewGainHours = 72},
       "≤48h & ≥2h tuổi & ≥1.000 tim & ≥20.000 view & ≥30 bình luận & ≥150 tim/giờ & +1.000.000 view/72h"},
  };
  for (const auto& [rule, want] : cases) EXPECT_EQ(DescribeRule(rule), want);
}

}  // namespace
}  // namespace velmora::db
