// Storing rules and dry-running them against recent videos.
#include <gtest/gtest.h>

#include <chrono>

#include "db/rules.h"
#include "db/rules_fixture.h"

namespace velmora::db {
namespace {

using model::Rule;
using testing::VideoSpec;

class SeededRuleTest : public velmora::testing::DatabaseTest {};
class RuleStoreTest : public testing::RulesDBTest {
 protected:
  int64_t CountRules() { return Sql("SELECT count(*) FROM rules").Int64(0, 0); }
};

TEST_F(SeededRuleTest, NewDatabaseHoldsTheDefaultRule) {
  auto rules = db().ListRules(ctx());
  ASSERT_TRUE(rules) << rules.error().message;
  ASSERT_EQ(rules->size(), 1u);
  const Rule& r = (*rules)[0];
  EXPECT_EQ(r.Name, "Nổ 24h");
  EXPECT_TRUE(r.Enabled);
  EXPECT_EQ(r.MaxAgeHours, 24);
  EXPECT_EQ(r.MinViews, 100000);
  EXPECT_FALSE(r.MinLikes || r.MinComments || r.MinLikeVelocity || r.MinAgeHours || r.MinViewGain ||
               r.ViewGainHours);
  EXPECT_EQ(DescribeRule(r), "≤24h & ≥100.000 view");
}

TEST_F(RuleStoreTest, InsertsANormalisedRuleAndReturnsTheStoredRow) {
  auto before = std::chrono::system_clock::now() - std::chrono::minutes(1);
  auto saved = db().SaveRule(ctx(), {.Name = "  Tăng tốc  ",
                                     .Enabled = true,
                                     .MinLikeVelocity = 12.7,
                                     .MinAgeHours = 2,
                                     .MinViewGain = 30000});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_GT(saved->ID, kSeededRule);
  EXPECT_EQ(saved->Name, "Tăng tốc");
  EXPECT_TRUE(saved->Enabled);
  EXPECT_EQ(saved->MinLikeVelocity, 12.7);
  EXPECT_EQ(saved->MinAgeHours, 2);
  EXPECT_EQ(saved->MinViewGain, 30000);
  EXPECT_EQ(saved->ViewGainHours, 24);
  EXPECT_FALSE(saved->MaxAgeHours || saved->MinLikes || saved->MinViews || saved->MinComments);
  EXPECT_GT(saved->CreatedAt, before);

  auto rules = db().ListRules(ctx());
  ASSERT_TRUE(rules) << rules.error().message;
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0].ID, kSeededRule);
  EXPECT_EQ((*rules)[1], *saved);
}

TEST_F(RuleStoreTest, UpdatesEveryConditionOfAnExistingRule) {
  auto first = db().SaveRule(ctx(), {.Name = "a", .Enabled = true, .MinLikes = 5, .MinViewGain = 10,
                                     .ViewGainHours = 6});
  ASSERT_TRUE(first) << first.error().message;
  Rule changed{.ID = first->ID,
               .Name = "b",
               .Enabled = false,
               .MaxAgeHours = 48,
               .MinViews = 7,
               .MinComments = 3,
               .ViewGainHours = 6};  // dropped: no gain threshold any more
  auto second = db().SaveRule(ctx(), changed);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->ID, first->ID);
  EXPECT_EQ(second->CreatedAt, first->CreatedAt);
  Rule want = changed;
  want.ViewGainHours.reset();
  want.CreatedAt = first->CreatedAt;
  EXPECT_EQ(*second, want);

  auto rules = db().ListRules(ctx());
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[1], want);
}

TEST_F(RuleStoreTest, UnknownIDIsNoRows) {
  auto saved = db().SaveRule(ctx(), {.ID = 999, .Name = "ma", .MinViews = 1});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(IsNoRows(saved.error())) << saved.error().message;
  EXPECT_EQ(CountRules(), 1);
}

TEST_F(RuleStoreTest, InvalidRuleIsRefusedAndNothingStored) {
  const std::pair<Rule, const char*> cases[] = {
      {{.Name = "âm", .MinViews = -100}, "giá trị điều kiện không hợp lệ (tuổi phải > 0, ngưỡng ≥ 0)"},
      {{.Name = "ngược", .MaxAgeHours = 12, .MinAgeHours = 48}, "\"đăng cách đây ít nhất\" phải nhỏ hơn \"đăng trong\""},
      {{.Name = " ", .MinViews = 1}, "luật cần có tên"},
      {{.Name = "trống"}, "luật cần ít nhất 1 điều kiện"},
      {{.Name = "cửa sổ", .MinViewGain = 1, .ViewGainHours = 721},
       "cửa sổ \"view tăng trong N giờ\" phải từ 1 đến 720 giờ"},
  };
  for (const auto& [rule, message] : cases) {
    auto saved = db().SaveRule(ctx(), rule);
    ASSERT_FALSE(saved) << rule.Name;
    EXPECT_EQ(saved.error().message, message);
    // The same for an update of the existing rule: it stays as it was.
    Rule update = rule;
    update.ID = kSeededRule;
    auto updated = db().SaveRule(ctx(), update);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().message, message);
  }
  EXPECT_EQ(CountRules(), 1);
  auto rules = db().ListRules(ctx());
  ASSERT_TRUE(rules);
  EXPECT_EQ(DescribeRule((*rules)[0]), "≤24h & ≥100.000 view");
}

