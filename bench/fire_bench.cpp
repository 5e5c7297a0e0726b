// The alert engine on a big channel: FireAlertsForChannel over a channel of
// 2,000 or 20,000 videos (30 snapshots each) inside a database of about
// 100,000 videos and 3 million snapshots, with the data set's six rules
// (one per kind of condition, a view-gain rule among them).
//
//   bench_fire                    the timings (and the dry run, for the record)
//   bench_fire --explain [20000]  EXPLAIN (ANALYZE, BUFFERS) of both statements
//
// The database `bench_fire` on the benchmark cluster is the shared data set
// (98,000 videos over 500 channels, made on first use and kept) plus the
// big channel of the size a benchmark asks for, which is rebuilt at its
// first use in a run so that its videos count as just scanned.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>

#include <fmt/format.h>

#include "db/db.h"
#include "db/rule_sql.h"
#include "support/bench_cluster.h"
#include "support/gendata.h"
#include "support/server_cpu.h"

namespace velmora::bench {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFireDatabase = "bench_fire";
constexpr int kBaseVideos = 2000;
constexpr int kSnapshotsPerVideo = 30;

// Seen by a scan within the last hour; ages and counters drawn like the
// rest of the data set (recent videos over-represented, views over six
// orders of magnitude).
constexpr const char* kChannelVideos = R"sql(
WITH src AS (
  SELECT g + $3::bigint AS g,
         now() - random() * interval '1 hour' AS seen,
         power(random(), 2) * 120 AS age_days,
         floor(exp(random() * 14))::bigint AS views,
         random() AS r1, random() AS r2
  FROM generate_series(1, $2::int) g)
INSERT INTO videos (tiktok_id, channel_id, url, caption, posted_at, duration, first_seen_at, last_seen_at,
                    views, likes, comments, shares, saves)
SELECT (7500000000000000000 + g)::text, $1,
       'https://www.tiktok.com/@bench_fire_2000/video/' || (7500000000000000000 + g),
       'Video kênh lớn số ' || g,
       src.seen - src.age_days * interval '1 day' - interval '10 minutes',
       5 + g % 170,
       src.seen - LEAST(src.age_days, 60) * interval '1 day',
       src.seen,
       src.views,
       (src.views * (0.02 + 0.08 * src.r1))::bigint,
       (src.views * 0.003 * src.r2)::bigint,
       (src.views * 0.002 * src.r1)::bigint,
       (src.views * 0.004 * src.r2)::bigint
FROM src
)sql";

// Evenly spaced from posting (at most 60 days back) to the last scan.
constexpr const char* kChannelSnapshots = R"sql(
INSERT INTO video_stats (video_id, scanned_at, views, likes, comments, shares, saves)
SELECT v.id,
       v.last_seen_at - k * (LEAST(v.last_seen_at - v.posted_at, interval '60 days') / ($2::int - 1)),
       (v.views * f)::bigint, (v.likes * f)::bigint, (v.comments * f)::bigint,
       (v.shares * f)::bigint, (v.saves * f)::bigint
FROM videos v
CROSS JOIN LATERAL (SELECT k, power(1 - k::float8 / $2::int, 1.5) AS f
                    FROM generate_series(0, $2::int - 1) k) s
WHERE v.channel_id = $1
ORDER BY v.id, k
)sql";

Context Ctx() { return Context().WithTimeout(60s); }

void Must(const char* what, const Result<db::Rows>& r) {
  if (!r) Die(what, r.error());
}

struct FireSet {
  std::unique_ptr<db::DB> db;
  int64_t channel = 0;
};

// The data set with a channel of `videos` videos (2,000 or 20,000).
FireSet& Data(int videos = kBaseVideos) {
  static std::map<int, FireSet> sets;
  auto found = sets.find(videos);
  if (found != sets.end()) return found->second;
  FireSet s;
  s.db = OpenBenchDB(kFireDatabase);
  const Context ctx = SetupContext();
  // The shared data set less the base channel's share of videos.
  if (auto made = GenerateData(ctx, *s.db, DataShape{.videos = 100000 - kBaseVideos}); !made) {
    Die("generate data", made.error());
  }
  const std::string handle = fmt::format("bench_fire_{}", videos);
  auto& pool = s.db->pool();
  auto tx = pool.Begin(ctx);
  if (!tx) Die("begin", tx.error());
  Must("drop channel", tx->Exec(ctx, "DELETE FROM channels WHERE handle = $1", handle));
  auto ch = tx->Exec(ctx, "INSERT INTO channels (handle, name, first_scan_done) VALUES ($1, 'Kênh lớn', true) "
                          "RETURNING id", handle);
  Must("add channel", ch);
  s.channel = ch->Int64(0, 0);
  Must("seed", tx->Exec(ctx, "SELECT setseed(0.7)"));
  // The ids of each size's videos lie apart, so the two channels can coexist.
  Must("videos", tx->Exec(ctx, kChannelVideos, s.channel, videos, static_cast<int64_t>(videos) * 10));
  Must("snapshots", tx->Exec(ctx, kChannelSnapshots, s.channel, kSnapshotsPerVideo));
  if (auto ok = tx->Commit(ctx); !ok) Die("commit", ok.error());
  if (auto ok = pool.ExecScript(ctx, "VACUUM (ANALYZE) videos, video_stats, alerts, rules"); !ok) {
    Die("vacuum", ok.error());
  }
  return sets.emplace(videos, std::move(s)).first->second;
}

