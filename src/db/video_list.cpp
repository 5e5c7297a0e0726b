// The paged video list of the user interface.
#include "db/video_list.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "db/db.h"
#include "db/video_projection.h"

namespace velmora::db {
namespace {

struct SortKey {
  std::string_view key;
  std::string_view expr;  // ordered descending, ties by id descending
  bool velocity;
};

// The only texts a sort key can put into the statement. Anything else a
// caller sends (also "") sorts by posting time. Each order has an index of
// the same shape (migration 0006); the velocity is read from
// video_velocity_order, which holds COALESCE(like_velocity, 0) of the view
// for every video, so the order is the view's without computing the view
// for every video.
constexpr std::array<SortKey, 6> kSortKeys = {{
    {"posted", "v.posted_at", false},
    {"views", "v.views", false},
    {"likes", "v.likes", false},
    {"comments", "v.comments", false},
    {"shares", "v.shares", false},
    {"velocity", "vo.like_velocity", true},
}};

const SortKey& FindSort(std::string_view key) {
  for (const auto& s : kSortKeys) {
    if (s.key == key) return s;
  }
  return kSortKeys[0];
}

// Collects parameters and hands out their placeholders.
class Params {
 public:
  std::string Add(Param p) {
    values_.push_back(std::move(p));
    return "$" + std::to_string(values_.size());
  }
  const std::vector<Param>& values() const { return values_; }

 private:
  std::vector<Param> values_;
};

}  // namespace

VideoListQuery BuildVideoListQuery(const model::VideoFilter& f) {
  const SortKey& sort = FindSort(f.Sort);
  const int64_t page_size = (f.PageSize < 1 || f.PageSize > kMaxPageSize) ? kDefaultPageSize : f.PageSize;
  const int64_t offset = f.Page < 1 ? 0 : page_size * (static_cast<int64_t>(f.Page) - 1);

  // Only the conditions that are set go into the text, so the planner sees
  // plain predicates it can use an index for.
  Params params;
  std::string where;
  auto add_condition = [&where](const std::string& cond) {
    where += where.empty() ? " WHERE " : " AND ";
    where += cond;
  };
  if (f.ChannelID != 0) add_condition("v.channel_id = " + params.Add(ToParam(f.ChannelID)));
  if (f.Days != 0) {
    add_condition("v.posted_at > now() - " + params.Add(ToParam(f.Days)) + "::int * INTERVAL '1 day'");
  }
  if (!f.Search.empty()) {
    // Case and marks do not matter ("meo" finds "Mẹo", "d" finds "đ"):
    // the search text is folded as the stored caption_fold was, which has a
    // trigram index where the server offers one. The user's % and _ stay
    // wildcards; ESCAPE '' makes a backslash an ordinary character instead
    // of an escape that could swallow the closing wildcard.
    std::string p = params.Add(ToParam(f.Search));
    add_condition("(v.caption_fold LIKE ('%' || velmora_fold(" + p + "::text) || '%') ESCAPE '' OR v.tiktok_id = " +
                  p + "::text)");
  }

  VideoListQuery q;
  // Every video has its channel (foreign key, NOT NULL), so counting videos
  // alone counts the rows of the joined projection.
  q.count.sql = "SELECT count(*) FROM videos v" + where;  // NOLINT(sql-concat): conditions use $n
  q.count.params = params.values();

  // The page's ids (with their sort value) are picked first, from the
  // order's index where it can; only those rows are then read in full, so
  // a deep page costs no joins for the rows it skips.
  std::string inner;
  if (sort.velocity && where.empty()) {
    // Every video has exactly one row there, so with no condition on the
    // video the order table alone gives the page.
    inner = "SELECT vo.video_id AS id, vo.like_velocity AS sort_key FROM video_velocity_order vo"
            " ORDER BY vo.like_velocity DESC, vo.video_id DESC";
  } else {
    // sort.expr comes from the fixed order table; values are parameters.
    inner = "SELECT v.id, " + std::string(sort.expr) + " AS sort_key FROM videos v";  // NOLINT(sql-concat)
    if (sort.velocity) inner += " JOIN video_velocity_order vo ON vo.video_id = v.id";
    inner += where + " ORDER BY " + std::string(sort.expr) + " DESC, v.id DESC";
  }
  inner += " LIMIT " + params.Add(ToParam(page_size));
  inner += " OFFSET " + params.Add(ToParam(offset));

  q.page.sql = std::string("SELECT ") + std::string(kVideoColumns) + " FROM " + std::string(kVideoFrom) + " JOIN (" +
               inner + ") page ON page.id = v.id ORDER BY page.sort_key DESC, v.id DESC";
  q.page.params = params.values();
  return q;
}

Result<model::VideoPage> DB::ListVideos(const Context& ctx, const model::VideoFilter& filter) {
  VideoListQuery q = BuildVideoListQuery(filter);
  // Both statements travel together: one round trip for the total and the
  // page.
  auto results = pool_->Batch(ctx, {q.count, q.page});
  if (!results) return Fail(results.error());
  model::VideoPage page;
  const Result<Rows>& count = (*results)[0];
  if (!count) return Fail(count.error());
  if (auto ok = count->CheckOne(); !ok) return Fail(ok.error());
  page.Total = static_cast<int>(count->Int64(0, 0));
  if (auto ok = count->Check(); !ok) return Fail(ok.error());

  const Result<Rows>& rows = (*results)[1];
  if (!rows) return Fail(rows.error());
  page.Items.reserve(rows->size());
  for (auto row : *rows) page.Items.push_back(ScanVideo(row));
  if (auto ok = rows->Check(); !ok) return Fail(ok.error());
  return page;
}

}  // namespace velmora::db
