#ifndef _WIN32
// Spawn: a long-running child with its output in a log file and, on
// request, a lifeline pipe on its stdin.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "platform/linux/launch.h"
#include "platform/platform.h"

namespace velmora::platform {
namespace {

class LinuxChild final : public Child {
 public:
  LinuxChild(pid_t pid, int lifeline_fd) : pid_(pid), lifeline_fd_(lifeline_fd) {}

  ~LinuxChild() override {
    CloseLifeline();
    std::lock_guard lock(mu_);
    if (!ReapLocked(false)) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      ReapLocked(true);
    }
  }

  int Pid() const override { return pid_; }

  bool Wait(std::chrono::milliseconds timeout) override {
    auto until = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (ReapLocked(false)) return true;
      }
      auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      // Short sleeps first: most waits follow a Terminate and end quickly.
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
  }

  std::optional<int> ExitCode() override {
    std::lock_guard lock(mu_);
    if (!ReapLocked(false)) return std::nullopt;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  void Terminate() override {
    std::lock_guard lock(mu_);
    // Reaping happens under the same lock, so the pid is still ours here.
    if (!reaped_) kill(pid_, SIGTERM);
  }

  void Kill() override {
    std::lock_guard lock(mu_);
    if (reaped_) {
      // Members of the group may outlive its leader; the group keeps its
      // number reserved while any of them lives.
      kill(-pid_, SIGKILL);
      return;
    }
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);  // in case it left its group
  }

 private:
  // True once the child has ended and been reaped. Caller holds mu_.
  bool ReapLocked(bool block) {
    if (reaped_) return true;
    for (;;) {
      pid_t r = waitpid(pid_, &status_, block ? 0 : WNOHANG);
      if (r < 0 && errno == EINTR) continue;
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        return true;
      }
      return false;
    }
  }

  void CloseLifeline() {
    std::lock_guard lock(mu_);
    if (lifeline_fd_ >= 0) close(lifeline_fd_);
    lifeline_fd_ = -1;
  }

  const pid_t pid_;
  std::mutex mu_;
  int lifeline_fd_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace

Result<std::unique_ptr<Child>> Spawn(const SpawnOptions& opts) {
  using namespace linux_impl;
  auto path = ResolveProgram(opts.program);
  if (!path) return Fail(path.error());
  Credentials creds;
  auto cred_ptr = CredentialsFor(opts.program, opts.run_as_user, creds);
  if (!cred_ptr) return Fail(cred_ptr.error());

  int log_fd = -1;
  if (!opts.log_file.empty()) {
    log_fd = open(opts.log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log_fd < 0) {
      return Fail(StartError(opts.program, "không mở được file nhật ký " + opts.log_file + ": " +
                                               ErrnoText(errno)));
    }
  }
  // Only we hold the write end (CLOEXEC keeps it out of every other child),
  // so the child reads end-of-file exactly when we are gone.
  int lifeline[2] = {-1, -1};
  if (opts.lifeline && pipe2(lifeline, O_CLOEXEC) < 0) {
    int err = errno;
    if (log_fd >= 0) close(log_fd);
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
  plan.in_fd = lifeline[0];
  plan.out_fd = log_fd;
  plan.err_fd = log_fd;
  auto started = Launch(plan);
  if (log_fd >= 0) close(log_fd);
  if (lifeline[0] >= 0) close(lifeline[0]);
  if (!started) {
    if (lifeline[1] >= 0) close(lifeline[1]);
    return Fail(started.error());
  }
  return std::unique_ptr<Child>(std::make_unique<LinuxChild>(*started, lifeline[1]));
}

}  // namespace velmora::platform

#endif  // _WIN32
