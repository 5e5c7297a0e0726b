// JSON of rules, alerts and the alert filter as the bridge exchanges them.
#include "model/rule.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::model {
namespace {

TEST(RuleJSONTest, UnsetConditionsTravelAsNull) {
  Rule r{.ID = 3, .Name = "Nổ 24h", .Enabled = true, .MaxAgeHours = 24, .MinViews = 100000};
  nlohmann::json j = r;
  EXPECT_EQ(j["id"], 3);
  EXPECT_EQ(j["name"], "Nổ 24h");
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["max_age_hours"], 24);
  EXPECT_EQ(j["min_views"], 100000);
  for (const char* key : {"min_likes", "min_comments", "min_like_velocity", "min_age_hours", "min_view_gain",
                          "view_gain_hours"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_TRUE(j["created_at"].is_string());
  EXPECT_EQ(j.size(), 12u);
  EXPECT_EQ(j.get<Rule>(), r);
}

TEST(RuleJSONTest, DecodesWhatTheEditorSends) {
  auto j = nlohmann::json::parse(R"({"id":0,"name":"Tốc độ","enabled":true,"min_like_velocity":12.5,
      "min_view_gain":50000,"view_gain_hours":null,"max_age_hours":null})");
  Rule r = j.get<Rule>();
  EXPECT_EQ(r.ID, 0);
  EXPECT_EQ(r.Name, "Tốc độ");
  EXPECT_EQ(r.MinLikeVelocity, 12.5);
  EXPECT_EQ(r.MinViewGain, 50000);
  EXPECT_FALSE(r.ViewGainHours);
  EXPECT_FALSE(r.MaxAgeHours);
  EXPECT_FALSE(r.MinLikes);  // missing key
  EXPECT_THROW(nlohmann::json::parse(R"({"min_views":"nhiều"})").get<Rule>(), nlohmann::json::type_error);
}

TEST(AlertJSONTest, CarriesTheVideoRecord) {
  Alert a{.ID = 9, .VideoID = 4, .RuleID = 1, .RuleName = "Nổ 24h", .RuleDesc = "≤24h & ≥100.000 view",
          .Views = 200000, .Likes = 50, .Velocity = 1.5, .AgeHours = 10.25, .ViewGain = 0, .ViewGainHours = 0,
          .FireCount = 2, .TelegramStatus = "pending", .Seen = false, .TelegramSending = true};
  a.Video.ID = 4;
  a.Video.ChannelHandle = "kenh";
  nlohmann::json j = a;
  for (const char* key : {"id", "video_id", "rule_id", "rule_name", "rule_desc", "triggered_at", "views", "likes",
                          "velocity", "age_hours", "view_gain", "view_gain_hours", "fire_count", "telegram_status",
                          "telegram_error", "seen", "telegram_sending", "video"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j.size(), 18u);
  EXPECT_EQ(j["video"]["id"], 4);
  EXPECT_EQ(j["video"]["channel_handle"], "kenh");
  EXPECT_EQ(j["fire_count"], 2);
  EXPECT_EQ(j.get<Alert>(), a);
}

TEST(AlertFilterJSONTest, MissingKeysAreZero) {
  AlertFilter f = nlohmann::json::parse(R"({"unseen_only":true})").get<AlertFilter>();
  EXPECT_EQ(f, (AlertFilter{.UnseenOnly = true}));
  f = nlohmann::json::parse(R"({"days":7,"limit":50})").get<AlertFilter>();
  EXPECT_EQ(f, (AlertFilter{.Days = 7, .Limit = 50}));
  EXPECT_EQ(nlohmann::json(f), nlohmann::json::parse(R"({"unseen_only":false,"days":7,"limit":50})"));
}

}  // namespace
}  // namespace velmora::model
