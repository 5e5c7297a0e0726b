// The video search as Vietnamese users type it (no marks, any case) over
// 100,000 videos with Vietnamese captions: the folded, trigram-indexed
// search, and for comparison the plain ILIKE scan it replaced. Its own
// database ("bench_search", filled on first use) on the benchmark cluster.
//
//   bench_search [--benchmark_filter=Search] ...
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "db/db.h"
#include "support/bench_cluster.h"
#include "support/server_cpu.h"

namespace velmora::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kVideos = 100000;

// Captions built from Vietnamese phrases, so a word turns up in a few per
// cent of the videos, like a real channel list.
constexpr const char* kFill = R"sql(
INSERT INTO channels (handle, name) SELECT 'search_' || g, 'Kênh ' || g FROM generate_series(1, 100) g;
INSERT INTO videos (tiktok_id, channel_id, url, caption, posted_at, views)
SELECT (7300000000000000000 + g)::text,
       (SELECT min(id) FROM channels) + g % 100,
       'https://www.tiktok.com/@search/video/' || g,
       (ARRAY['Mẹo hay', 'Nấu ăn ngon', 'Video cũ', 'Đẹp quá', 'Giảm giá sốc', 'Du lịch Đà Lạt',
              'Học tiếng Anh', 'Bí quyết làm đẹp', 'Mèo cưng', 'Review điện thoại', 'Chuyện tình yêu',
              'Hài hước', 'Bóng đá', 'Thời trang', 'Công thức bánh', 'Ưu đãi cuối tuần'])[1 + g % 16]
         || ' ' || (ARRAY['hôm nay', 'mỗi ngày', 'cực đỉnh', 'số ' || g, 'phần ' || (g % 97), 'siêu rẻ',
                          'xu hướng', 'ai cũng mê'])[1 + (g / 16) % 8]
         || ' #fyp #xuhuong ' || md5(g::text),
       now() - (g % 2000) * interval '1 hour',
       g % 100000
FROM generate_series(1, $1::int) g;
)sql";

db::DB& SearchDB() {
  static std::unique_ptr<db::DB> handle = [] {
    auto db = OpenBenchDB("bench_search");
    auto n = db->CountVideos(SetupContext());
    if (!n) Die("count videos", n.error());
    if (*n != kVideos) {
      db = FreshBenchDB("bench_search");
      std::string script = kFill;
      auto at = script.find("$1::int");
      script.replace(at, 7, std::to_string(kVideos));
      if (auto r = db->pool().ExecScript(SetupContext(), script); !r) Die("fill", r.error());
      // As autovacuum leaves the tables: the trigram index's pending
      // entries merged, statistics taken.
      if (auto r = db->pool().ExecScript(SetupContext(), "VACUUM ANALYZE videos, video_search"); !r)
        Die("vacuum", r.error());
    }
    return db;
  }();
  return *handle;
}

Context Ctx() { return Context().WithTimeout(60s); }

constexpr const char* kTerms[] = {"meo", "MẸO HAY", "video cu", "da lat", "uu dai cuoi tuan",
                                  "không có đâu", "7300000000000050000"};

void BM_SearchVideos(benchmark::State& state) {
  db::DB& db = SearchDB();
  model::VideoFilter f;
  f.Search = kTerms[state.range(0)];
  f.PageSize = 50;
  auto first = db.ListVideos(Ctx(), f);
  if (!first) Die("search", first.error());
  state.counters["matches"] = first->Total;
  ServerCPU before(db.pool());
  for (auto _ : state) {
    auto page = db.ListVideos(Ctx(), f);
    if (!page) {
      state.SkipWithError(page.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(page->Items.data());
  }
  state.counters["server_cpu_ms"] = (ServerCPU(db.pool()).ms - before.ms) / static_cast<double>(state.iterations());
  state.SetLabel(f.Search);
}
BENCHMARK(BM_SearchVideos)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// The search before folding: ILIKE over every caption (finds "Mẹo" only
// for "Mẹo", never for "meo"), count and first page as the list runs them.
void BM_SearchVideosILikeScan(benchmark::State& state) {
  db::DB& db = SearchDB();
  const std::string term = kTerms[state.range(0)];
  for (auto _ : state) {
    auto n = db.pool().Exec(Ctx(), "SELECT count(*) FROM videos v WHERE v.caption ILIKE ('%' || $1::text || '%') "
                                   "ESCAPE '' OR v.tiktok_id = $1::text",
                            term);
    auto page = db.pool().Exec(Ctx(), "SELECT v.id FROM videos v WHERE v.caption ILIKE ('%' || $1::text || '%') "
                                      "ESCAPE '' OR v.tiktok_id = $1::text ORDER BY v.posted_at DESC, v.id DESC "
                                      "LIMIT 50",
                               term);
    if (!n || !page) {
      state.SkipWithError("query failed");
      break;
    }
  }
  state.SetLabel(term);
}
BENCHMARK(BM_SearchVideosILikeScan)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::bench

BENCHMARK_MAIN();
