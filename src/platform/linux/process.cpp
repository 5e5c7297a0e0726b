#ifndef _WIN32
// RunProcess: one child to its end, both output streams read with poll so
// neither can fill up and stall the child, the process group killed when
// the context ends.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "platform/linux/launch.h"
#include "platform/platform.h"

namespace velmora::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the context is looked at while nothing else happens.
constexpr milliseconds kSlice{50};
// A grandchild can keep our pipes open after the child itself has ended; we
// wait this long for them to close before killing the group.
constexpr milliseconds kExitGrace{2000};
// After a kill, output still arriving from a process that left the group
// is read for at most this long.
constexpr milliseconds kDrainAfterKill{5000};

// A descriptor that becomes readable when the child ends, so an exit is
// seen at once instead of at the next time slice. -1 when the kernel has
// no pidfd; the time slices still notice the end.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

struct Stream {
  int fd = -1;
  std::string* sink = nullptr;
  size_t limit = 0;

  bool open() const { return fd >= 0; }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // Reads what is there now; closes on end of file or error.
  void Drain() {
    char buf[65536];
    for (int rounds = 0; rounds < 64; ++rounds) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        size_t room = sink->size() < limit ? limit - sink->size() : 0;
        sink->append(buf, std::min(room, static_cast<size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      Close();
      return;
    }
  }
};

// Has the child ended? Does not reap it: as long as it is an unreaped
// zombie its pid cannot be reused, so killing its process group stays safe.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    return errno == ECHILD;
  }
  return info.si_pid == pid;
}

int PollTimeoutMs(const Context& ctx) {
  auto left = std::chrono::ceil<milliseconds>(ctx.Remaining(kSlice));
  return static_cast<int>(std::max<milliseconds::rep>(1, left.count()));
}

}  // namespace

Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& opts) {
  using namespace linux_impl;
  ProcessResult result;
  if (ctx.Done()) {
    result.cancelled = ctx.Cancelled();
    result.timed_out = !result.cancelled;
    return result;
  }

  auto path = ResolveProgram(opts.program);
  if (!path) return Fail(path.error());
  Credentials creds;
  auto cred_ptr = CredentialsFor(opts.program, opts.run_as_user, creds);
  if (!cred_ptr) return Fail(cred_ptr.error());

  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) < 0) return Fail(StartError(opts.program, ErrnoText(errno)));
  if (pipe2(err_pipe, O_CLOEXEC) < 0) {
    int err = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    return Fail(StartError(opts.program, ErrnoText(err)));
  }

  LaunchPlan plan;
  plan.program = opts.program;
  plan.path = *path;
  plan.argv.push_back(opts.program);
  plan.argv.insert(plan.argv.end(), opts.args.begin(), opts.args.end());
  plan.env = MergeEnv(opts.env);
  plan.work_dir = opts.work_dir;
  plan.creds = *cred_ptr;
  plan.out_fd = out_pipe[1];
  plan.err_fd = err_pipe[1];
  // This thread waits for the child to its end, so the parent-death
  // signal (tied to the forking thread) fires only when the process dies.
  plan.die_with_parent = true;
  auto started = Launch(plan);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (!started) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return Fail(started.error());
  }
  const pid_t pid = *started;

  std::array<Stream, 2> streams{Stream{out_pipe[0], &result.out, opts.output_limit},
                                Stream{err_pipe[0], &result.err, opts.output_limit}};
  for (auto& s : streams) fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_NONBLOCK);
  int pidfd = OpenPidFd(pid);

  bool ended = false;
  bool killed = false;
  Clock::time_point ended_at;
  Clock::time_point killed_at;
  auto kill_group = [&] {
    kill(-pid, SIGKILL);
    killed = true;
    killed_at = Clock::now();
  };

  for (;;) {
    bool any_open = streams[0].open() || streams[1].open();
    if (ended && !any_open) break;

    std::array<pollfd, 3> fds{};
    std::array<Stream*, 3> owner{};
    nfds_t n = 0;
    for (auto& s : streams) {
      if (!s.open()) continue;
      fds[n] = {s.fd, POLLIN, 0};
      owner[n++] = &s;
    }
    if (pidfd >= 0 && !ended) fds[n++] = {pidfd, POLLIN, 0};
    int ready = poll(fds.data(), n, PollTimeoutMs(ctx));
    if (ready > 0) {
      for (nfds_t i = 0; i < n; ++i) {
        if (owner[i] != nullptr && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) owner[i]->Drain();
      }
    }

    auto now = Clock::now();
    if (!ended && HasEnded(pid)) {
      ended = true;
      ended_at = now;
    }
    if (!killed && ctx.Done()) {
      // A child that ended by itself just before the deadline keeps its
      // own exit status; only one we actually had to stop is marked.
      if (!ended || streams[0].open() || streams[1].open()) {
        result.cancelled = ctx.Cancelled();
        result.timed_out = !result.cancelled;
        kill_group();
      }
    }
    if (!killed && ended && now - ended_at >= kExitGrace) kill_group();
    if (killed && now - killed_at >= kDrainAfterKill) break;
  }

  for (auto& s : streams) s.Close();
  if (pidfd >= 0) close(pidfd);
  // Whatever the program left running in its group ends with the run, as
  // the job object's closing does on Windows. The child is still an
  // unreaped zombie here, so the group number cannot belong to anyone else.
  if (!killed) kill(-pid, SIGKILL);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace velmora::platform

#endif  // _WIN32
