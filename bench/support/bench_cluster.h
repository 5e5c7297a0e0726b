#pragma once
// The benchmarks' private PostgreSQL server. Its cluster lives in a folder
// kept between runs (VLMR_BENCH_DIR, default /tmp/vlmr-bench), so generated
// data survives and a run starts in well under a second once it exists.
// The server runs for the life of the benchmark program.
//
//   auto db = velmora::bench::OpenBenchDB("bench_write");   // connect + migrate
//   auto data = velmora::bench::OpenDataSet();              // the 100k-video set
#include <memory>
#include <string>

#include "base/context.h"
#include "db/db.h"
#include "pgserver/pgserver.h"

namespace velmora::bench {

// The folder holding the cluster (created 0755 when missing).
std::string BenchDir();

// Starts the server on first use (the supervisor is the velmora-pgsup
// beside the running program) and stops it when the program exits. Ends
// the program with a message when it cannot start.
const pgserver::Server& BenchCluster();

// A connected and migrated handle on database `name` (created when
// missing). Ends the program with a message on failure.
std::unique_ptr<db::DB> OpenBenchDB(const std::string& name);

// The same on an empty database: `name` is dropped first.
std::unique_ptr<db::DB> FreshBenchDB(const std::string& name);

// A context for set-up work that may take a while.
Context SetupContext();

// Ends the program with "what: message".
[[noreturn]] void Die(const std::string& what, const Error& e);

}  // namespace velmora::bench
