#include "model/rule.h"

#include <nlohmann/json.hpp>

#include "model/json_util.h"

namespace velmora::model {

void to_json(nlohmann::json& j, const Rule& r) {
  j = nlohmann::json{{"id", r.ID},
                     {"name", r.Name},
                     {"enabled", r.Enabled},
                     {"max_age_hours", OptJSON(r.MaxAgeHours)},
                     {"min_likes", OptJSON(r.MinLikes)},
                     {"min_views", OptJSON(r.MinViews)},
                     {"min_comments", OptJSON(r.MinComments)},
                     {"min_like_velocity", OptJSON(r.MinLikeVelocity)},
                     {"min_age_hours", OptJSON(r.MinAgeHours)},
                     {"min_view_gain", OptJSON(r.MinViewGain)},
                     {"view_gain_hours", OptJSON(r.ViewGainHours)},
                     {"created_at", TimeJSON(r.CreatedAt)}};
}

void from_json(const nlohmann::json& j, Rule& r) {
  Read(j, "id", r.ID);
  Read(j, "name", r.Name);
  Read(j, "enabled", r.Enabled);
  Read(j, "max_age_hours", r.MaxAgeHours);
  Read(j, "min_likes", r.MinLikes);
  Read(j, "min_views", r.MinViews);
  Read(j, "min_comments", r.MinComments);
  Read(j, "min_like_velocity", r.MinLikeVelocity);
  Read(j, "min_age_hours", r.MinAgeHours);
  Read(j, "min_view_gain", r.MinViewGain);
  Read(j, "view_gain_hours", r.ViewGainHours);
  Read(j, "created_at", r.CreatedAt);
}

void to_json(nlohmann::json& j, const Alert& a) {
  j = nlohmann::json{{"id", a.ID},
                     {"video_id", a.VideoID},
                     {"rule_id", a.RuleID},
                     {"rule_name", a.RuleName},
                     {"rule_desc", a.RuleDesc},
                     {"triggered_at", TimeJSON(a.TriggeredAt)},
                     {"views", a.Views},
                     {"likes", a.Likes},
                     {"velocity", a.Velocity},
                     {"age_hours", a.AgeHours},
                     {"view_gain", a.ViewGain},
                     {"view_gain_hours", a.ViewGainHours},
                     {"fire_count", a.FireCount},
                     {"telegram_status", a.TelegramStatus},
                     {"telegram_error", a.TelegramError},
                     {"seen", a.Seen},
                     {"telegram_sending", a.TelegramSending},
                     {"video", a.Video}};
}

void from_json(const nlohmann::json& j, Alert& a) {
  Read(j, "id", a.ID);
  Read(j, "video_id", a.VideoID);
  Read(j, "rule_id", a.RuleID);
  Read(j, "rule_name", a.RuleName);
  Read(j, "rule_desc", a.RuleDesc);
  Read(j, "triggered_at", a.TriggeredAt);
  Read(j, "views", a.Views);
  Read(j, "likes", a.Likes);
  Read(j, "velocity", a.Velocity);
  Read(j, "age_hours", a.AgeHours);
  Read(j, "view_gain", a.ViewGain);
  Read(j, "view_gain_hours", a.ViewGainHours);
  Read(j, "fire_count", a.FireCount);
  Read(j, "telegram_status", a.TelegramStatus);
  Read(j, "telegram_error", a.TelegramError);
  Read(j, "seen", a.Seen);
  Read(j, "telegram_sending", a.TelegramSending);
  Read(j, "video", a.Video);
}

void to_json(nlohmann::json& j, const AlertFilter& f) {
  j = nlohmann::json{{"unseen_only", f.UnseenOnly}, {"days", f.Days}, {"limit", f.Limit}};
}

void from_json(const nlohmann::json& j, AlertFilter& f) {
  Read(j, "unseen_only", f.UnseenOnly);
  Read(j, "days", f.Days);
  Read(j, "limit", f.Limit);
}

}  // namespace velmora::model