TEST_F(RuleStoreTest, DeleteRuleRemovesOnlyThatRule) {
  int64_t other = SaveRule({.Enabled = true, .MinLikes = 1});
  ASSERT_TRUE(db().DeleteRule(ctx(), kSeededRule));
  ASSERT_TRUE(db().DeleteRule(ctx(), 12345));  // nothing to delete is no error
  auto rules = db().ListRules(ctx());
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 1u);
  EXPECT_EQ((*rules)[0].ID, other);
}

class DryRunTest : public testing::RulesDBTest {
 protected:
  std::vector<int64_t> IDs(const Rule& r, int limit = 50) {
    auto videos = db().DryRunRule(ctx(), r, limit);
    EXPECT_TRUE(videos) << videos.error().message;
    std::vector<int64_t> out;
    if (videos) {
      for (const auto& v : *videos) out.push_back(v.ID);
    }
    return out;
  }
};

TEST_F(DryRunTest, ListsRecentActiveMatchingVideosMostLikedFirst) {
  int64_t a = Channel("a");
  int64_t b = Channel("b");
  int64_t few = Video(a, {.posted_hours_ago = 5, .views = 1000, .likes = 10});
  int64_t many = Video(b, {.posted_hours_ago = 30, .views = 5000, .likes = 900, .comments = 40});
  int64_t tie = Video(a, {.posted_hours_ago = 50, .views = 5000, .likes = 900});
  Video(a, {.posted_hours_ago = 5, .views = 90000, .likes = 5000, .status = "removed"});
  Video(b, {.posted_hours_ago = 300, .views = 90000, .likes = 5000, .last_seen_hours_ago = 24 * 8});
  int64_t week = Video(b, {.posted_hours_ago = 300, .views = 90000, .likes = 10, .last_seen_hours_ago = 24 * 6});

  struct Case {
    const char* name;
    Rule rule;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {"any views", {.Name = "x", .MinViews = 0}, {tie, many, week, few}},  // equal likes: higher id first
      {"disabled rule runs too", {.Name = "x", .Enabled = false, .MinViews = 2000}, {tie, many, week}},
      {"younger than a day", {.Name = "x", .MaxAgeHours = 24}, {few}},
      {"between a day and three", {.Name = "x", .MaxAgeHours = 72, .MinAgeHours = 24}, {tie, many}},
      {"comments", {.Name = "x", .MinComments = 40}, {many}},
      // 900 likes over 30 hours = 30 per hour.
      {"velocity", {.Name = "x", .MinLikeVelocity = 29.9}, {many}},
      // The young video's whole 1000 views count: no snapshot, no allowance.
      {"views gained", {.Name = "x", .MinViewGain = 1000}, {few}},
      {"any gain", {.Name = "x", .MinViewGain = 0}, {tie, many, week, few}},
      {"views gained just short", {.Name = "x", .MinViewGain = 1001}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IDs(c.rule), c.want);
  }
  // Existing alerts play no part.
  Sql("INSERT INTO alerts (video_id, rule_id) VALUES ($1, $2)", many, kSeededRule);
  EXPECT_EQ(IDs({.Name = "x", .MinComments = 40}), std::vector<int64_t>{many});

  // The whole video record comes back.
  auto videos = db().DryRunRule(ctx(), {.Name = "x", .MinComments = 40}, 50);
  ASSERT_TRUE(videos);
  ASSERT_EQ(videos->size(), 1u);
  EXPECT_EQ((*videos)[0].ChannelHandle, "b");
  EXPECT_EQ((*videos)[0].Views, 5000);
  EXPECT_EQ((*videos)[0].VelocityKind, "since_post");
}

TEST_F(DryRunTest, LimitOutsideOneTo200ReadsAs50) {
  int64_t ch = Channel("many");
  Sql("INSERT INTO videos (tiktok_id, channel_id, url, posted_at, likes) "
      "SELECT 'dry' || i, $1, 'https://example.invalid', now() - interval '1 hour', i "
      "FROM generate_series(1, 210) i",
      ch);
  const std::pair<int, size_t> cases[] = {{1, 1}, {7, 7}, {200, 200}, {0, 50}, {-1, 50}, {201, 50}};
  for (const auto& [limit, want] : cases) {
    EXPECT_EQ(IDs({.Name = "x", .MinLikes = 1}, limit).size(), want) << limit;
  }
}

TEST_F(DryRunTest, InvalidRuleListsNothing) {
  int64_t ch = Channel("c");
  Video(ch, {.views = 10});
  auto videos = db().DryRunRule(ctx(), {.Name = "x", .MinViews = -1}, 50);
  ASSERT_FALSE(videos);
  EXPECT_EQ(videos.error().message, "giá trị điều kiện không hợp lệ (tuổi phải > 0, ngưỡng ≥ 0)");
  videos = db().DryRunRule(ctx(), {.Name = "x", .ViewGainHours = 24}, 50);
  ASSERT_FALSE(videos);
  EXPECT_EQ(videos.error().message, "luật cần ít nhất 1 điều kiện");
}

}  // namespace
}  // namespace velmora::db
