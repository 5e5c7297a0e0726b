#pragma once
// The benchmark data set: channels, videos with a snapshot series, rules,
// alerts and a scan log, written by set-based SQL (generate_series) in one
// transaction and marked as done, so a second run finds it and skips.
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "db/db.h"

namespace velmora::bench {

inline constexpr const char* kDataDatabase = "bench";
// The same videos with five times the snapshots (15 million), for costs
// that must not grow with the snapshot table.
inline constexpr const char* kLargeDataDatabase = "bench_15m";

struct DataShape {
  int channels = 500;
  int videos = 100000;
  int snapshots_per_video = 30;  // spread over at most snapshot_days
  int snapshot_days = 60;
  int alerts = 3000;             // one per video; about 40 % in the last 36 h
  int scan_logs = 20000;
};

inline constexpr DataShape kLargeShape{.snapshots_per_video = 150};

// Fills `db` unless the data set is there already. Returns true when it
// generated, false when it skipped.
Result<bool> GenerateData(const Context& ctx, db::DB& db, const DataShape& shape = {});

// The database `bench` on the benchmark cluster, generated first when
// missing. Benchmarks only read it; one that writes works inside a
// transaction it rolls back, or on a database of its own (FreshBenchDB).
std::unique_ptr<db::DB> OpenDataSet();
// The same for the set of `shape` in database `name`.
std::unique_ptr<db::DB> OpenDataSet(const std::string& name, const DataShape& shape);

}  // namespace velmora::bench
