// velmora-pgsup: runs the private PostgreSQL server as its own child and
// makes sure it never outlives the program that started it.
//
//   velmora-pgsup [--copy FILE] -- /path/to/postgres ARGS...
//
// The program hands us a pipe as standard input and keeps the only write
// end, so end-of-file on stdin means the program has died (or let go of the
// pipe). That, SIGTERM, SIGINT or SIGHUP starts a fast shutdown of postgres
// (SIGINT), escalated to an immediate shutdown (SIGQUIT) and finally SIGKILL
// when it lingers. The server's output is forwarded to our standard output
// (the run's log file) and, with --copy, appended to FILE as well.
//
// Exit status: 0 after a requested stop; 3 when postgres could not be
// started; 64 + code (code capped at 63) when postgres ended on its own;
// 128 + signal when a signal ended it on its own.
//
// Only the C++ standard library and POSIX/Linux calls: this program must
// not depend on the application's libraries.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kQuitAfter = 5s;   // fast shutdown → immediate shutdown
constexpr auto kKillAfter = 10s;  // immediate shutdown → SIGKILL
constexpr auto kOrphanWait = 3s;  // server children left behind by a killed postmaster

constexpr int kExitStopped = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoStart = 3;
constexpr int kExitCodeBase = 64;
constexpr int kExitSignalBase = 128;

int g_copy_fd = -1;

void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void Forward(const char* data, size_t len) {
  WriteAll(STDOUT_FILENO, data, len);
  if (g_copy_fd >= 0) WriteAll(g_copy_fd, data, len);
}

void Note(const std::string& text) {
  std::string line = "velmora-pgsup: " + text + "\n";
  Forward(line.data(), line.size());
}

// Children of ours other than postgres: its own children, handed to us as
// the subreaper when the postmaster died before them.
std::vector<pid_t> RemainingChildren() {
  std::vector<pid_t> out;
  std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/children");
  long pid = 0;
  while (in >> pid) out.push_back(static_cast<pid_t>(pid));
  return out;
}

struct Supervisor {
  pid_t server = -1;
  int out_fd = -1;     // read end of the server's output pipe
  int sig_fd = -1;     // signalfd for SIGCHLD and the stop signals
  bool stdin_open = true;
  bool stop_requested = false;
  Clock::time_point stop_at{};
  int quit_stage = 0;  // 0: nothing sent, 1: SIGINT, 2: SIGQUIT, 3: SIGKILL
  bool server_done = false;
  int server_status = 0;

  void RequestStop(const char* why) {
    if (stop_requested) return;
    stop_requested = true;
    stop_at = Clock::now();
    Note(std::string("dừng postgres (") + why + ")");
    if (!server_done) {
      kill(server, SIGINT);
      quit_stage = 1;
    }
  }

  void Escalate() {
    if (!stop_requested || server_done) return;
    auto waited = Clock::now() - stop_at;
    if (quit_stage == 1 && waited >= kQuitAfter) {
      Note("postgres chưa dừng, gửi SIGQUIT");
      kill(server, SIGQUIT);
      quit_stage = 2;
    } else if (quit_stage == 2 && waited >= kKillAfter) {
      Note("postgres vẫn chưa dừng, gửi SIGKILL");
      kill(server, SIGKILL);
      quit_stage = 3;
    }
  }

  // Reaps whatever ended; notes the server's own end.
  void Reap() {
    for (;;) {
      int status = 0;
      pid_t pid = waitpid(-1, &status, WNOHANG);
      if (pid <= 0) return;
      if (pid == server) {
        server_done = true;
        server_status = status;
      }
    }
  }

