// The war room over the 100,000-video data set: GetWarRoom(36, 12) with
// more than 1,000 alerts in its window, and the three reads it is built on.
// Times are wall-clock: the war room is a latency the user waits for, and
// most of it is spent in the server. On a busy machine wall time says
// little; the counters server_cpu_ms (the backends' CPU per call) plus the
// CPU column (the client's) add up to what an idle machine would take.
//
// The data set's alerts were fired relative to the time it was generated,
// so the benchmark works on its own copy of it (database bench_warroom,
// made from the data set once) and moves the copy's alerts forward before
// each run: the newest fires now and about 1,200 fall within 36 hours.
//
//   bench_warroom [--benchmark_filter=GetWarRoom]
#include <benchmark/benchmark.h>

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

constexpr const char* kCopy = "bench_warroom";

Context Ctx() { return Context().WithTimeout(60s); }

void MakeCopy() {
  OpenDataSet()->Close();  // generates the data set when missing
  auto admin = db::DB::Connect(SetupContext(), BenchCluster().URLFor("postgres"));
  if (!admin) Die("connect postgres", admin.error());
  auto exists = (*admin)->pool().Exec(SetupContext(), "SELECT 1 FROM pg_database WHERE datname = $1", kCopy);
  if (!exists) Die("look for " + std::string(kCopy), exists.error());
  if (!exists->empty()) return;
  auto lease = (*admin)->pool().Acquire(SetupContext());
  if (!lease) Die("connect postgres", lease.error());
  auto made = (*lease)->ExecScript(SetupContext(), "CREATE DATABASE " + (*lease)->QuoteIdentifier(kCopy) +
                                                       " TEMPLATE " + (*lease)->QuoteIdentifier(kDataDatabase));
  if (!made) Die("copy the data set", made.error());
}

db::DB& WarDB() {
  static std::unique_ptr<db::DB> handle = [] {
    MakeCopy();
    auto db = OpenBenchDB(kCopy);
    auto moved = db->pool().Exec(SetupContext(),
                                 "UPDATE alerts SET triggered_at = triggered_at + "
                                 "(SELECT now() - max(triggered_at) FROM alerts)");
    if (!moved) Die("move the alerts forward", moved.error());
    auto analysed = db->pool().ExecScript(SetupContext(), "ANALYZE alerts");
    if (!analysed) Die("analyze alerts", analysed.error());
    return db;
  }();
  return *handle;
}

// Server CPU per iteration, from the pool's backends before and after the
// timed loop.
class ServerCPUPerCall {
 public:
  explicit ServerCPUPerCall(db::Pool& pool) : pool_(pool), start_(pool) {}
  void Report(benchmark::State& state) {
    double spent = ServerCPU(pool_).ms - start_.ms;
    if (state.iterations() > 0) state.counters["server_cpu_ms"] = spent / static_cast<double>(state.iterations());
  }

 private:
  db::Pool& pool_;
  ServerCPU start_;
};

void BM_GetWarRoom(benchmark::State& state) {
  db::DB& db = WarDB();
  const int window = static_cast<int>(state.range(0));
  {
    RoundTripCounter counter(db.pool());
    auto room = db.GetWarRoom(Ctx(), window, 12);
    if (!room) Die("war room", room.error());
    state.counters["round_trips"] = counter.Stop();
    state.counters["alerts"] = room->ViralCount;
    state.counters["channels"] = static_cast<double>(room->Channels.size());
  }
  ServerCPUPerCall server(db.pool());
  for (auto _ : state) {
    auto room = db.GetWarRoom(Ctx(), window, 12);
    if (!room) {
      state.SkipWithError(room.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(room->Hot.data());
  }
  server.Report(state);
}
BENCHMARK(BM_GetWarRoom)
    ->ArgName("window_hours")
    ->Arg(36)
    ->Arg(720)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The parts, to see where the time of a slow war room goes.
std::vector<int64_t> WindowAlertIDs(db::DB& db) {
  auto alerts = db.ListAlerts(Ctx(), {.Days = 2, .Limit = 1000});
  if (!alerts) Die("list alerts", alerts.error());
  std::vector<int64_t> ids;
  for (const auto& a : *alerts) ids.push_back(a.ID);
  return ids;
}

void BM_ListAlerts1000(benchmark::State& state) {
  db::DB& db = WarDB();
  ServerCPUPerCall server(db.pool());
  for (auto _ : state) {
    auto alerts = db.ListAlerts(Ctx(), {.Days = 2, .Limit = 1000});
    if (!alerts) {
      state.SkipWithError(alerts.error().message.c_str());
      break;
    }
    state.counters["alerts"] = static_cast<double>(alerts->size());
  }
  server.Report(state);
}
BENCHMARK(BM_ListAlerts1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AlertGain24(benchmark::State& state) {
  db::DB& db = WarDB();
  const std::vector<int64_t> ids = WindowAlertIDs(db);
  state.counters["ids"] = static_cast<double>(ids.size());
  ServerCPUPerCall server(db.pool());
  for (auto _ : state) {
    auto gains = db.AlertGain24(Ctx(), ids);
    if (!gains) {
      state.SkipWithError(gains.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(gains->size());
  }
  server.Report(state);
}
BENCHMARK(BM_AlertGain24)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ListChannels(benchmark::State& state) {
  db::DB& db = WarDB();
  ServerCPUPerCall server(db.pool());
  for (auto _ : state) {
    auto channels = db.ListChannels(Ctx());
    if (!channels) {
      state.SkipWithError(channels.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(channels->data());
  }
  server.Report(state);
}
BENCHMARK(BM_ListChannels)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora::bench

BENCHMARK_MAIN();
