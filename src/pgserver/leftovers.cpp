#ifndef _WIN32
// What earlier runs can leave behind, and the guards against two programs
// sharing one cluster (leftovers_windows.cpp on Windows).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/path.h"
#include "base/strings.h"
#include "pgserver/internal.h"
#include "base/cause.h"

namespace velmora::pgserver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

std::string procLink(pid_t pid, const char* what) {
  std::error_code ec;
  fs::path p = fs::read_symlink(fmt::format("/proc/{}/{}", pid, what), ec);
  return ec ? std::string() : PathText(p);
}

// A process of the server (postmaster or one of its children) working in
// `data_dir`. The server changes into its data folder at start, and
// processes of other users we cannot inspect are not ours to judge.
bool isServerOf(pid_t pid, const std::string& data_dir) {
  if (Trim(readText(fmt::format("/proc/{}/comm", pid))) != "postgres") return false;
  std::string cwd = procLink(pid, "cwd");
  return !cwd.empty() && cwd == data_dir;
}

std::vector<pid_t> serverProcesses(const std::string& data_dir) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = PathText(it->path().filename());
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    if (isServerOf(pid, data_dir)) out.push_back(pid);
  }
  return out;
}

// Waits until none of `data_dir`'s server processes is left (true) or the
// time is up.
bool waitGone(const Context& ctx, const std::string& data_dir, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (serverProcesses(data_dir).empty()) return true;
    if (std::chrono::steady_clock::now() >= until || !ctx.SleepFor(100ms)) return false;
  }
}

}  // namespace

Result<void> clearLeftovers(const Context& ctx, const std::string& data_dir_in) {
  std::error_code ec;
  std::string data_dir = PathText(fs::weakly_canonical(ToPath(data_dir_in), ec));
  if (ec) data_dir = data_dir_in;
  fs::path pid_file = ToPath(data_dir) / "postmaster.pid";
  if (!fs::exists(pid_file, ec)) return {};
  std::string text = readText(PathText(pid_file));
  long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid <= 0) return {};  // postgres judges a lock file it cannot read

  if (alive(static_cast<pid_t>(pid)) && !isServerOf(static_cast<pid_t>(pid), data_dir)) {
    // The process id was reused by an unrelated process after a crash:
    // postgres would refuse to start for as long as that process lives.
    // Its own check of the shared memory block still guards against a
    // server that really is running.
    fs::remove(pid_file, ec);
    return {};
  }
  if (alive(static_cast<pid_t>(pid))) {
    // A server of this cluster that no program of ours supervises (we hold
    // the cluster lock): shut it down cleanly before taking over.
    if (kill(static_cast<pid_t>(pid), SIGINT) != 0) {
      return Fail(fmt::format("một Postgres khác (PID {}) đang chạy trên thư mục dữ liệu {} — tắt nó rồi thử lại",
                              pid, data_dir));
    }
    if (!waitGone(ctx, data_dir, 15s)) {
      if (ctx.Done()) return Fail(ctx.Err());
      return Fail(fmt::format("một Postgres khác (PID {}) đang chạy trên thư mục dữ liệu {} và không chịu dừng",
                              pid, data_dir));
    }
    return {};
  }
  // The postmaster is gone; children it left behind end on their own once
  // they notice, and the new server cannot start while they hold the
  // shared memory.
  if (!waitGone(ctx, data_dir, 5s)) {
    if (ctx.Done()) return Fail(ctx.Err());
    for (pid_t p : serverProcesses(data_dir)) kill(p, SIGKILL);
    waitGone(ctx, data_dir, 2s);
  }
  return {};
}

Result<ClusterLock> ClusterLock::Acquire(const std::string& lock_file, const std::string& cluster_root) {
  int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("không mở được {}: {}", lock_file, ExplainErrno(errno)));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) {
      return Fail(fmt::format(
          "dữ liệu Postgres ở {} đang được một chương trình Velmora khác dùng — đóng chương trình đó rồi thử lại",
          cluster_root));
    }
    return Fail(fmt::format("không khoá được {}: {}", lock_file, ExplainErrno(err)));
  }
  ClusterLock lock;
  lock.fd_ = fd;
  return lock;
}

ClusterLock& ClusterLock::operator=(ClusterLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void ClusterLock::Release() {
  if (fd_ >= 0) close(fd_);  // closing the only descriptor drops the lock
  fd_ = -1;
}

Result<uint32_t> pickFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(fmt::format("không tìm được cổng trống: {}", ExplainErrno(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    close(fd);
    return Fail(fmt::format("không tìm được cổng trống: {}", ExplainErrno(err)));
  }
  close(fd);
  return static_cast<uint32_t>(ntohs(addr.sin_port));
}

}  // namespace velmora::pgserver
#endif  // !_WIN32
