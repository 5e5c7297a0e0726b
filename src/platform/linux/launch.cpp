#ifndef _WIN32

#include "platform/linux/launch.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/platform.h"
#include "base/cause.h"

extern char** environ;

namespace velmora::platform::linux_impl {
namespace {

// Which step failed in the child; sent back with errno over a CLOEXEC pipe
// that closes unread when exec succeeds.
enum Stage : int { kStageSetup = 1, kStageFork, kStageCreds, kStageChdir, kStageExec };

struct Report {
  int stage;
  int err;
};

int ReadFull(int fd, void* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = read(fd, static_cast<char*>(buf) + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(got);
}

void WaitReap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void ChildFail(int report_fd, int stage) {
  Report r{stage, errno};
  ssize_t ignored = write(report_fd, &r, sizeof r);
  (void)ignored;
  _exit(127);
}

// The parent-death signal of the guard; blocked and waited for, never
// delivered to a handler.
constexpr int kParentGone = SIGUSR1;

// Runs in the guard (the forked child that leads the program's process
// group) once the program has been forked: waits for the program and ends
// the same way, or kills the whole group when our process ends or a stop
// signal arrives. Async-signal-safe calls only.
[[noreturn]] void GuardMain(pid_t program, const sigset_t& waited) {
  // The guard holds copies of the pipes the caller reads; they must close
  // with the program, not with the guard's own end.
  close_range(0, ~0U, 0);
  // A copy of a large process must not dump core when it mirrors a crash.
  struct rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  for (;;) {
    siginfo_t info;
    int sig = sigwaitinfo(&waited, &info);
    if (sig < 0) continue;
    if (sig != SIGCHLD) {
      kill(-getpgrp(), SIGKILL);
      _exit(137);
    }
    int status = 0;
    pid_t got = waitpid(program, &status, WNOHANG);
    if (got != program) continue;
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    int term = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(term, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, term);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    kill(getpid(), term);
    _exit(128 + term);
  }
}

// Runs in the forked child: async-signal-safe calls only, no allocation.
[[noreturn]] void ChildMain(const LaunchPlan& plan, pid_t parent, const int src[3], int report_fd, char* const* argv,
                            char* const* envp) {
  // A handler or an ignored signal of ours must not leak into the program
  // (an ignored SIGPIPE would survive exec and change how pipes behave).
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Its own session and process group, so the whole tree can be killed.
  if (setsid() < 0) ChildFail(report_fd, kStageSetup);
  if (plan.detach) {
    pid_t pid = fork();
    if (pid < 0) ChildFail(report_fd, kStageFork);
    if (pid > 0) _exit(0);
  } else if (plan.die_with_parent) {
    sigset_t waited;
    sigemptyset(&waited);
    for (int sig : {SIGCHLD, kParentGone, SIGTERM, SIGINT, SIGHUP}) sigaddset(&waited, sig);
    sigprocmask(SIG_BLOCK, &waited, nullptr);
    if (prctl(PR_SET_PDEATHSIG, kParentGone) < 0) ChildFail(report_fd, kStageSetup);
    // The parent may have ended before the request above took effect.
    if (getppid() != parent) _exit(137);
    pid_t program = fork();
    if (program < 0) ChildFail(report_fd, kStageFork);
    if (program > 0) GuardMain(program, waited);
    sigprocmask(SIG_SETMASK, &none, nullptr);
  }

  // Move the three sources above 2 first so dup2 cannot clobber one with
  // another, then put them in place (dup2 clears CLOEXEC on the copy).
  int high[3];
  for (int i = 0; i < 3; ++i) {
    high[i] = fcntl(src[i], F_DUPFD_CLOEXEC, 3);
    if (high[i] < 0) ChildFail(report_fd, kStageSetup);
  }
  for (int i = 0; i < 3; ++i) {
    if (dup2(high[i], i) < 0) ChildFail(report_fd, kStageSetup);
  }
  // Descriptors some library opened without CLOEXEC must not reach the
  // program: a stray copy of another child's pipe would keep it open.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  if (plan.creds != nullptr) {
    const Credentials& c = *plan.creds;
    if (setgroups(c.groups.size(), c.groups.data()) < 0) ChildFail(report_fd, kStageCreds);
    if (setgid(c.gid) < 0) ChildFail(report_fd, kStageCreds);
    if (setuid(c.uid) < 0) ChildFail(report_fd, kStageCreds);
  }
  // After dropping rights, so the folder must be enterable by that user.
  if (!plan.work_dir.empty() && chdir(plan.work_dir.c_str()) < 0) ChildFail(report_fd, kStageChdir);

  execve(plan.path.c_str(), argv, envp);
  ChildFail(report_fd, kStageExec);
}

std::vector<char*> CPointers(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string ErrnoText(int err) {
  switch (err) {
    case ENOENT:
      return "không tìm thấy file hoặc thư mục";
    case EACCES:
    case EPERM:
      return "không có quyền";
    case ENOEXEC:
      return "không phải chương trình chạy được";
    case ENOTDIR:
      return "không phải thư mục";
    default:
      return ExplainErrno(err);
  }
}

Error StartError(const std::string& program, const std::string& reason) {
  return Error("không chạy được " + program + ": " + reason);
}

Result<Credentials> LookupUser(const std::string& user) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 4096);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || found == nullptr) return Fail("không có người dùng hệ thống " + user);