  bool DrainOutput() {
    char buf[8192];
    ssize_t n = read(out_fd, buf, sizeof buf);
    if (n > 0) {
      Forward(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return false;  // end of output (or an error we cannot act on)
  }

  void HandleSignals() {
    signalfd_siginfo info;
    while (read(sig_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      switch (info.ssi_signo) {
        case SIGCHLD: Reap(); break;
        case SIGTERM: RequestStop("SIGTERM"); break;
        case SIGINT: RequestStop("SIGINT"); break;
        case SIGHUP: RequestStop("SIGHUP"); break;
        default: break;
      }
    }
  }

  void Run() {
    while (!server_done) {
      pollfd fds[3];
      int n = 0;
      fds[n++] = {sig_fd, POLLIN, 0};
      int out_index = -1;
      if (out_fd >= 0) {
        out_index = n;
        fds[n++] = {out_fd, POLLIN, 0};
      }
      int in_index = -1;
      if (stdin_open) {
        in_index = n;
        fds[n++] = {STDIN_FILENO, POLLIN, 0};
      }
      int timeout_ms = stop_requested ? 200 : -1;
      int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
      if (r < 0 && errno != EINTR) break;
      if (r > 0) {
        if (fds[0].revents) HandleSignals();
        if (out_index >= 0 && fds[out_index].revents) {
          if (!DrainOutput()) {
            close(out_fd);
            out_fd = -1;
          }
        }
        if (in_index >= 0 && fds[in_index].revents) {
          char buf[256];
          ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
          // Anything written to us is ignored; only the end of the pipe
          // matters.
          if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            stdin_open = false;
            RequestStop("chương trình đã đóng");
          }
        }
      }
      Reap();
      Escalate();
    }
  }

  // After the postmaster ends: let its orphaned children (if it was killed)
  // finish, so the next start finds the data folder free, and pass on the
  // last of the output.
  void Finish() {
    auto until = Clock::now() + kOrphanWait;
    bool killed = false;
    for (;;) {
      Reap();
      if (out_fd >= 0) {
        pollfd p = {out_fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && !DrainOutput()) {
          close(out_fd);
          out_fd = -1;
        }
      } else {
        usleep(50 * 1000);
      }
      std::vector<pid_t> left = RemainingChildren();
      if (left.empty()) {
        int status = 0;
        if (waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) break;
      }
      if (Clock::now() >= until) {
        if (killed) break;
        for (pid_t pid : left) kill(pid, SIGKILL);
        killed = true;
        until = Clock::now() + 1s;
      }
    }
    while (out_fd >= 0 && DrainOutput()) {
      pollfd p = {out_fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
    }
  }

  int ExitStatus() const {
    if (stop_requested) {
      Note("postgres đã dừng");
      return kExitStopped;
    }
    if (WIFSIGNALED(server_status)) {
      int sig = WTERMSIG(server_status);
      Note("postgres dừng vì tín hiệu " + std::to_string(sig));
      return kExitSignalBase + sig;
    }
    int code = WIFEXITED(server_status) ? WEXITSTATUS(server_status) : 0;
    Note("postgres dừng với mã " + std::to_string(code));
    return kExitCodeBase + (code > 63 ? 63 : code);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string copy;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--copy" && i + 1 < argc) {
      copy = argv[++i];
    } else if (a == "--") {
      ++i;
      break;
    } else {
      std::fprintf(stderr, "velmora-pgsup: đối số không hợp lệ: %s\n", a.c_str());
      return kExitUsage;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "dùng: velmora-pgsup [--copy FILE] -- postgres ARGS...\n");
    return kExitUsage;
  }
  std::vector<char*> child_argv(argv + i, argv + argc);
  child_argv.push_back(nullptr);

  signal(SIGPIPE, SIG_IGN);
  if (!copy.empty()) {
    g_copy_fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_copy_fd < 0) Note("không mở được " + copy + ": " + std::strerror(errno));
  }
  // The server's children must come back to us if the postmaster dies
  // first, so we can wait for them before reporting the end.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  sigset_t mask, old_mask;
  sigemptyset(&mask);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, s);
  sigprocmask(SIG_BLOCK, &mask, &old_mask);
  Supervisor sup;
  sup.sig_fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
  int pipe_fds[2];
  if (sup.sig_fd < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
    Note(std::string("không tạo được kênh: ") + std::strerror(errno));
    return kExitNoStart;
  }
  int dev_null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t me = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    Note(std::string("không tạo được tiến trình: ") + std::strerror(errno));
    return kExitNoStart;
  }
  if (pid == 0) {
    // Should we be killed outright, the server gets an immediate shutdown.
    prctl(PR_SET_PDEATHSIG, SIGQUIT);
    if (getppid() != me) _exit(kExitNoStart);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (dev_null >= 0) dup2(dev_null, STDIN_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    execv(child_argv[0], child_argv.data());
    const char* msg = "velmora-pgsup: không chạy được postgres\n";
    WriteAll(STDERR_FILENO, msg, std::strlen(msg));
    _exit(127);
  }
  close(pipe_fds[1]);
  if (dev_null >= 0) close(dev_null);
  sup.server = pid;
  sup.out_fd = pipe_fds[0];
  fcntl(sup.out_fd, F_SETFL, fcntl(sup.out_fd, F_GETFL) | O_NONBLOCK);
  sup.Run();
  sup.Finish();
  if (!sup.stop_requested && WIFEXITED(sup.server_status) && WEXITSTATUS(sup.server_status) == 127) {
    return kExitNoStart;
  }
  return sup.ExitStatus();
}
