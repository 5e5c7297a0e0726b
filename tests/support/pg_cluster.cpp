#include "support/pg_cluster.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/path.h"
#include "support/locations.h"
#include "support/temp_dir_test.h"

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Shared {
  std::string dir;
  std::unique_ptr<pgserver::Server> server;
};

// Left to the exit handler on purpose: static destructors would run in an
// order we do not control.
Shared* g_shared = nullptr;
pid_t g_owner = 0;

void StopShared() {
  // A forked test child that exits normally must not stop the parent's
  // server.
  if (g_shared == nullptr || getpid() != g_owner) return;
  if (g_shared->server) (void)g_shared->server->Stop(10s);
  g_shared->server.reset();
  std::error_code ec;
  fs::remove_all(ToPath(g_shared->dir), ec);
  delete g_shared;
  g_shared = nullptr;
}

void StartShared() {
  auto shared = std::make_unique<Shared>();
  shared->dir = MakeTempDir();
  std::string bundle = pgserver::FindBundle();
  if (bundle.empty()) {
    std::fprintf(stderr, "test cluster: no PostgreSQL bundle found (VLMR_PG_DIR, pg beside the program, "
                         "/usr/lib/postgresql)\n");
    std::exit(1);
  }
  pgserver::Options opts = pgserver::BundleOptions(bundle);
  opts.Supervisor = ProgramPath("velmora-pgsup");
  opts.DataRoot = PathText(ToPath(shared->dir) / "POSTGRES");
  auto started = pgserver::Start(Context::Background(), opts);
  if (!started) {
    std::fprintf(stderr, "test cluster: %s\n", started.error().message.c_str());
    std::error_code ec;
    fs::remove_all(ToPath(shared->dir), ec);
    std::exit(1);
  }
  shared->server = std::move(*started);
  g_shared = shared.release();
  g_owner = getpid();
  std::atexit(StopShared);
}

}  // namespace

const pgserver::Server& SharedCluster() {
  static std::once_flag once;
  std::call_once(once, StartShared);
  return *g_shared->server;
}

std::string FreshDatabaseURL(const std::string& prefix) {
  static std::atomic<int> counter{0};
  std::string name;
  // PostgreSQL keeps 63 bytes of a name; leave room for the suffix.
  for (char c : prefix.substr(0, 40)) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') ? c : '_';
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "t_" + name;
  name += "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  return SharedCluster().URLFor(name);
}

}  // namespace velmora::testing
