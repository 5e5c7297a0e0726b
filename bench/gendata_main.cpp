// Fills the database `bench` on the benchmark cluster with the data set the
// store benchmarks read, unless it is there already.
//
//   bench_gendata            (usually through bench/gendata.sh)
//   bench_gendata --again    drops the database and generates it anew
//   bench_gendata --large [--again]   the same for the 15-million-snapshot set
#include <chrono>
#include <cstdio>
#include <string>

#include "support/bench_cluster.h"
#include "support/gendata.h"

int main(int argc, char** argv) {
  using namespace velmora::bench;
  bool again = false, large = false;
  for (int i = 1; i < argc; ++i) {
    again = again || std::string(argv[i]) == "--again";
    large = large || std::string(argv[i]) == "--large";
  }
  const char* name = large ? kLargeDataDatabase : kDataDatabase;
  const DataShape shape = large ? kLargeShape : DataShape{};
  std::fprintf(stderr, "cluster in %s\n", BenchDir().c_str());
  BenchCluster();
  const auto t0 = std::chrono::steady_clock::now();
  auto db = again ? FreshBenchDB(name) : OpenBenchDB(name);
  auto generated = GenerateData(SetupContext(), *db, shape);
  if (!generated) Die("generate bench data", generated.error());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%s database '%s' in %.1f s\n", *generated ? "generated" : "already generated:", name, s);
  auto counts = db->pool().Exec(SetupContext(),
                                "SELECT (SELECT count(*) FROM channels), (SELECT count(*) FROM videos), "
                                "(SELECT count(*) FROM video_stats), (SELECT count(*) FROM rules), "
                                "(SELECT count(*) FROM alerts), "
                                "(SELECT count(*) FROM alerts WHERE triggered_at > now() - interval '36 hours')");
  if (!counts) Die("count", counts.error());
  std::printf("channels %lld, videos %lld, snapshots %lld, rules %lld, alerts %lld (%lld within 36 h)\n",
              static_cast<long long>(counts->Int64(0, 0)), static_cast<long long>(counts->Int64(0, 1)),
              static_cast<long long>(counts->Int64(0, 2)), static_cast<long long>(counts->Int64(0, 3)),
              static_cast<long long>(counts->Int64(0, 4)), static_cast<long long>(counts->Int64(0, 5)));
  return 0;
}
