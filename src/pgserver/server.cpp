// A running private server: its address, its supervisor and the watch on
// both.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/path.h"
#include "pgserver/internal.h"

namespace velmora::pgserver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Unreserved characters stay; everything else is written %XX.
std::string percentEncode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

class ServerImpl final : public Server {
 public:
  ServerImpl(ServerInfo info, std::unique_ptr<platform::Child> child, ClusterLock lock)
      : info_(std::move(info)), child_(std::move(child)), lock_(std::move(lock)) {
    watcher_ = std::thread([this] { Watch(); });
  }

  ~ServerImpl() override {
    // Never leave the server running behind a forgotten handle.
    if (!Done()) (void)Stop(5s);
    if (watcher_.joinable()) watcher_.join();
  }

  const std::string& URL() const override { return info_.url; }
  uint32_t Port() const override { return info_.port; }
  const std::string& DataDir() const override { return info_.data_dir; }
  const std::string& BinDir() const override { return info_.bin_dir; }

  std::string URLFor(const std::string& database) const override {
    return serverURL(info_.password, info_.port, database);
  }

  Result<void> Stop(std::chrono::milliseconds limit) override {
    std::unique_lock l(mu_);
    if (!done_ && !stop_requested_) {
      stop_requested_ = true;
      stop_limit_ = limit;
    }
    // The watcher kills the supervisor once the limit has passed; give it a
    // moment beyond that to see the end.
    cv_.wait_for(l, limit + 3s, [this] { return done_; });
    if (!done_) return Fail(fmt::format("Postgres không dừng sau {} ms", limit.count()));
    if (forced_) return Fail(fmt::format("Postgres không dừng trong {} ms nên đã bị buộc dừng", limit.count()));
    return {};
  }

  bool WaitDone(std::chrono::milliseconds timeout) override {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [this] { return done_; });
  }

  std::string Err() override {
    std::lock_guard l(mu_);
    return err_;
  }

  std::string Tool(const std::string& name) const override {
#ifdef _WIN32
    fs::path p = ToPath(info_.bin_dir) / ToPath(name + ".exe");
#else
    fs::path p = ToPath(info_.bin_dir) / ToPath(name);
#endif
    std::error_code ec;
    return fs::is_regular_file(p, ec) ? PathText(p) : std::string();
  }

  std::string Logs() override { return redactedTail(info_.log_file, info_.password, 32768); }

 private:
  // The only thread that touches the child handle after the start.
  void Watch() {
    bool terminated = false;
    bool killed = false;
    auto kill_at = std::chrono::steady_clock::now();
    while (!child_->Wait(50ms)) {
      std::unique_lock l(mu_);
      if (stop_requested_ && !terminated) {
        l.unlock();
        child_->Terminate();
        terminated = true;
        kill_at = std::chrono::steady_clock::now() + stop_limit_;
      } else if (terminated && !killed && std::chrono::steady_clock::now() >= kill_at) {
        forced_ = true;
        l.unlock();
        child_->Kill();
        killed = true;
      }
    }
    std::optional<int> code = child_->ExitCode();
    // A supervisor that ended on its own waited for the server's processes.
    // One that was killed (by the user, by a crash) could not. On Linux the
    // server goes with it; on Windows it stays in the job it shares with the
    // supervisor and would run on, on its port and files, after the cluster
    // is freed: the job's remains end now. From here on the cluster is
    // free for the next start.
#ifdef _WIN32
    child_->Kill();
#endif
    lock_.Release();
    std::lock_guard l(mu_);
    done_ = true;
    if (!stop_requested_) err_ = describeExit(code);
    cv_.notify_all();
  }

  const ServerInfo info_;
  std::unique_ptr<platform::Child> child_;
  ClusterLock lock_;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_requested_ = false;
  bool forced_ = false;
  std::chrono::milliseconds stop_limit_{4000};
  bool done_ = false;
  std::string err_;
  std::thread watcher_;
};

}  // namespace

std::string describeExit(std::optional<int> code) {
  if (!code || *code < 0) return "tiến trình giám sát Postgres bị dừng đột ngột";
  int c = *code;
  if (c == 0) return "Postgres bị yêu cầu dừng từ bên ngoài";
  if (c == 3) return "không chạy được postgres";
  if (c >= 64 && c < 128) return fmt::format("postgres dừng với mã {}", c - 64);
  if (c >= 128) return fmt::format("postgres dừng vì tín hiệu {}", c - 128);
  return fmt::format("tiến trình giám sát Postgres dừng với mã {}", c);
}

std::string redact(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  const std::string mark = "[redacted]";
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mark.size())) {
    text.replace(at, secret.size(), mark);
  }
  return text;
}

std::string redactedTail(const std::string& path, const std::string& secret, size_t limit) {
  std::ifstream in(ToPath(path), std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::streamoff size = in.tellg();
  // Read enough before the window that a password cut by it is still
  // recognised whole.
  std::streamoff want = static_cast<std::streamoff>(limit + (secret.empty() ? 0 : secret.size() - 1));
  std::streamoff from = std::max<std::streamoff>(0, size - want);
  in.seekg(from);
  std::string text(static_cast<size_t>(size - from), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  text = redact(std::move(text), secret);
  std::string encoded = percentEncode(secret);
  if (encoded != secret) text = redact(std::move(text), encoded);
  if (text.size() > limit) text.erase(0, text.size() - limit);
  return text;
}

std::string serverURL(const std::string& password, uint32_t port, const std::string& database) {
  return fmt::format("postgresql://velmora:{}@127.0.0.1:{}/{}?sslmode=disable", percentEncode(password), port,
                     percentEncode(database));
}

std::unique_ptr<Server> newServer(ServerInfo info, std::unique_ptr<platform::Child> child, ClusterLock lock) {
  return std::make_unique<ServerImpl>(std::move(info), std::move(child), std::move(lock));
}

}  // namespace velmora::pgserver
