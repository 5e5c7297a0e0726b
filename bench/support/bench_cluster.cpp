#include "bench_cluster.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/platform.h"

namespace velmora::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Left to the exit handler on purpose: static destructors run in an order
// we do not control, and the server must stop after every benchmark.
pgserver::Server* g_server = nullptr;
pid_t g_owner = 0;

void StopServer() {
  if (g_server == nullptr || getpid() != g_owner) return;
  (void)g_server->Stop(30s);
  delete g_server;
  g_server = nullptr;
}

void StartServer() {
  const std::string dir = BenchDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // As root the server runs as `postgres`, which must reach the cluster.
  chmod(dir.c_str(), 0755);
  std::string bundle = pgserver::FindBundle();
  if (bundle.empty()) Die("bench cluster", Error("no PostgreSQL bundle found (VLMR_PG_DIR or /usr/lib/postgresql)"));
  pgserver::Options opts = pgserver::BundleOptions(bundle);
  opts.Supervisor = (fs::path(platform::ExecutablePath()).parent_path() / "velmora-pgsup").string();
  opts.DataRoot = (fs::path(dir) / "POSTGRES").string();
  auto started = pgserver::Start(Context::Background(), opts);
  if (!started) Die("bench cluster", started.error());
  g_server = started->release();
  g_owner = getpid();
  std::atexit(StopServer);
}

}  // namespace

std::string BenchDir() {
  const char* env = std::getenv("VLMR_BENCH_DIR");
  return env && *env ? std::string(env) : std::string("/tmp/vlmr-bench");
}

const pgserver::Server& BenchCluster() {
  static std::once_flag once;
  std::call_once(once, StartServer);
  return *g_server;
}

Context SetupContext() { return Context().WithTimeout(10min); }

void Die(const std::string& what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), e.message.c_str());
  std::exit(1);
}

std::unique_ptr<db::DB> OpenBenchDB(const std::string& name) {
  auto handle = db::DB::Connect(SetupContext(), BenchCluster().URLFor(name));
  if (!handle) Die("connect " + name, handle.error());
  if (auto migrated = (*handle)->Migrate(SetupContext()); !migrated) Die("migrate " + name, migrated.error());
  return std::move(*handle);
}

std::unique_ptr<db::DB> FreshBenchDB(const std::string& name) {
  {
    auto admin = db::DB::Connect(SetupContext(), BenchCluster().URLFor("postgres"));
    if (!admin) Die("connect postgres", admin.error());
    auto lease = (*admin)->pool().Acquire(SetupContext());
    if (!lease) Die("connect postgres", lease.error());
    auto dropped = (*lease)->ExecScript(SetupContext(),
                                        "DROP DATABASE IF EXISTS " + (*lease)->QuoteIdentifier(name) +
                                            " WITH (FORCE)");
    if (!dropped) Die("drop " + name, dropped.error());
  }
  return OpenBenchDB(name);
}

}  // namespace velmora::bench
