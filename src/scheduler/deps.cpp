// The real clock, pauses, random source, resolver probe and zone offset.
#include <fmt/format.h>

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif

#include "base/timefmt.h"
#include "platform/platform.h"
#include "scheduler/scheduler.h"

namespace velmora::scheduler {
namespace {

using namespace std::chrono_literals;

// getaddrinfo cannot be interrupted, so it runs on a thread of its own and
// the caller stops waiting at its deadline or cancellation; a late answer
// is simply dropped.
Result<void> SystemLookup(const Context& ctx, const std::string& host) {
#ifdef _WIN32
  static const bool wsa_ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!wsa_ready) return Fail("không khởi động được Winsock");
#endif
  struct State {
    std::mutex mu;
    std::condition_variable_any cv;
    bool done = false;
    int rc = 0;
  };
  auto st = std::make_shared<State>();
  std::thread([st, host] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (res) freeaddrinfo(res);
    {
      std::lock_guard lock(st->mu);
      st->done = true;
      st->rc = rc;
    }
    st->cv.notify_all();
  }).detach();

  std::unique_lock lock(st->mu);
  // Without a deadline from the caller, the resolver's own time-outs apply.
  auto until = Context::Clock::now() + ctx.Remaining(std::chrono::minutes(5));
  WaitUntil(st->cv, lock, ctx.token(), until, [&] { return st->done; });
  if (!st->done) return Fail(ctx.Err());
  if (st->rc != 0) return Fail(fmt::format("không phân giải được {}: {}", host, gai_strerror(st->rc)));
  return {};
}


}  // namespace

Deps WithDefaults(Deps d) {
  if (!d.now) d.now = [] { return std::chrono::system_clock::now(); };
  if (!d.sleep) d.sleep = [](const Context& ctx, std::chrono::milliseconds ms) { return ctx.SleepFor(ms); };
  if (!d.lookup) d.lookup = SystemLookup;
  if (!d.random) {
    auto gen = std::make_shared<std::pair<std::mutex, std::mt19937>>();
    gen->second.seed(std::random_device{}());
    d.random = [gen](int n) {
      if (n <= 1) return 0;
      std::lock_guard lock(gen->first);
      return std::uniform_int_distribution<int>(0, n - 1)(gen->second);
    };
  }
  if (!d.list) {
    d.list = [](const Context& ctx, const std::string& handle, const std::string& sec_uid, int limit,
                const tiktok::Tools& tools) { return tiktok::ScanChannel(ctx, handle, sec_uid, limit, tools); };
  }
  if (!d.resolve_tools) d.resolve_tools = [](const model::Settings& s) { return tiktok::ResolveTools(s); };
  if (!d.utc_offset) d.utc_offset = velmora::LocalOffset;
  if (!d.free_space) d.free_space = platform::FreeDiskSpace;
  return d;
}

}  // namespace velmora::scheduler
