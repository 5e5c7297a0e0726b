// The alert engine: a whole channel is judged in two set-based statements,
// one for new alerts and one for re-fires. They run separately (no shared
// transaction): the unique index on alerts(video_id) and the
// conflict-ignoring insert make an overlapping run harmless.
//
// The like velocity comes from video_velocity_order, which holds the value
// of the view video_velocity (NULL as 0) for every video, kept by triggers
// on each write the view reads: a primary-key probe per video instead of
// the view's snapshot lookup, the largest part of judging a deep channel.
#include <fmt/format.h>

#include "db/db.h"
#include "db/rule_sql.h"

namespace velmora::db {
namespace {

// Hours since the video was posted, at the statement's time.
constexpr std::string_view kAgeHours = "EXTRACT(EPOCH FROM (now() - v.posted_at)) / 3600.0";

}  // namespace

// New alerts. A video with any alert is left out before the (costlier)
// rule test; the conflict clause still covers a concurrent insert. DISTINCT
// ON keeps the lowest matching rule id of each video.
const std::string& rule_sql::FireNewSQL() {
  static const std::string sql = [] {
    const auto& cols = rule_sql::RuleRow();
    return fmt::format(
        "INSERT INTO alerts (video_id, rule_id, views, likes, velocity, age_hours, view_gain, "
        "fire_count, telegram_status, seen) "
        "SELECT DISTINCT ON (v.id) v.id, r.id, v.views, v.likes, COALESCE(vv.like_velocity, 0), {age}, "
        "       CASE WHEN r.min_view_gain IS NULL THEN 0 ELSE {gain} END, 1, 'pending', FALSE "
        "FROM videos v "
        "JOIN rules r ON r.enabled AND num_nonnulls(r.max_age_hours, r.min_age_hours, r.min_likes, "
        "     r.min_views, r.min_comments, r.min_like_velocity, r.min_view_gain) > 0 "
        "LEFT JOIN video_velocity_order vv ON vv.video_id = v.id "
        "WHERE v.channel_id = $1 AND v.status = 'active' AND v.last_seen_at > now() - interval '1 day' "
        "  AND NOT EXISTS (SELECT 1 FROM alerts x WHERE x.video_id = v.id) "
        "  AND ({cond}) "
        "ORDER BY v.id, r.id "
        "ON CONFLICT DO NOTHING "
        "RETURNING id",
        fmt::arg("age", kAgeHours), fmt::arg("gain", rule_sql::Expand(rule_sql::ViewGain(), cols)),
        fmt::arg("cond", rule_sql::Expand(rule_sql::Condition(), cols)));
  }();
  return sql;
}

// Re-fires. The k-th re-fire needs the rule's first counter threshold
// times 2^k (in numeric, so a huge threshold cannot overflow). Conditions
// on `a` are written in the UPDATE itself so that a row changed by an
// overlapping run is judged again on its new fire_count.
const std::string& rule_sql::FireAgainSQL() {
  static const std::string sql = [] {
    const auto& cols = rule_sql::RuleRow();
    const std::string gain = rule_sql::Expand(rule_sql::ViewGain(), cols);
    return fmt::format(
        "UPDATE alerts a SET fire_count = a.fire_count + 1, triggered_at = now(), views = v.views, "
        "  likes = v.likes, velocity = COALESCE(vv.like_velocity, 0), age_hours = {age}, "
        "  view_gain = CASE WHEN r.min_view_gain IS NULL THEN 0 ELSE {gain} END, "
        "  telegram_status = 'pending', telegram_error = '', seen = FALSE "
        "FROM videos v "
        "JOIN rules r ON r.enabled "
        "LEFT JOIN video_velocity_order vv ON vv.video_id = v.id "
        "WHERE a.video_id = v.id AND a.rule_id = r.id AND a.fire_count < 6 "
        "  AND v.channel_id = $1 AND v.status = 'active' "
        "  AND CASE "
        "    WHEN r.min_views IS NOT NULL THEN "
        "      r.min_views > 0 AND v.views >= r.min_views * power(2::numeric, a.fire_count) "
        "    WHEN r.min_likes IS NOT NULL THEN "
        "      r.min_likes > 0 AND v.likes >= r.min_likes * power(2::numeric, a.fire_count) "
        "    WHEN r.min_view_gain IS NOT NULL THEN "
        "      r.min_view_gain > 0 AND {gain} >= r.min_view_gain * power(2::numeric, a.fire_count) "
        "    ELSE FALSE END "
        "RETURNING a.id",
        fmt::arg("age", kAgeHours), fmt::arg("gain", gain));
  }();
  return sql;
}

FiredAlerts DB::FireAlertsForChannel(const Context& ctx, int64_t channel_id) {
  FiredAlerts out;
  auto inserted = pool_->Exec(ctx, rule_sql::FireNewSQL(), channel_id);
  if (!inserted) {
    out.error = Wrap("bắn cảnh báo mới: ", inserted.error());
    return out;
  }
  for (auto row : *inserted) out.ids.push_back(row.Int64(0));
  if (auto ok = inserted->Check(); !ok) {
    out.ids.clear();
    out.error = ok.error();
    return out;
  }

  auto refired = pool_->Exec(ctx, rule_sql::FireAgainSQL(), channel_id);
  if (!refired) {
    out.error = Wrap("báo lại cảnh báo: ", refired.error());
    return out;
  }
  for (auto row : *refired) {
    int64_t id = row.Int64(0);
    if (auto ok = refired->Check(); !ok) {
      out.error = ok.error();
      return out;
    }
    out.ids.push_back(id);
  }
  return out;
}

}  // namespace velmora::db
