#ifdef _WIN32
// What earlier runs can leave behind, and the guards against two programs
// sharing one cluster, on Windows. The supervisor runs inside the
// program's job object, so a killed program takes its server along; what
// remains to judge is a postmaster.pid of a server that did not end that
// way.
#include "platform/windows/win.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/path.h"
#include "base/strings.h"
#include "pgserver/internal.h"

namespace velmora::pgserver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::windows_impl::Handle;
using platform::windows_impl::Narrow;
using platform::windows_impl::Widen;

namespace {

// PostgreSQL's emulated signal for a fast shutdown.
constexpr unsigned char kPgSigInt = 2;

Handle openProcess(DWORD pid) {
  return Handle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

bool alive(DWORD pid) {
  Handle h = openProcess(pid);
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // someone else's process
  return WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

std::wstring imageName(DWORD pid) {
  Handle h = openProcess(pid);
  if (!h) return {};
  wchar_t buf[MAX_PATH * 2];
  DWORD n = static_cast<DWORD>(std::size(buf));
  if (!QueryFullProcessImageNameW(h.get(), 0, buf, &n)) return {};
  return fs::path(std::wstring(buf, n)).filename().wstring();
}

// The shared memory a server of `data_dir` (postmaster or a backend left
// behind) holds: PostgreSQL names it after the data folder's full path,
// every backslash written as a slash. It is what postgres itself checks
// before starting on a folder.
bool clusterMemoryExists(const std::string& data_dir) {
  std::wstring wide = Widen(data_dir);
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(n);
  std::string name = "Global\\PostgreSQL:" + Narrow(full);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  // PostgreSQL names it through the ANSI call; the system keeps the name in
  // UTF-16, so the wide name of the same letters finds it.
  Handle mapping(OpenFileMappingW(FILE_MAP_READ, FALSE, Widen(name).c_str()));
  return static_cast<bool>(mapping);
}

bool isServerOf(DWORD pid, const std::string& data_dir) {
  return _wcsicmp(imageName(pid).c_str(), L"postgres.exe") == 0 && clusterMemoryExists(data_dir);
}

bool pgSignal(DWORD pid, unsigned char sig) {
  std::string pipe = fmt::format("\\\\.\\pipe\\pgsignal_{}", pid);
  unsigned char answer = 0;
  DWORD got = 0;
  return CallNamedPipeW(Widen(pipe).c_str(), &sig, 1, &answer, 1, &got, 1000) && got == 1;
}

// Waits until the cluster's shared memory is gone (true) or the time is up.
bool waitGone(const Context& ctx, const std::string& data_dir, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!clusterMemoryExists(data_dir)) return true;
    if (std::chrono::steady_clock::now() >= until || !ctx.SleepFor(100ms)) return false;
  }
}

}  // namespace

Result<void> clearLeftovers(const Context& ctx, const std::string& data_dir) {
  std::error_code ec;
  fs::path pid_file = ToPath(data_dir) / "postmaster.pid";
  if (!fs::exists(pid_file, ec)) return {};
  std::string text = readText(PathText(pid_file));
  long pid = std::strtol(text.c_str(), nullptr, 10);
  if (pid <= 0) return {};  // postgres judges a lock file it cannot read
  const DWORD id = static_cast<DWORD>(pid);

  if (alive(id) && !isServerOf(id, data_dir)) {
    // The process id was reused by an unrelated process after a crash.
    fs::remove(pid_file, ec);
    return {};
  }
  if (alive(id)) {
    // A server of this cluster that no program of ours supervises (we hold
    // the cluster lock): shut it down cleanly before taking over.
    if (!pgSignal(id, kPgSigInt)) {
      return Fail(fmt::format("một Postgres khác (PID {}) đang chạy trên thư mục dữ liệu {} — tắt nó rồi thử lại",
                              pid, data_dir));
    }
    Handle h = openProcess(id);
    auto until = std::chrono::steady_clock::now() + 15s;
    while (h && WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT) {
      if (std::chrono::steady_clock::now() >= until || !ctx.SleepFor(100ms)) {
        if (ctx.Done()) return Fail(ctx.Err());
        return Fail(fmt::format("một Postgres khác (PID {}) đang chạy trên thư mục dữ liệu {} và không chịu dừng",
                                pid, data_dir));
      }
    }
    return {};
  }
  // The postmaster is gone; backends it left behind end on their own once
  // they notice.
  if (!waitGone(ctx, data_dir, 5s) && ctx.Done()) return Fail(ctx.Err());
  return {};
}

Result<ClusterLock> ClusterLock::Acquire(const std::string& lock_file, const std::string& cluster_root) {
  // Opened without sharing: a second opener is refused until this handle
  // closes, which the system does when the process ends however it ends.
  int fd = -1;
  errno_t err = _wsopen_s(&fd, Widen(lock_file).c_str(), _O_RDWR | _O_CREAT | _O_NOINHERIT | _O_BINARY,
                          _SH_DENYRW, _S_IREAD | _S_IWRITE);
  if (err != 0 || fd < 0) {
    if (err == EACCES) {
      return Fail(fmt::format(
          "dữ liệu Postgres ở {} đang được một chương trình Velmora khác dùng — đóng chương trình đó rồi thử lại",
          cluster_root));
    }
    return Fail(fmt::format("không mở được {}: {}", lock_file, std::strerror(err)));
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
  if (fd_ >= 0) _close(fd_);
  fd_ = -1;
}

Result<uint32_t> pickFreePort() {
  static std::once_flag wsa;
  std::call_once(wsa, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Fail(fmt::format("không tìm được cổng trống: lỗi {}", WSAGetLastError()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = WSAGetLastError();
    closesocket(s);
    return Fail(fmt::format("không tìm được cổng trống: lỗi {}", err));
  }
  closesocket(s);
  return static_cast<uint32_t>(ntohs(addr.sin_port));
}

}  // namespace velmora::pgserver
#endif  // _WIN32
