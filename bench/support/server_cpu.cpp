#include "server_cpu.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_cluster.h"

namespace velmora::bench {
namespace {

// utime + stime (fields 14 and 15 of /proc/<pid>/stat) in milliseconds.
double ProcessCPUms(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it start past ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

ServerCPU::ServerCPU(db::Pool& pool) {
  std::vector<db::Lease> leases;
  for (int i = 0; i < pool.stats().max; ++i) {
    auto lease = pool.Acquire(SetupContext());
    if (!lease) Die("server cpu", lease.error());
    leases.push_back(std::move(*lease));
  }
  for (auto& lease : leases) ms += ProcessCPUms(PQbackendPID(lease->raw()));
}

}  // namespace velmora::bench
