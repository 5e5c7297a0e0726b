// The channel and video store under load: storing scans of 50, 1,000 and
// 20,000 videos into the 100,000-video data set with 3 and with 15 million
// snapshots and after a mass delete, and the video list for every sort key
// at page 1 and page 200 (bench/gendata.sh; the data sets are made on first
// use when missing, the 15-million one in a few minutes).
//
//   bench_store [--benchmark_filter=ListVideos] ...
//   bench_store --explain [videos] [--large | --mass-delete]
//       the plans of a first scan and a rescan (default 20,000 videos) in the
//       3-million set, the 15-million one or the one after a mass delete
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/db.h"
#include "support/bench_cluster.h"
#include "support/gendata.h"
#include "support/round_trips.h"
#include "support/server_cpu.h"

namespace velmora::bench {
namespace {

using namespace std::chrono_literals;

db::DB& DataDB() {
  static std::unique_ptr<db::DB> handle = OpenDataSet();
  return *handle;
}

Context Ctx() { return Context().WithTimeout(60s); }

std::vector<model::VideoIn> Listing(int n, int64_t first_id, const db::TimePoint& newest) {
  std::vector<model::VideoIn> out(n);
  for (int i = 0; i < n; ++i) {
    model::VideoIn& v = out[i];
    v.TikTokID = std::to_string(7400000000000000000LL + first_id + i);
    v.URL = "https://www.tiktok.com/@bench/video/" + v.TikTokID;
    v.Caption = "Video số " + std::to_string(i) + " #fyp #xuhuong câu chuyện hôm nay";
    v.PostedAt = newest - i * 3h;
    v.Duration = 15 + i % 60;
    v.ThumbURL = "https://p16.example/" + v.TikTokID + ".jpg";
    v.Views = 1000 + 37 * i;
    v.Likes = 100 + 3 * i;
    v.Comments = 10 + i % 7;
    v.Shares = 5 + i % 3;
    v.Saves = 2 + i % 5;
  }
  return out;
}

// Every counter moves, so each rescan writes a snapshot per video: the
// usual case of a scan of recent videos.
void Bump(std::vector<model::VideoIn>& listing) {
  for (auto& v : listing) {
    v.Views = *v.Views + 17;
    v.Likes = *v.Likes + 2;
  }
}

int64_t NewChannel(db::DB& db, const std::string& handle) {
  auto added = db.AddChannel(Ctx(), handle, "");
  if (!added) Die("add channel", added.error());
  return added->id;
}

db::DB& LargeDataDB() {
  static std::unique_ptr<db::DB> handle = OpenDataSet(kLargeDataDatabase, kLargeShape);
  return *handle;
}

// Storing a scan into the populated data set (100,000 videos and 3 or 15
// million snapshots), where the snapshot rule meets a full snapshot table.
// range(0): videos listed; range(1): 0 = a first scan (every video new),
// 1 = the same listing rescanned with moved counters; range(2): 0 = the
// 3-million-snapshot set, 1 = the 15-million one. Each first scan stores
// into a channel of its own that is deleted again, and the rescanned
// channel goes at the end, so the data set keeps its size. Reported per
// scan: wall time, the server's CPU time (also per video) and, of the
// first timed scan, the round trips.
void BM_StoreScan(benchmark::State& state) {
  const int videos = static_cast<int>(state.range(0));
  const bool rescan = state.range(1) == 1;
  const bool large = state.range(2) == 1;
  db::DB& db = large ? LargeDataDB() : DataDB();
  const std::string handle = fmt::format("store_{}_{}", rescan ? "rescan" : "new", videos);
  // Leftovers of an interrupted run.
  if (auto r = db.pool().Exec(Ctx(), "DELETE FROM channels WHERE handle LIKE 'store\\_%'"); !r)
    Die("clean up", r.error());
  db::TimePoint t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 2h;
  int64_t ch = 0;
  int64_t first_id = 5000000;
  auto listing = Listing(videos, first_id, t);
  if (rescan) {
    ch = NewChannel(db, handle);
    if (auto n = db.UpsertVideos(Ctx(), ch, listing, t); !n) Die("first scan", n.error());
  }
  bool traced = false;
  double server_cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (rescan) {
      Bump(listing);
      t += 30min;
    } else {
      if (ch != 0) {
        if (auto r = db.DeleteChannel(Ctx(), ch); !r) Die("delete channel", r.error());
      }
      ch = NewChannel(db, handle);
      first_id += videos;
      listing = Listing(videos, first_id, t);
    }
    std::optional<RoundTripCounter> counter;
    if (!traced) counter.emplace(db.pool());
    ServerCPU before(db.pool());
    state.ResumeTiming();

    auto n = db.UpsertVideos(Ctx(), ch, listing, t);

    state.PauseTiming();
    if (!n) {
      state.SkipWithError(n.error().message.c_str());
      break;
    }
    if (*n != (rescan ? 0 : videos)) {
      state.SkipWithError("unexpected count of new videos");
      break;
    }
    server_cpu_ms += ServerCPU(db.pool()).ms - before.ms;
    if (counter) {
      state.counters["round_trips"] = counter->Stop();
      traced = true;
    }
    state.ResumeTiming();
  }
  if (ch != 0) {
    if (auto r = db.DeleteChannel(Ctx(), ch); !r) Die("delete channel", r.error());
  }
  const double scans = static_cast<double>(state.iterations());
  state.counters["server_cpu_ms"] = server_cpu_ms / scans;
  state.counters["server_cpu_us_per_video"] = 1000 * server_cpu_ms / scans / videos;
  state.SetLabel(fmt::format("{} {}", rescan ? "rescan" : "first scan", large ? "15M snapshots" : "3M snapshots"));
}
BENCHMARK(BM_StoreScan)
    ->ArgNames({"videos", "rescan", "large"})
    ->Args({50, 0, 0})->Args({50, 1, 0})->Args({50, 0, 1})->Args({50, 1, 1})
    ->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreScan)
    ->ArgNames({"videos", "rescan", "large"})
    ->Args({1000, 0, 0})->Args({1000, 1, 0})->Args({1000, 0, 1})->Args({1000, 1, 1})
    ->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreScan)
    ->ArgNames({"videos", "rescan", "large"})
    ->Args({20000, 0, 0})->Args({20000, 1, 0})->Args({20000, 0, 1})->Args({20000, 1, 1})
    ->Iterations(3)->Unit(benchmark::kMillisecond);

