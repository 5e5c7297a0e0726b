#pragma once
// The one text of the rule-match test, shared by the firing statements,
// the dry run and the gain query (internal to db).
//
// The text names the rule's conditions with placeholders ($MAXAGE, $MINAGE,
// $MINLIKES, $MINVIEWS, $MINCMT, $MINVEL, $MINGAIN, $GAINH) over a video
// row `v` and its velocity row `vv`. Each statement substitutes either the
// columns of a joined rule row or typed parameter markers; user values only
// ever travel as statement parameters.
#include <string>
#include <string_view>

#include "db/pg.h"
#include "model/rule.h"

namespace velmora::db::rule_sql {

// What each placeholder becomes in one statement.
struct Bindings {
  std::string max_age;    // $MAXAGE
  std::string min_age;    // $MINAGE
  std::string min_likes;  // $MINLIKES
  std::string min_views;  // $MINVIEWS
  std::string min_cmt;    // $MINCMT
  std::string min_vel;    // $MINVEL
  std::string min_gain;   // $MINGAIN
  std::string gain_h;     // $GAINH
};

// The columns of a rule row joined as `r`.
const Bindings& RuleRow();
// Parameters $1..$8 in the order MaxAgeHours, MinLikes, MinViews,
// MinComments, MinLikeVelocity, MinAgeHours, MinViewGain, ViewGainHours.
const Bindings& TypedParams();
// Only the gain window, fixed at 24 hours.
const Bindings& Gain24();

// `text` with every known placeholder replaced; anything else is kept.
std::string Expand(std::string_view text, const Bindings& b);

// True when v and vv meet every set condition (unset ones are ignored).
const std::string& Condition();
// The view gain of v over a window of $GAINH hours (24 when NULL): views
// gained since the latest snapshot between 2W+24 and W hours ago (all views
// for a video younger than W without one), less a rounding allowance for
// big counters, never negative. A bigint.
std::string_view ViewGain();

// The two firing statements ($1 = the channel id): new alerts, then
// re-fires. Defined with FireAlertsForChannel; reachable here so the
// benchmark can EXPLAIN exactly what runs.
const std::string& FireNewSQL();
const std::string& FireAgainSQL();

// Rule columns in the order ScanRule reads them, from `rules` as `r`.
inline constexpr std::string_view kRuleColumns =
    "r.id, r.name, r.enabled, r.max_age_hours, r.min_likes, r.min_views, r.min_comments, "
    "r.min_like_velocity::float8, r.min_age_hours, r.min_view_gain, r.view_gain_hours, r.created_at";
inline constexpr int kRuleColumnCount = 12;
model::Rule ScanRule(const Row& row, int first = 0);

}  // namespace velmora::db::rule_sql
