// Memory of a tool download: a 100 MB (and, for comparison, a 10 MB) file
// served from a loopback server, installed through tools::Install with its
// digest check. The body is generated on the fly by the server, so what the
// process holds is the installer's own working set.
//
// Counters: peak_rss_mb is the process's peak resident memory (VmHWM)
// during the download, after the peak was reset (/proc/self/clear_refs);
// rss_before_mb the resident memory just before. A streaming download keeps
// the two close whatever the size.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "support/memory.h"
#include "tools/tools.h"

namespace {

namespace fs = std::filesystem;
using velmora::bench::ResetPeak;
using velmora::bench::StatusMB;

constexpr size_t kBlock = 1 << 20;

// The body: one random megabyte repeated.
const std::string& Block() {
  static const std::string block = [] {
    std::mt19937 gen(42);
    std::string b(kBlock, '\0');
    for (char& c : b) c = static_cast<char>(gen() & 0xFF);
    return b;
  }();
  return block;
}

std::string DigestOf(size_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (size_t done = 0; done < size; done += kBlock) EVP_DigestUpdate(ctx, Block().data(), std::min(kBlock, size - done));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

class Server {
 public:
  Server() {
    srv_.Get(R"(/file/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      size_t size = std::stoull(req.matches[1]);
      res.set_content_provider(size, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 size_t at = offset % kBlock;
                                 size_t n = std::min(length, kBlock - at);
                                 return sink.write(Block().data() + at, n);
                               });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    srv_.stop();
    thread_.join();
  }
  std::string URL(size_t size) const { return fmt::format("http://127.0.0.1:{}/file/{}", port_, size); }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
};

void BM_InstallDownload(benchmark::State& state) {
  static Server server;
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  const std::string digest = DigestOf(size);
  fs::path folder = fs::temp_directory_path() / fmt::format("vlmr-bench-download-{}", ::getpid());
  velmora::model::ToolItem item{.Name = "bench", .Version = "1", .File = "bench-tool", .URL = server.URL(size),
                                .SHA256 = digest, .Size = static_cast<int64_t>(size)};
  double before = 0, peak = 0;
  for (auto _ : state) {
    before = StatusMB("VmRSS:");
    ResetPeak();
    auto r = velmora::tools::Install(velmora::Context::Background(), nullptr, folder.string(), nullptr, item);
    peak = StatusMB("VmHWM:");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  fs::remove_all(folder);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["rss_before_mb"] = before;
  state.counters["peak_rss_mb"] = peak;
  state.counters["peak_minus_before_mb"] = peak - before;
}
BENCHMARK(BM_InstallDownload)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