// After most of the data went (every channel deleted) and VACUUM ANALYZE
// ran, the statistics call video_stats empty while deep scans fill it
// again: the snapshot rule must keep probing per video instead of scanning
// the table for each one. Every iteration is a first deep scan into a
// channel of its own, the channels stay, so the table grows under the
// stale statistics; the last iteration also rescans its listing.
db::DB& MassDeleteDB() {
  static std::unique_ptr<db::DB> handle = [] {
    auto db = FreshBenchDB("bench_mass_delete");
    auto generated = GenerateData(SetupContext(), *db, DataShape{.videos = 20000});
    if (!generated) Die("generate", generated.error());
    if (auto r = db->pool().Exec(SetupContext(), "DELETE FROM channels"); !r) Die("mass delete", r.error());
    if (auto r = db->pool().ExecScript(SetupContext(), "VACUUM (ANALYZE)"); !r) Die("vacuum", r.error());
    return db;
  }();
  return *handle;
}

void BM_StoreAfterMassDelete(benchmark::State& state) {
  constexpr int kVideos = 20000;
  db::DB& db = MassDeleteDB();
  db::TimePoint t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 2h;
  int64_t first_id = 8000000;
  double server_cpu_ms = 0;
  int scans = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t ch = NewChannel(db, fmt::format("after_delete_{}", first_id));
    auto listing = Listing(kVideos, first_id, t);
    first_id += kVideos;
    ServerCPU before(db.pool());
    state.ResumeTiming();

    auto n = db.UpsertVideos(Ctx(), ch, listing, t);
    if (n && *n == kVideos) {
      Bump(listing);
      n = db.UpsertVideos(Ctx(), ch, listing, t + 30min);
    }

    state.PauseTiming();
    if (!n) {
      state.SkipWithError(n.error().message.c_str());
      break;
    }
    server_cpu_ms += ServerCPU(db.pool()).ms - before.ms;
    scans += 2;
    state.ResumeTiming();
  }
  state.counters["server_cpu_ms_per_scan"] = server_cpu_ms / scans;
  state.SetLabel("first scan + rescan of 20,000 videos");
}
BENCHMARK(BM_StoreAfterMassDelete)->Iterations(4)->Unit(benchmark::kMillisecond);

constexpr std::array<const char*, 6> kSorts = {"posted", "views", "likes", "comments", "shares", "velocity"};

