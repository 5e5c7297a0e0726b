// The channel and video store under load: storing a 50-video scan and a
// 20,000-video deep scan, and the video list for every sort key at page 1
// and page 200 over the 100,000-video data set (bench/gendata.sh; made on
// first use when missing).
//
//   bench_store [--benchmark_filter=ListVideos] ...
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/bench_cluster.h"
#include "support/gendata.h"
#include "support/round_trips.h"
#include "support/server_cpu.h"

namespace velmora::bench {
namespace {

using namespace std::chrono_literals;

db::DB& WriteDB() {
  static std::unique_ptr<db::DB> handle = FreshBenchDB("bench_write");
  return *handle;
}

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
    v.Views += 17;
    v.Likes += 2;
  }
}

int64_t NewChannel(db::DB& db, const std::string& handle) {
  auto added = db.AddChannel(Ctx(), handle, "");
  if (!added) Die("add channel", added.error());
  return added->id;
}

void BM_UpsertVideos50(benchmark::State& state) {
  db::DB& db = WriteDB();
  const int64_t ch = NewChannel(db, "scan50");
  db::TimePoint t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h * 365;
  auto listing = Listing(50, 0, t);
  if (auto n = db.UpsertVideos(Ctx(), ch, listing, t); !n) Die("first scan", n.error());
  {
    RoundTripCounter counter(db.pool());
    Bump(listing);
    t += 30min;
    if (auto n = db.UpsertVideos(Ctx(), ch, listing, t); !n) Die("traced scan", n.error());
    state.counters["round_trips"] = counter.Stop();
  }
  ServerCPU before(db.pool());
  for (auto _ : state) {
    Bump(listing);
    t += 30min;
    auto n = db.UpsertVideos(Ctx(), ch, listing, t);
    if (!n) {
      state.SkipWithError(n.error().message.c_str());
      break;
    }
  }
  state.counters["server_cpu_ms"] = (ServerCPU(db.pool()).ms - before.ms) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpsertVideos50)->Unit(benchmark::kMillisecond);

// range(0): 0 = a first deep scan (every video new), 1 = the same listing
// rescanned with moved counters.
void BM_UpsertVideos20000(benchmark::State& state) {
  constexpr int kVideos = 20000;
  const bool rescan = state.range(0) == 1;
  db::DB& db = WriteDB();
  const std::string handle = rescan ? "deep_rescan" : "deep_new";
  int64_t ch = NewChannel(db, handle);
  db::TimePoint t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - 24h * 365;
  auto listing = Listing(kVideos, rescan ? 1000000 : 2000000, t);
  if (rescan) {
    if (auto n = db.UpsertVideos(Ctx(), ch, listing, t); !n) Die("first deep scan", n.error());
  }
  bool traced = false;
  double server_cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!rescan) {
      if (auto r = db.DeleteChannel(Ctx(), ch); !r) Die("delete channel", r.error());
      ch = NewChannel(db, handle);
    }
    Bump(listing);
    t += 30min;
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
    if (*n != (rescan ? 0 : kVideos)) {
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
  state.counters["server_cpu_ms"] = server_cpu_ms / static_cast<double>(state.iterations());
  state.SetLabel(rescan ? "rescan" : "new");
}
BENCHMARK(BM_UpsertVideos20000)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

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

}  // namespace
}  // namespace velmora::bench

BENCHMARK_MAIN();
