// Reading alerts and recording what the user and Telegram did with them.
#include <fmt/format.h>

#include "db/db.h"
#include "db/rule_sql.h"
#include "db/rules.h"
#include "db/video_projection.h"

namespace velmora::db {
namespace {

constexpr int kListDefaultLimit = 200;
constexpr int kListMaxLimit = 1000;
constexpr size_t kMaxNoteBytes = 500;
constexpr int kDefaultGainHours = 24;

// The alert, its rule's name and current conditions, then the video.
constexpr std::string_view kAlertColumns =
    "a.id, a.video_id, a.rule_id, r.name, r.max_age_hours, r.min_likes, r.min_views, r.min_comments, "
    "r.min_like_velocity::float8, r.min_age_hours, r.min_view_gain, r.view_gain_hours, a.triggered_at, "
    "a.views, a.likes, a.velocity::float8, a.age_hours::float8, a.view_gain, a.fire_count, "
    "a.telegram_status, a.telegram_error, a.seen";
constexpr int kAlertColumnCount = 22;

const std::string& SelectAlerts() {
  static const std::string sql =
      fmt::format("SELECT {}, {} FROM {} JOIN alerts a ON a.video_id = v.id JOIN rules r ON r.id = a.rule_id ",
                  kAlertColumns, kVideoColumns, kVideoFrom);
  return sql;
}

model::Alert ScanAlert(const Row& row) {
  model::Alert a;
  a.ID = row.Int64(0);
  a.VideoID = row.Int64(1);
  a.RuleID = row.Int64(2);
  a.RuleName = row.Text(3);
  model::Rule rule;
  rule.MaxAgeHours = row.OptInt32(4);
  rule.MinLikes = row.OptInt64(5);
  rule.MinViews = row.OptInt64(6);
  rule.MinComments = row.OptInt64(7);
  rule.MinLikeVelocity = row.OptDouble(8);
  rule.MinAgeHours = row.OptInt32(9);
  rule.MinViewGain = row.OptInt64(10);
  rule.ViewGainHours = row.OptInt32(11);
  a.RuleDesc = DescribeRule(rule);
  a.ViewGainHours = rule.MinViewGain ? rule.ViewGainHours.value_or(kDefaultGainHours) : 0;
  a.TriggeredAt = row.Time(12);
  a.Views = row.Int64(13);
  a.Likes = row.Int64(14);
  a.Velocity = row.Double(15);
  a.AgeHours = row.Double(16);
  a.ViewGain = row.Int64(17);
  a.FireCount = row.Int32(18);
  a.TelegramStatus = row.Text(19);
  a.TelegramError = row.Text(20);
  a.Seen = row.Bool(21);
  a.Video = ScanVideo(row, kAlertColumnCount);
  return a;
}

Result<std::vector<model::Alert>> ReadAlerts(const Result<Rows>& rows) { return ReadAll(rows, ScanAlert); }

Result<std::vector<int64_t>> ReadIDs(const Result<Rows>& rows) {
  return ReadAll(rows, [](const Row& row) { return row.Int64(0); });
}

// At most `max` bytes of UTF-8 text; a cut that would split a character
// moves back to that character's first byte.
std::string CutUTF8(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

Result<std::vector<model::Alert>> DB::ListAlerts(const Context& ctx, const model::AlertFilter& f) {
  int limit = f.Limit < 1 || f.Limit > kListMaxLimit ? kListDefaultLimit : f.Limit;
  static const std::string sql = SelectAlerts() +
                                 "WHERE (NOT $1::bool OR NOT a.seen) "
                                 "AND ($2::int = 0 OR a.triggered_at > now() - make_interval(days => $2::int)) "
                                 "ORDER BY a.triggered_at DESC, a.id DESC LIMIT $3";
  return ReadAlerts(pool_->Exec(ctx, sql, f.UnseenOnly, f.Days, limit));
}

Result<std::vector<model::Alert>> DB::GetAlerts(const Context& ctx, const std::vector<int64_t>& ids) {
  if (ids.empty()) return std::vector<model::Alert>{};
  static const std::string sql = SelectAlerts() + "WHERE a.id = ANY($1::bigint[]) ORDER BY a.likes DESC, a.id";
  return ReadAlerts(pool_->Exec(ctx, sql, ArrayLiteral(ids)));
}

Result<void> DB::MarkAlertSeen(const Context& ctx, int64_t id, bool seen) {
  auto r = pool_->Exec(ctx, "UPDATE alerts SET seen = $2 WHERE id = $1", id, seen);
  if (!r) return Fail(r.error());
  return {};
}

Result<void> DB::MarkAllAlertsSeen(const Context& ctx) {
  auto r = pool_->Exec(ctx, "UPDATE alerts SET seen = TRUE WHERE NOT seen");
  if (!r) return Fail(r.error());
  return {};
}

Result<int64_t> DB::CountUnseenAlerts(const Context& ctx) {
  return ReadOne(pool_->Exec(ctx, "SELECT count(*) FROM alerts WHERE NOT seen"),
                 [](const Row& row) { return row.Int64(0); });
}

Result<int64_t> DB::CountRuleAlerts(const Context& ctx, int64_t rule_id) {
  return ReadOne(pool_->Exec(ctx, "SELECT count(*) FROM alerts WHERE rule_id = $1", rule_id),
                 [](const Row& row) { return row.Int64(0); });
}

Result<void> DB::SetAlertTelegram(const Context& ctx, const std::vector<int64_t>& ids, const std::string& status,
                                  const std::string& note) {
  if (ids.empty()) return {};
  auto r = pool_->Exec(ctx, "UPDATE alerts SET telegram_status = $2, telegram_error = $3 WHERE id = ANY($1::bigint[])",
                       ArrayLiteral(ids), status, CutUTF8(note, kMaxNoteBytes));
  if (!r) return Fail(r.error());
  return {};
}

Result<std::map<int64_t, int64_t>> DB::AlertGain24(const Context& ctx, const std::vector<int64_t>& ids) {
  if (ids.empty()) return std::map<int64_t, int64_t>{};
  static const std::string sql =
      fmt::format("SELECT a.id, {} FROM alerts a JOIN videos v ON v.id = a.video_id WHERE a.id = ANY($1::bigint[])",
                  rule_sql::Expand(rule_sql::ViewGain(), rule_sql::Gain24()));
  std::map<int64_t, int64_t> out;
  auto read = ForEachRow(pool_->Exec(ctx, sql, ArrayLiteral(ids)), [&](const Row& row) { out[row.Int64(0)] = row.Int64(1); });
  if (!read) return Fail(read.error());
  return out;
}

Result<std::vector<int64_t>> DB::PendingAlertIDs(const Context& ctx) {
  return ReadIDs(pool_->Exec(ctx, "SELECT id FROM alerts WHERE telegram_status = 'pending' ORDER BY id"));
}

Result<std::vector<int64_t>> DB::AlertIDsForVideo(const Context& ctx, int64_t video_id, const std::string& status) {
  return ReadIDs(pool_->Exec(ctx, "SELECT id FROM alerts WHERE video_id = $1 AND telegram_status = $2 ORDER BY id",
                             video_id, status));
}

}  // namespace velmora::db
