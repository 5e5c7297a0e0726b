#ifdef _WIN32
// Spawn on Windows: the child in its own job; with a lifeline the job dies
// with our handle to it, and the child's stdin is a pipe only we write to.
#include <mutex>

#include "platform/platform.h"
#include "platform/windows/launch.h"

namespace velmora::platform {
namespace {

using namespace windows_impl;

class WindowsChild final : public Child {
 public:
  WindowsChild(Started started, Handle lifeline)
      : process_(std::move(started.process)),
        job_(std::move(started.job)),
        pid_(static_cast<int>(started.pid)),
        lifeline_(std::move(lifeline)) {}

  ~WindowsChild() override {
    std::lock_guard lock(mu_);
    lifeline_.Reset();
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      killed_ = true;
      TerminateJobObject(job_.get(), 1);
      WaitForSingleObject(process_.get(), 5000);
    }
  }

  int Pid() const override { return pid_; }

  bool Wait(std::chrono::milliseconds timeout) override {
    auto ms = timeout.count() < 0 ? 0 : timeout.count();
    DWORD wait = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
    return WaitForSingleObject(process_.get(), wait) == WAIT_OBJECT_0;
  }

  std::optional<int> ExitCode() override {
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    std::lock_guard lock(mu_);
    DWORD code = 0;
    if (killed_ || !GetExitCodeProcess(process_.get(), &code)) return -1;
    return static_cast<int>(code);
  }

  // With a lifeline the child learns it should stop from end-of-file on
  // its stdin (it shuts down in its own way). Without one there is no
  // polite signal for a windowless process: it is ended.
  void Terminate() override {
    std::lock_guard lock(mu_);
    if (lifeline_) {
      lifeline_.Reset();
      return;
    }
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      killed_ = true;
      TerminateProcess(process_.get(), 1);
    }
  }

  void Kill() override {
    std::lock_guard lock(mu_);
    if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) killed_ = true;
    TerminateJobObject(job_.get(), 1);
  }

 private:
  Handle process_;
  Handle job_;
  const int pid_;
  std::mutex mu_;
  Handle lifeline_;
  bool killed_ = false;
};

}  // namespace

Result<std::unique_ptr<Child>> Spawn(const SpawnOptions& opts) {
  auto path = ResolveProgram(opts.program);
  if (!path) return Fail(path.error());

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle log;
  if (!opts.log_file.empty()) {
    log.Reset(CreateFileW(Widen(opts.log_file).c_str(), FILE_APPEND_DATA,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) {
      return Fail(StartError(opts.program, "không mở được file nhật ký " + opts.log_file + ": " +
                                               ErrorText(GetLastError())));
    }
  } else {
    log = OpenNul(true);
    if (!log) return Fail(StartError(opts.program, ErrorText(GetLastError())));
  }

  Handle stdin_read;
  Handle lifeline;  // the write end; only we hold it
  if (opts.lifeline) {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return Fail(StartError(opts.program, ErrorText(GetLastError())));
    stdin_read.Reset(r);
    lifeline.Reset(w);
    SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0);
  } else {
    stdin_read = OpenNul(false);
    if (!stdin_read) return Fail(StartError(opts.program, ErrorText(GetLastError())));
  }

  LaunchPlan plan;
  plan.program = opts.program;
  plan.path = *path;
  plan.args = opts.args;
  plan.env = opts.env;
  plan.work_dir = opts.work_dir;
  plan.in = stdin_read.get();
  plan.out = log.get();
  plan.err = log.get();
  plan.kill_on_close = opts.lifeline;
  plan.show_window = opts.show_window;
  auto started = Launch(plan);
  if (!started) return Fail(started.error());
  return std::unique_ptr<Child>(std::make_unique<WindowsChild>(std::move(*started), std::move(lifeline)));
}

}  // namespace velmora::platform

#endif  // _WIN32