  Credentials c;
  c.name = user;
  c.uid = pw.pw_uid;
  c.gid = pw.pw_gid;
  int n = 32;
  for (;;) {
    c.groups.resize(static_cast<size_t>(n));
    int want = n;
    if (getgrouplist(user.c_str(), c.gid, c.groups.data(), &want) >= 0) {
      c.groups.resize(static_cast<size_t>(want));
      break;
    }
    n = want > n ? want : n * 2;
  }
  return c;
}

Result<const Credentials*> CredentialsFor(const std::string& program, const std::string& user,
                                          Credentials& store) {
  if (user.empty() || geteuid() != 0) return nullptr;
  auto c = LookupUser(user);
  if (!c) return Fail(StartError(program, c.error().message));
  store = std::move(*c);
  return &store;
}

Result<std::string> ResolveProgram(const std::string& program) {
  if (program.empty()) return Fail(StartError(program, "thiếu tên chương trình"));
  if (program.find('/') != std::string::npos) return program;
  std::string found = LookPath(program);
  if (found.empty()) return Fail(StartError(program, "không tìm thấy trên PATH"));
  return found;
}

std::vector<std::string> MergeEnv(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : extra) {
    std::string prefix = name + "=";
    bool replaced = false;
    for (auto& entry : env) {
      if (entry.starts_with(prefix)) {
        entry = prefix + value;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(prefix + value);
  }
  return env;
}

Result<pid_t> Launch(const LaunchPlan& plan) {
  std::vector<char*> argv = CPointers(plan.argv);
  std::vector<char*> envp = CPointers(plan.env);

  int devnull = -1;
  if (plan.in_fd < 0 || plan.out_fd < 0 || plan.err_fd < 0) {
    devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) return Fail(StartError(plan.program, ErrnoText(errno)));
  }
  const int src[3] = {plan.in_fd >= 0 ? plan.in_fd : devnull, plan.out_fd >= 0 ? plan.out_fd : devnull,
                      plan.err_fd >= 0 ? plan.err_fd : devnull};

  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) {
    int err = errno;
    if (devnull >= 0) close(devnull);
    return Fail(StartError(plan.program, ErrnoText(err)));
  }

  const pid_t self = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    ChildMain(plan, self, src, report[1], argv.data(), envp.data());
  }
  int fork_err = errno;
  close(report[1]);
  if (devnull >= 0) close(devnull);
  if (pid < 0) {
    close(report[0]);
    return Fail(StartError(plan.program, ErrnoText(fork_err)));
  }

  Report r{};
  int got = ReadFull(report[0], &r, sizeof r);
  close(report[0]);
  if (got == static_cast<int>(sizeof r) || plan.detach) WaitReap(pid);
  if (got != static_cast<int>(sizeof r)) return plan.detach ? 0 : pid;

  switch (r.stage) {
    case kStageCreds:
      return Fail(StartError(plan.program, "không đổi được sang người dùng " +
                                               (plan.creds ? plan.creds->name : std::string()) + ": " +
                                               ErrnoText(r.err)));
    case kStageChdir:
      return Fail(StartError(plan.program,
                             "không vào được thư mục " + plan.work_dir + ": " + ErrnoText(r.err)));
    default:
      return Fail(StartError(plan.program, ErrnoText(r.err)));
  }
}

}  // namespace velmora::platform::linux_impl

#endif  // _WIN32