void BM_ListVideos(benchmark::State& state) {
  db::DB& db = DataDB();
  model::VideoFilter f;
  f.Sort = kSorts[state.range(0)];
  f.Page = static_cast<int>(state.range(1));
  f.PageSize = 50;
  {
    RoundTripCounter counter(db.pool());
    auto page = db.ListVideos(Ctx(), f);
    if (!page) Die("list videos", page.error());
    state.counters["round_trips"] = counter.Stop();
    state.counters["total"] = page->Total;
  }
  ServerCPU before(db.pool());
  for (auto _ : state) {
    auto page = db.ListVideos(Ctx(), f);
    if (!page || page->Items.size() != 50) {
      state.SkipWithError(page ? "short page" : page.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(page->Items.data());
  }
  state.counters["server_cpu_ms"] = (ServerCPU(db.pool()).ms - before.ms) / static_cast<double>(state.iterations());
  state.SetLabel(f.Sort);
}
BENCHMARK(BM_ListVideos)->ArgNames({"sort", "page"})->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 200}})
    ->Unit(benchmark::kMillisecond);

// Not a target, for the record: the filters a user combines with a sort.
void BM_ListVideosFiltered(benchmark::State& state) {
  db::DB& db = DataDB();
  model::VideoFilter f;
  switch (state.range(0)) {
    case 0:
      f.ChannelID = 7;  // about 200 videos
      f.Sort = "velocity";
      state.SetLabel("one channel, velocity");
      break;
    case 1:
      f.Days = 7;
      f.Sort = "velocity";
      state.SetLabel("7 days, velocity");
      break;
    case 2:
      f.Search = "thử số 4242";
      state.SetLabel("search caption");
      break;
    default:
      f.Search = "7300000000000042424";
      state.SetLabel("search exact id");
      break;
  }
  for (auto _ : state) {
    auto page = db.ListVideos(Ctx(), f);
    if (!page) {
      state.SkipWithError(page.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(page->Items.data());
  }
}
BENCHMARK(BM_ListVideosFiltered)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void PrintNotice(void*, const char* message) { std::fputs(message, stdout); }

// Stores a first scan and a rescan of `videos` videos into the data set
// with auto_explain on every connection of the pool, so the plans of the
// statements the store runs, the ones inside its functions and triggers
// too, are printed as they ran (EXPLAIN ANALYZE, BUFFERS; statements under
// 5 ms, such as the per-row foreign-key checks, are left out).
enum class ExplainSet { kData, kLarge, kMassDelete };

int Explain(int videos, ExplainSet set) {
  db::DB& db = set == ExplainSet::kLarge        ? LargeDataDB()
               : set == ExplainSet::kMassDelete ? MassDeleteDB()
                                                : DataDB();
  {
    std::vector<db::Lease> leases;
    for (int i = 0; i < db.pool().stats().max; ++i) {
      auto lease = db.pool().Acquire(SetupContext());
      if (!lease) Die("connect", lease.error());
      PQsetNoticeProcessor((*lease)->raw(), PrintNotice, nullptr);
      auto on = (*lease)->ExecScript(
          SetupContext(),
          "LOAD 'auto_explain'; SET auto_explain.log_min_duration = 5; SET auto_explain.log_analyze = on; "
          "SET auto_explain.log_buffers = on; SET auto_explain.log_nested_statements = on; "
          "SET auto_explain.log_triggers = on; SET auto_explain.log_level = 'notice'; "
          "SET client_min_messages = 'notice'");
      if (!on) Die("auto_explain", on.error());
      leases.push_back(std::move(*lease));
    }
  }
  const std::string handle = fmt::format("store_explain_{}", videos);
  if (auto r = db.pool().Exec(Ctx(), "DELETE FROM channels WHERE handle = $1", handle); !r) Die("clean up", r.error());
  const int64_t ch = NewChannel(db, handle);
  db::TimePoint t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 2h;
  // Ids of their own, never used by a deleted channel: the first scan finds
  // no dead index entries under them.
  auto listing = Listing(videos, 6000000000LL + std::chrono::system_clock::now().time_since_epoch() / 1s % 100000 * 100000, t);
  std::printf("==== first scan of %d videos\n", videos);
  std::fflush(stdout);
  if (auto n = db.UpsertVideos(Ctx(), ch, listing, t); !n) Die("first scan", n.error());
  Bump(listing);
  std::printf("==== rescan of %d videos\n", videos);
  std::fflush(stdout);
  if (auto n = db.UpsertVideos(Ctx(), ch, listing, t + 30min); !n) Die("rescan", n.error());
  std::fflush(stdout);
  if (auto r = db.DeleteChannel(Ctx(), ch); !r) Die("delete channel", r.error());
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--explain") == 0) {
    using velmora::bench::ExplainSet;
    int videos = 20000;
    ExplainSet set = ExplainSet::kData;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--large") == 0) {
        set = ExplainSet::kLarge;
      } else if (std::strcmp(argv[i], "--mass-delete") == 0) {
        set = ExplainSet::kMassDelete;
      } else {
        videos = std::atoi(argv[i]);
      }
    }
    return velmora::bench::Explain(videos > 0 ? videos : 20000, set);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