// The fastest single call of a run: on a shared machine the mean carries
// whatever else ran meanwhile, the best call shows the statements' own cost.
class BestCall {
 public:
  template <class F>
  auto Time(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    auto out = f();
    best_ = std::min(best_, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    return out;
  }
  double ms() const { return best_; }

 private:
  double best_ = 1e300;
};

// The channel's alerts removed, and their dead rows with them: a channel
// met for the first time has none, while each index entry a deleted alert
// leaves behind costs every later insert of the same video a visit to the
// dead row (the unique checks), which grew with each iteration.
Result<void> ClearAlerts(FireSet& s) {
  auto r = s.db->pool().Exec(Ctx(), "DELETE FROM alerts a USING videos v WHERE v.id = a.video_id AND v.channel_id = $1",
                             s.channel);
  if (!r) return Fail(r.error());
  if (auto ok = s.db->pool().ExecScript(Ctx(), "VACUUM alerts"); !ok) return Fail(ok.error());
  return {};
}

// The usual case: a rescan that changed little, so nothing is new and
// nothing doubled. Both statements still judge every video and alert.
void BM_FireSteadyState(benchmark::State& state) {
  FireSet& s = Data(static_cast<int>(state.range(0)));
  if (auto ok = ClearAlerts(s); !ok) return state.SkipWithError(ok.error().message.c_str());
  auto first = s.db->FireAlertsForChannel(Ctx(), s.channel);
  if (first.error) return state.SkipWithError(first.error->message.c_str());
  size_t fired = 0;
  BestCall best;
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ServerCPU before(s.db->pool());
    state.ResumeTiming();
    auto f = best.Time([&] { return s.db->FireAlertsForChannel(Ctx(), s.channel); });
    state.PauseTiming();
    cpu_ms += ServerCPU(s.db->pool()).ms - before.ms;
    state.ResumeTiming();
    if (f.error) return state.SkipWithError(f.error->message.c_str());
    fired = f.ids.size();
  }
  state.counters["alerts"] = static_cast<double>(first.ids.size());
  state.counters["fired"] = static_cast<double>(fired);
  state.counters["best_ms"] = best.ms();
  state.counters["server_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FireSteadyState)->ArgName("videos")->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2);

// A channel met for the first time: every matching video gets its alert
// and those already past twice their threshold are fired again at once.
void BM_FireFirstScan(benchmark::State& state) {
  FireSet& s = Data(static_cast<int>(state.range(0)));
  size_t fired = 0;
  BestCall best;
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (auto ok = ClearAlerts(s); !ok) return state.SkipWithError(ok.error().message.c_str());
    ServerCPU before(s.db->pool());
    state.ResumeTiming();
    auto f = best.Time([&] { return s.db->FireAlertsForChannel(Ctx(), s.channel); });
    state.PauseTiming();
    cpu_ms += ServerCPU(s.db->pool()).ms - before.ms;
    state.ResumeTiming();
    if (f.error) return state.SkipWithError(f.error->message.c_str());
    fired = f.ids.size();
  }
  state.counters["fired"] = static_cast<double>(fired);
  state.counters["best_ms"] = best.ms();
  state.counters["server_cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FireFirstScan)->ArgName("videos")->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->MinTime(2);

// The rule editor's preview over every recent video of the data set: the
// default rule, and a view-gain rule that needs a snapshot lookup for each
// video it reaches.
void BM_DryRunRule(benchmark::State& state) {
  FireSet& s = Data();
  model::Rule rule{.Name = "thử", .MaxAgeHours = 24, .MinViews = 100000};
  if (state.range(0) == 1) rule = model::Rule{.Name = "thử", .MinViewGain = 50000};
  state.SetLabel(state.range(0) == 1 ? "+50.000 view/24h" : "≤24h & ≥100.000 view");
  size_t listed = 0;
  for (auto _ : state) {
    auto videos = s.db->DryRunRule(Ctx(), rule, 50);
    if (!videos) return state.SkipWithError(videos.error().message.c_str());
    listed = videos->size();
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_DryRunRule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Prints the plans of both statements as they run on a channel without
// alerts, inside a transaction that is rolled back.
int Explain(int videos) {
  FireSet& s = Data(videos);
  const Context ctx = SetupContext();
  auto tx = s.db->pool().Begin(ctx);
  if (!tx) Die("begin", tx.error());
  Must("clear", tx->Exec(ctx, "DELETE FROM alerts a USING videos v WHERE v.id = a.video_id AND v.channel_id = $1",
                         s.channel));
  const std::pair<const char*, const std::string*> statements[] = {
      {"new alerts", &db::rule_sql::FireNewSQL()},
      {"re-fires", &db::rule_sql::FireAgainSQL()},
  };
  for (const auto& [name, sql] : statements) {
    auto plan = tx->Exec(ctx, "EXPLAIN (ANALYZE, BUFFERS) " + *sql, s.channel);
    if (!plan) Die(name, plan.error());
    std::printf("---- %s\n", name);
    for (auto row : *plan) std::printf("%s\n", row.Text(0).c_str());
  }
  (void)tx->Rollback();
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--explain") == 0) {
      const int videos = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
      return velmora::bench::Explain(videos > 0 ? videos : velmora::bench::kBaseVideos);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
