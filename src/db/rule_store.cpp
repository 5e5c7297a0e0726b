// The rule table and the dry run of a rule against recent videos.
#include <fmt/format.h>

#include "db/db.h"
#include "db/rule_sql.h"
#include "db/rules.h"
#include "db/video_projection.h"

namespace velmora::db {
namespace {

constexpr int kDryRunDefaultLimit = 50;
constexpr int kDryRunMaxLimit = 200;

const std::string& ListRulesSQL() {
  static const std::string sql = fmt::format("SELECT {} FROM rules r ORDER BY r.id", rule_sql::kRuleColumns);
  return sql;
}

const std::string& InsertRuleSQL() {
  static const std::string sql = fmt::format(
      "INSERT INTO rules AS r (name, enabled, max_age_hours, min_likes, min_views, min_comments, "
      "min_like_velocity, min_age_hours, min_view_gain, view_gain_hours) "
      "VALUES ($1, $2, $3::int, $4::bigint, $5::bigint, $6::bigint, $7::numeric, $8::int, $9::bigint, $10::int) "
      "RETURNING {}",
      rule_sql::kRuleColumns);
  return sql;
}

const std::string& UpdateRuleSQL() {
  static const std::string sql = fmt::format(
      "UPDATE rules AS r SET name = $2, enabled = $3, max_age_hours = $4::int, min_likes = $5::bigint, "
      "min_views = $6::bigint, min_comments = $7::bigint, min_like_velocity = $8::numeric, "
      "min_age_hours = $9::int, min_view_gain = $10::bigint, view_gain_hours = $11::int "
      "WHERE r.id = $1 RETURNING {}",
      rule_sql::kRuleColumns);
  return sql;
}

// Parameters $1..$8 carry the conditions (see rule_sql::TypedParams), $9
// the row limit. The videos are read in the order of the likes index of
// the list's order table, which holds every video's likes, so the preview
// stops at the limit instead of judging and sorting every recent video.
const std::string& DryRunSQL() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM video_velocity_order vo JOIN ({}) ON v.id = vo.video_id "
      "WHERE v.status = 'active' AND v.last_seen_at > now() - interval '7 days' AND ({}) "
      "ORDER BY vo.likes DESC, vo.video_id DESC LIMIT $9",
      kVideoColumns, kVideoFrom, rule_sql::Expand(rule_sql::Condition(), rule_sql::TypedParams()));
  return sql;
}

}  // namespace

Result<std::vector<model::Rule>> DB::ListRules(const Context& ctx) {
  return ReadAll(pool_->Exec(ctx, ListRulesSQL()), [](const Row& row) { return rule_sql::ScanRule(row); });
}

Result<model::Rule> DB::SaveRule(const Context& ctx, const model::Rule& in) {
  if (auto valid = ValidateRule(in); !valid) return Fail(valid.error());
  const model::Rule r = normalizeRule(in);
  Result<Rows> rows;
  if (r.ID == 0) {
    rows = pool_->Exec(ctx, InsertRuleSQL(), r.Name, r.Enabled, r.MaxAgeHours, r.MinLikes, r.MinViews,
                       r.MinComments, r.MinLikeVelocity, r.MinAgeHours, r.MinViewGain, r.ViewGainHours);
  } else {
    rows = pool_->Exec(ctx, UpdateRuleSQL(), r.ID, r.Name, r.Enabled, r.MaxAgeHours, r.MinLikes, r.MinViews,
                       r.MinComments, r.MinLikeVelocity, r.MinAgeHours, r.MinViewGain, r.ViewGainHours);
  }
  return ReadOne(rows, [](const Row& row) { return rule_sql::ScanRule(row); });
}

Result<void> DB::DeleteRule(const Context& ctx, int64_t id) {
  auto r = pool_->Exec(ctx, "DELETE FROM rules WHERE id = $1", id);
  if (!r) return Fail(r.error());
  return {};
}

Result<std::vector<model::Video>> DB::DryRunRule(const Context& ctx, const model::Rule& in, int limit) {
  if (auto valid = ValidateRule(in); !valid) return Fail(valid.error());
  const model::Rule r = normalizeRule(in);
  if (limit < 1 || limit > kDryRunMaxLimit) limit = kDryRunDefaultLimit;
  auto results = pool_->Batch(
      ctx, {Statement{std::string(kSerialPlans), {}},
            Stmt(DryRunSQL(), r.MaxAgeHours, r.MinLikes, r.MinViews, r.MinComments, r.MinLikeVelocity,
                 r.MinAgeHours, r.MinViewGain, r.ViewGainHours, limit)});
  if (!results) return Fail(results.error());
  if (!results->front()) return Fail(results->front().error());
  return ReadVideos(results->back());
}

}  // namespace velmora::db
