// What a full run costs per channel besides yt-dlp and the pause between
// channels: the scheduler's bookkeeping (status, events, scan-log rows,
// back-off state) and storing the listing (videos, snapshots, missing
// videos, channel counters), against the benchmark cluster.
//
// The lister answers at once with 50 videos whose counters moved since the
// last run (so every video gets a snapshot, the usual case), the network
// probe succeeds and the 3–8 s pauses are skipped; they are only added up.
//
//   bench_scheduler [channels] [runs]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "scheduler/scheduler.h"
#include "support/bench_cluster.h"
#include "support/server_cpu.h"

namespace {

using namespace std::chrono_literals;
using velmora::Context;
namespace bench = velmora::bench;

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  const int channels = argc > 1 ? std::atoi(argv[1]) : 40;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::shared_ptr<velmora::db::DB> db = bench::FreshBenchDB("bench_scheduler");
  for (int c = 0; c < channels; ++c) {
    if (auto r = db->AddChannel(bench::SetupContext(), "kenh" + std::to_string(c), ""); !r) bench::Die("add", r.error());
  }

  std::mutex mu;
  std::condition_variable cv;
  int done_runs = 0;
  std::atomic<int> bump = 0;
  std::atomic<int64_t> paused_ms = 0;

  velmora::scheduler::Deps deps;
  deps.sleep = [&](const Context& ctx, std::chrono::milliseconds d) {
    paused_ms += d.count();
    return !ctx.Done();
  };
  deps.lookup = [](const Context&, const std::string&) -> velmora::Result<void> { return {}; };
  deps.list = [&](const Context&, const std::string& handle, const std::string&, int, const velmora::tiktok::Tools&) {
    velmora::tiktok::ScanResult r;
    r.listing.sec_uid = "MS4wLjABAAAA" + handle;
    r.listing.name = handle;
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const int b = bump.load();
    for (int i = 0; i < 50; ++i) {
      velmora::model::VideoIn v;
      v.TikTokID = std::to_string(7400000000000000000LL + static_cast<int64_t>(handle.size()) * 100000 +
                                  std::stoll(handle.substr(4)) * 100 + i);
      v.URL = "https://www.tiktok.com/@" + handle + "/video/" + v.TikTokID;
      v.Caption = "Video số " + std::to_string(i) + " #fyp #xuhuong";
      v.PostedAt = now - std::chrono::hours(3 * i + 1);
      v.Duration = 30;
      v.Views = 1000 + 37 * i + 101 * b;
      v.Likes = 100 + 3 * i + b;
      r.listing.videos.push_back(std::move(v));
    }
    return r;
  };
  auto emit = [&](std::string_view name, const nlohmann::json&) {
    if (name != "scan:done") return;
    std::lock_guard lock(mu);
    ++done_runs;
    cv.notify_all();
  };
  auto settings = [&] { return db->GetSettings(Context().WithTimeout(10s)); };
  velmora::scheduler::Scheduler sched(db, emit, settings, nullptr, nullptr, deps);
  Context ctx = Context::Background();
  sched.Start(ctx);

  auto run_once = [&] {
    std::unique_lock lock(mu);
    const int before = done_runs;
    lock.unlock();
    if (auto r = sched.ScanNow(0); !r) bench::Die("scan now", r.error());
    lock.lock();
    cv.wait(lock, [&] { return done_runs > before; });
  };

  // The first run lists every channel for the first time (new videos only).
  run_once();
  std::printf("%d channels × 50 videos, %d runs after a first one\n", channels, runs);
  std::printf("%8s %14s %16s %16s %14s\n", "run", "wall ms/ch", "program CPU/ch", "server CPU/ch", "pauses s/ch");
  for (int r = 1; r <= runs; ++r) {
    bump = r;
    paused_ms = 0;
    bench::ServerCPU server_before(db->pool());
    const double cpu_before = ProcessCpuMs();
    const auto start = std::chrono::steady_clock::now();
    run_once();
    const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpuMs() - cpu_before;
    const double server = bench::ServerCPU(db->pool()).ms - server_before.ms;
    std::printf("%8d %14.2f %16.2f %16.2f %14.2f\n", r, wall / channels, cpu / channels, server / channels,
                static_cast<double>(paused_ms.load()) / 1e3 / channels);
  }
  sched.Stop();
  return 0;
}
