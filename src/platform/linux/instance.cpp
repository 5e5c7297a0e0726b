#ifndef _WIN32
// One running copy per data folder: an flock on "velmora.lock" (the kernel
// drops it when the process ends, however it ends) and a Unix socket
// "velmora.sock" beside it. A later launch sends its arguments, each ended
// by a NUL byte, then closes its sending side; the answer is text up to the
// end of the stream. Whatever else sits at the socket's place when the
// folder is claimed (a file, a link, an empty folder) is cleared away; a
// folder with content stops the start with a sentence saying what to do.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/cause.h"
#include "base/path.h"
#include "platform/platform.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kLockName = "velmora.lock";
constexpr const char* kSocketName = "velmora.sock";
constexpr size_t kMaxRequest = 64 << 10;
// A client that connects and sends nothing must not hold the listener.
constexpr int kClientTimeoutMs = 5000;

std::string Join(const std::string& dir, const char* name) { return PathText(ToPath(dir) / name); }

Result<sockaddr_un> SocketAddress(const std::string& dir) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = Join(dir, kSocketName);
  if (path.size() >= sizeof addr.sun_path) return Fail("đường dẫn thư mục dữ liệu quá dài cho socket: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Frees the socket's place. The caller holds the lock, so nothing there
// belongs to a running copy: a socket left by a crash, or anything put
// there by other means. Only a folder with content is refused, since it
// may hold someone's files.
Result<void> ClearSocketPath(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail("không kiểm tra được " + path + ": " + ExplainErrno(errno));
  }
  const bool folder = S_ISDIR(st.st_mode);
  if ((folder ? rmdir(path.c_str()) : unlink(path.c_str())) == 0 || errno == ENOENT) return {};
  const int err = errno;
  if (folder && (err == ENOTEMPTY || err == EEXIST)) {
    return Fail("Velmora không khởi động được: " + path +
                " là một thư mục có nội dung, chiếm chỗ kênh nhận lệnh của Velmora — hãy chuyển nội dung đi và "
                "xoá thư mục đó rồi mở lại");
  }
  return Fail("Velmora không khởi động được: không xoá được " + path + " (chỗ của kênh nhận lệnh): " +
              ExplainErrno(err));
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads to the end of the stream, waiting at most `timeout_ms` for each
// piece; false on a timeout or an error.
bool ReadAll(int fd, std::string& out, int timeout_ms) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxRequest) return false;
  }
}

class LinuxInstance : public Instance {
 public:
  LinuxInstance(std::string dir, int lock_fd) : dir_(std::move(dir)), lock_fd_(lock_fd) {}
  ~LinuxInstance() override {
    StopListening();
    close(lock_fd_);
  }

  void StopListening() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      unlink(Join(dir_, kSocketName).c_str());
      listen_fd_ = -1;
    }
  }

  Result<void> Listen(InstanceHandler handler) override {
    if (listen_fd_ >= 0) return Fail("đã nhận lệnh từ các lần mở sau rồi");
    auto addr = SocketAddress(dir_);
    if (!addr) return Fail(addr.error());
    // Cleared when the folder was claimed; again here, in case something
    // took the place since.
    if (auto cleared = ClearSocketPath(addr->sun_path); !cleared) return cleared;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail("không tạo được socket: " + ExplainErrno(errno));
    int bound = bind(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
    // Only this user may hand us commands.
    if (bound == 0) chmod(addr->sun_path, 0600);
    if (bound < 0 || listen(fd, 8) < 0) {
      int err = errno;
      close(fd);
      return Fail(std::string("không mở được socket ") + addr->sun_path + ": " + ExplainErrno(err));
    }
    listen_fd_ = fd;
    thread_ = std::thread([this, handler = std::move(handler)] { Serve(handler); });
    return {};
  }

 private:
  void Serve(const InstanceHandler& handler) {
    while (!stop_) {
      // Woken every so often to see whether to stop.
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return;
      }
      std::string request;
      if (ReadAll(client, request, kClientTimeoutMs)) {
        std::vector<std::string> args;
        size_t from = 0;
        for (size_t nul = request.find('\0'); nul != std::string::npos; nul = request.find('\0', from)) {
          args.push_back(request.substr(from, nul - from));
          from = nul + 1;
        }
        (void)WriteAll(client, handler(args));
      }
      close(client);
    }
  }

  std::string dir_;
  int lock_fd_;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The lock file, opened; -1 with `error` set when it cannot be.
int OpenLock(const std::string& dir, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(ToPath(dir), ec);
  std::string path = Join(dir, kLockName);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) error = "không mở được " + path + ": " + ExplainErrno(errno);
  return fd;
}

}  // namespace

Result<std::unique_ptr<Instance>> ClaimInstance(const std::string& dir) {
  std::string error;
  int fd = OpenLock(dir, error);
  if (fd < 0) return Fail(error);
  while (flock(fd, LOCK_EX | LOCK_NB) < 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<Instance>();
    return Fail(std::string("không khoá được thư mục dữ liệu ") + dir + ": " + ExplainErrno(err));
  }
  // Checked before anything starts: a copy that could not listen would run
  // unreachable by every later launch.
  if (auto addr = SocketAddress(dir); !addr) {
    close(fd);
    return Fail(addr.error());
  } else if (auto cleared = ClearSocketPath(addr->sun_path); !cleared) {
    close(fd);
    return Fail(cleared.error());
  }
  return std::unique_ptr<Instance>(std::make_unique<LinuxInstance>(dir, fd));
}

Result<std::string> SendToInstance(const std::string& dir, const std::vector<std::string>& args,
                                   std::chrono::milliseconds wait) {
  auto addr = SocketAddress(dir);
  if (!addr) return Fail(addr.error());
  const auto until = Clock::now() + wait;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail("không tạo được socket: " + ExplainErrno(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) == 0) {
      std::string request;
      for (const auto& a : args) request += a + '\0';
      std::string reply;
      bool ok = WriteAll(fd, request) && shutdown(fd, SHUT_WR) == 0 && ReadAll(fd, reply, kClientTimeoutMs);
      close(fd);
      if (!ok) return Fail("bản Velmora đang chạy không trả lời");
      return reply;
    }
    close(fd);
    // The running copy may still be starting (socket not yet there).
    if (Clock::now() >= until) return Fail("không liên lạc được với bản Velmora đang chạy");
    std::this_thread::sleep_for(100ms);
  }
}

bool WaitInstanceGone(const std::string& dir, std::chrono::milliseconds wait) {
  std::string error;
  int fd = OpenLock(dir, error);
  if (fd < 0) return false;
  const auto until = Clock::now() + wait;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      close(fd);  // releases it again
      return true;
    }
    if (Clock::now() >= until) {
      close(fd);
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace velmora::platform

#endif  // _WIN32
