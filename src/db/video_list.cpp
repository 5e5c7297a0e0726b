// The paged video list of the user interface.
#include "db/video_list.h"

#include <array>
#include <functional>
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
  bool order_table;       // expr is a column of video_velocity_order vo
};

// The only texts a sort key can put into the statement. Anything else a
// caller sends (also "") sorts by posting time. Each order has an index of
// the same shape: the posting time on videos, the counters and the
// velocity on video_velocity_order, which holds for every video its
// counters and COALESCE(like_velocity, 0) of the view, so the order is the
// view's without computing the view for every video. The counters are
// kept there rather than indexed on videos so that a rescan, which changes
// them, can rewrite a video in place (migration 0014).
constexpr std::array<SortKey, 6> kSortKeys = {{
    {"posted", "v.posted_at", false},
    {"views", "vo.views", true},
    {"likes", "vo.likes", true},
    {"comments", "vo.comments", true},
    {"shares", "vo.shares", true},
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

// The statement counting the filter's videos and the one that picks their
// ids in list order (with their sort value), before LIMIT/OFFSET.
struct Selection {
  std::string count;
  std::string ids;
};

Selection SelectVideos(const model::VideoFilter& f, Params& params) {
  const SortKey& sort = FindSort(f.Sort);

  // Only the conditions that are set go into the text, so the planner sees
  // plain predicates it can use an index for.
  std::string where;
  std::string search;  // the search's condition on video_search s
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
    // the search text is folded as the stored caption_fold of video_search
    // was, which has a trigram index where the server offers one. The
    // user's % and _ stay wildcards; ESCAPE '' makes a backslash an
    // ordinary character instead of an escape that could swallow the
    // closing wildcard. Both ways to match are conditions on video_search
    // (the exact id through the one video it names), so the planner
    // estimates the matches from that table's statistics and combines the
    // trigram index with its primary key.
    std::string p = params.Add(ToParam(f.Search));
    search = "s.caption_fold LIKE ('%' || velmora_fold(" + p + "::text) || '%') ESCAPE '' OR s.video_id = " +
             "(SELECT t.id FROM videos t WHERE t.tiktok_id = " + p + "::text)";
    add_condition("v.id IN (SELECT s.video_id FROM video_search s WHERE " + search + ")");
  }
  // video_search holds one row for every video and none for anything else,
  // so a search alone is counted there, without reading the videos. The
  // conditions hold placeholders only.
  const bool search_only = !search.empty() && f.ChannelID == 0 && f.Days == 0;
  std::string count = search_only ? "SELECT count(*) FROM video_search s WHERE " + search  // NOLINT(sql-concat)
                                  : "SELECT count(*) FROM videos v" + where;               // NOLINT(sql-concat)

  // The ids (with their sort value) are picked first, from the order's
  // index where it can; only those rows are then read in full, so a deep
  // page costs no joins for the rows it skips.
  std::string inner;
  // sort.expr comes from the fixed table above; values are parameters.
  const std::string expr(sort.expr);
  if (sort.order_table && where.empty()) {
    // Every video has exactly one row there, so with no condition on the
    // video the order table alone gives the page.
    inner = "SELECT vo.video_id AS id, " + expr + " AS sort_key FROM video_velocity_order vo" +  // NOLINT(sql-concat)
            " ORDER BY " + expr + " DESC, vo.video_id DESC";
  } else {
    inner = "SELECT v.id, " + expr + " AS sort_key FROM videos v";  // NOLINT(sql-concat)
    if (sort.order_table) inner += " JOIN video_velocity_order vo ON vo.video_id = v.id";
    inner += where + " ORDER BY " + expr + " DESC, v.id DESC";
  }
  return Selection{std::move(count), std::move(inner)};
}

// The projection of the picked ids, in list order.
std::string ReadPicked(const std::string& ids) {
  return std::string("SELECT ") + std::string(kVideoColumns) + " FROM " + std::string(kVideoFrom) + " JOIN (" +
         ids + ") page ON page.id = v.id ORDER BY page.sort_key DESC, v.id DESC";
}

}  // namespace

VideoListQuery BuildVideoListQuery(const model::VideoFilter& f) {
  const int64_t page_size = (f.PageSize < 1 || f.PageSize > kMaxPageSize) ? kDefaultPageSize : f.PageSize;
  const int64_t offset = f.Page < 1 ? 0 : page_size * (static_cast<int64_t>(f.Page) - 1);

  Params params;
  Selection sel = SelectVideos(f, params);
  VideoListQuery q;
  // Every video has its channel (foreign key, NOT NULL), so counting videos
  // alone counts the rows of the joined projection.
  q.count.sql = sel.count;
  q.count.params = params.values();

  std::string inner = sel.ids;
  inner += " LIMIT " + params.Add(ToParam(page_size));
  inner += " OFFSET " + params.Add(ToParam(offset));
  q.page.sql = ReadPicked(inner);
  q.page.params = params.values();
  return q;
}

Statement BuildVideoExportQuery(const model::VideoFilter& f, int64_t limit) {
  Params params;
  Selection sel = SelectVideos(f, params);
  std::string inner = sel.ids + " LIMIT " + params.Add(ToParam(limit));
  return Statement{ReadPicked(inner), params.values()};
}

Result<model::VideoPage> DB::ListVideos(const Context& ctx, const model::VideoFilter& filter) {
  VideoListQuery q = BuildVideoListQuery(filter);
  // The statements travel together: one round trip for the total and the
  // page, with serial plans.
  auto results = pool_->Batch(ctx, {Statement{std::string(kSerialPlans), {}}, q.count, q.page});
  if (!results) return Fail(results.error());
  if (!(*results)[0]) return Fail((*results)[0].error());
  auto total = ReadOne((*results)[1], [](const Row& row) { return static_cast<int>(row.Int64(0)); });
  if (!total) return Fail(total.error());
  auto items = ReadVideos((*results)[2]);
  if (!items) return Fail(items.error());
  return model::VideoPage{.Items = std::move(*items), .Total = *total};
}

Result<int64_t> DB::StreamVideos(const Context& ctx, const model::VideoFilter& filter, int64_t limit,
                                 const std::function<Result<void>(const model::Video&)>& sink) {
  // Rows fetched per round trip: large enough that the round trips do not
  // dominate, small enough that a batch is a few hundred kilobytes.
  constexpr int kFetch = 1000;
  if (limit < 1) return int64_t{0};
  Statement q = BuildVideoExportQuery(filter, limit);
  auto tx = pool_->Begin(ctx);
  if (!tx) return Fail(tx.error());
  // A cursor lives in its transaction; the name is fixed and the query's
  // values stay parameters of the DECLARE.
  Statement declare{"DECLARE vlmr_export NO SCROLL CURSOR FOR " + q.sql, q.params};  // NOLINT(sql-concat)
  if (auto r = tx->Exec(ctx, declare); !r) return Fail(r.error());
  static const std::string fetch = "FETCH FORWARD " + std::to_string(kFetch) + " FROM vlmr_export";
  int64_t sent = 0;
  for (;;) {
    auto rows = tx->Exec(ctx, fetch);
    if (!rows) return Fail(rows.error());
    for (auto row : *rows) {
      model::Video v = ScanVideo(row);
      if (auto ok = rows->Check(); !ok) return Fail(ok.error());
      if (auto ok = sink(v); !ok) return Fail(ok.error());
      ++sent;
    }
    if (rows->size() < kFetch) break;
  }
  // Read-only: ending the transaction either way closes the cursor.
  if (auto r = tx->Commit(ctx); !r) return Fail(r.error());
  return sent;
}

}  // namespace velmora::db
