// The CSV export of the videos list over the 100,000-video data set
// (bench/gendata.sh; made on first use when missing): the whole list, as
// the videos page exports it with the period "Tất cả", written to a file.
//
//   bench_export [--benchmark_filter=ExportVideos/100000]
//
// Counters: rows written; file_mb the file's size; peak_rss_mb the
// process's peak resident memory (VmHWM) during the export after the peak
// was reset (/proc/self/clear_refs), rss_before_mb the resident memory
// just before. Rows come through a cursor a batch at a time and go to the
// file in chunks, so the peak stays close to the start whatever the count.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/video_export.h"
#include "support/bench_cluster.h"
#include "support/gendata.h"
#include "support/memory.h"

namespace velmora::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

db::DB& DataDB() {
  static std::unique_ptr<db::DB> handle = OpenDataSet();
  return *handle;
}

void BM_ExportVideos(benchmark::State& state) {
  db::DB& db = DataDB();
  const int64_t limit = state.range(0);
  const model::VideoFilter filter{.Days = 0, .Sort = state.range(1) == 0 ? "posted" : "views"};
  const fs::path file = fs::temp_directory_path() / fmt::format("vlmr-bench-export-{}.csv", ::getpid());
  double before = 0, peak = 0;
  int64_t rows = 0;
  for (auto _ : state) {
    before = StatusMB("VmRSS:");
    ResetPeak();
    auto n = app::WriteVideosCSV(Context().WithTimeout(300s), db, filter, file.string(), limit);
    peak = StatusMB("VmHWM:");
    if (!n) {
      state.SkipWithError(n.error().message.c_str());
      break;
    }
    rows = *n;
  }
  std::error_code ec;
  const double file_mb = static_cast<double>(fs::file_size(file, ec)) / (1 << 20);
  fs::remove(file, ec);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_mb"] = file_mb;
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peak;
  state.counters["peak_minus_before_mb"] = peak - before;
}
// Limits 10,000 and 100,000 (the export's cap); newest first and most
// viewed first.
BENCHMARK(BM_ExportVideos)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace velmora::bench

BENCHMARK_MAIN();
