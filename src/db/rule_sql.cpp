#include "db/rule_sql.h"

#include <array>
#include <utility>

namespace velmora::db::rule_sql {
namespace {

// A rule's window W in hours. The base is the latest snapshot in the window
// that knows the views: one whose scan was not told them says nothing.
constexpr std::string_view kViewGain =
    "GREATEST(0::bigint,"
    " COALESCE(v.views - (SELECT s.views FROM video_stats s"
    "                     WHERE s.video_id = v.id AND s.views IS NOT NULL"
    "                       AND s.scanned_at >= now() - make_interval(hours => 2 * COALESCE($GAINH, 24) + 24)"
    "                       AND s.scanned_at <= now() - make_interval(hours => COALESCE($GAINH, 24))"
    "                     ORDER BY s.scanned_at DESC LIMIT 1),"
    "          CASE WHEN v.posted_at > now() - make_interval(hours => COALESCE($GAINH, 24))"
    "               THEN v.views ELSE 0 END)"
    " - CASE WHEN v.views >= 1000000 THEN 100000"
    "        WHEN v.views >= 10000 THEN 100"
    "        ELSE 0 END)";

// The gain term comes last and is guarded so that its snapshot lookup runs
// only when it can decide anything: a gain is never negative (so a
// threshold of 0 or less always holds) and never above the video's views
// (so a video with fewer views than the threshold cannot reach it).
constexpr std::string_view kConditionHead =
    "($MAXAGE IS NULL OR v.posted_at > now() - make_interval(hours => $MAXAGE))"
    " AND ($MINAGE IS NULL OR v.posted_at <= now() - make_interval(hours => $MINAGE))"
    " AND ($MINLIKES IS NULL OR v.likes >= $MINLIKES)"
    " AND ($MINVIEWS IS NULL OR v.views >= $MINVIEWS)"
    " AND ($MINCMT IS NULL OR v.comments >= $MINCMT)"
    " AND ($MINVEL IS NULL OR COALESCE(vv.like_velocity, 0) >= $MINVEL)"
    " AND ($MINGAIN IS NULL OR $MINGAIN <= 0 OR (v.views >= $MINGAIN AND ";
constexpr std::string_view kConditionTail = " >= $MINGAIN))";

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

const Bindings& RuleRow() {
  static const Bindings b{"r.max_age_hours", "r.min_age_hours",     "r.min_likes",     "r.min_views",
                          "r.min_comments",  "r.min_like_velocity", "r.min_view_gain", "r.view_gain_hours"};
  return b;
}

const Bindings& TypedParams() {
  static const Bindings b{"$1::int",    "$6::int",     "$2::bigint", "$3::bigint",
                          "$4::bigint", "$5::numeric", "$7::bigint", "$8::int"};
  return b;
}

const Bindings& Gain24() {
  static const Bindings b{"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "24"};
  return b;
}

std::string Expand(std::string_view text, const Bindings& b) {
  const std::array<std::pair<std::string_view, const std::string*>, 8> names = {{
      {"MAXAGE", &b.max_age},
      {"MINAGE", &b.min_age},
      {"MINLIKES", &b.min_likes},
      {"MINVIEWS", &b.min_views},
      {"MINCMT", &b.min_cmt},
      {"MINVEL", &b.min_vel},
      {"MINGAIN", &b.min_gain},
      {"GAINH", &b.gain_h},
  }};
  std::string out;
  out.reserve(text.size() + 256);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    // The whole upper-case word after "$", so no name is mistaken for the
    // start of a longer one.
    size_t end = i + 1;
    while (end < text.size() && IsUpper(text[end])) ++end;
    std::string_view word = text.substr(i + 1, end - i - 1);
    const std::string* value = nullptr;
    for (const auto& [name, v] : names) {
      if (name == word) value = v;
    }
    if (value) {
      out += *value;
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

const std::string& Condition() {
  static const std::string text =
      std::string(kConditionHead) + std::string(kViewGain) + std::string(kConditionTail);
  return text;
}

std::string_view ViewGain() { return kViewGain; }

model::Rule ScanRule(const Row& row, int c) {
  model::Rule r;
  r.ID = row.Int64(c + 0);
  r.Name = row.Text(c + 1);
  r.Enabled = row.Bool(c + 2);
  r.MaxAgeHours = row.OptInt32(c + 3);
  r.MinLikes = row.OptInt64(c + 4);
  r.MinViews = row.OptInt64(c + 5);
  r.MinComments = row.OptInt64(c + 6);
  r.MinLikeVelocity = row.OptDouble(c + 7);
  r.MinAgeHours = row.OptInt32(c + 8);
  r.MinViewGain = row.OptInt64(c + 9);
  r.ViewGainHours = row.OptInt32(c + 10);
  r.CreatedAt = row.Time(c + 11);
  return r;
}

}  // namespace velmora::db::rule_sql
