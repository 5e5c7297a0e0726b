#ifdef _WIN32
// RunProcess on Windows: the child in its own job, each output stream read
// by its own thread so neither pipe can fill up and stall the child.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/windows/launch.h"

namespace velmora::platform {
namespace {

using namespace windows_impl;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kSlice{50};
// A process outside the child (left in the job, or holding a copy of the
// pipe) may keep the pipe open after the child ended.
constexpr milliseconds kExitGrace{2000};
// After the job is ended, output still arriving is read this long at most.
constexpr milliseconds kDrainAfterKill{5000};

// Reads one pipe to its end on its own thread. A blocked read can be
// abandoned: the thread's pending ReadFile is cancelled.
class PipeReader {
 public:
  PipeReader(HANDLE pipe, std::string* sink, size_t limit)
      : pipe_(pipe), sink_(sink), limit_(limit), done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PipeReader() { Abandon(); }

  HANDLE done_event() const { return done_.get(); }
  bool done() const { return WaitForSingleObject(done_.get(), 0) == WAIT_OBJECT_0; }

  // Stops reading now (if not finished) and joins the thread.
  void Abandon() {
    if (!thread_.joinable()) return;
    stop_ = true;
    while (!done()) {
      {
        std::lock_guard lock(mu_);
        if (self_) CancelSynchronousIo(self_.get());
      }
      WaitForSingleObject(done_.get(), 10);
    }
    thread_.join();
  }

 private:
  void Run() {
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    {
      std::lock_guard lock(mu_);
      self_.Reset(self);
    }
    char buf[65536];
    while (!stop_) {
      DWORD n = 0;
      if (!ReadFile(pipe_, buf, sizeof buf, &n, nullptr) || n == 0) break;  // broken pipe: the end
      size_t room = sink_->size() < limit_ ? limit_ - sink_->size() : 0;
      sink_->append(buf, std::min<size_t>(room, n));
    }
    SetEvent(done_.get());
  }

  HANDLE pipe_;
  std::string* sink_;
  size_t limit_;
  Handle done_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  Handle self_;
  std::thread thread_;
};

DWORD SliceMs(const Context& ctx) {
  auto left = std::chrono::ceil<milliseconds>(ctx.Remaining(kSlice));
  return static_cast<DWORD>(std::max<milliseconds::rep>(1, left.count()));
}

// A pipe whose read end stays with us and whose write end the child
// inherits.
bool MakeOutputPipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 0)) return false;
  read_end.Reset(r);
  write_end.Reset(w);
  return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

Result<ProcessResult> RunProcess(const Context& ctx, const ProcessOptions& opts) {
  ProcessResult result;
  if (ctx.Done()) {
    result.cancelled = ctx.Cancelled();
    result.timed_out = !result.cancelled;
    return result;
  }
  auto path = ResolveProgram(opts.program);
  if (!path) return Fail(path.error());

  Handle out_read, out_write, err_read, err_write;
  if (!MakeOutputPipe(out_read, out_write) || !MakeOutputPipe(err_read, err_write)) {
    return Fail(StartError(opts.program, ErrorText(GetLastError())));
  }
  Handle nul_in = OpenNul(false);
  if (!nul_in) return Fail(StartError(opts.program, ErrorText(GetLastError())));

  LaunchPlan plan;
  plan.program = opts.program;
  plan.path = *path;
  plan.args = opts.args;
  plan.env = opts.env;
  plan.work_dir = opts.work_dir;
  plan.in = nul_in.get();
  plan.out = out_write.get();
  plan.err = err_write.get();
  plan.kill_on_close = true;
  auto started = Launch(plan);
  // Our copies of the write ends must go, or the pipes never report their end.
  out_write.Reset();
  err_write.Reset();
  nul_in.Reset();
  if (!started) return Fail(started.error());
  HANDLE process = started->process.get();
  HANDLE job = started->job.get();

  PipeReader out_reader(out_read.get(), &result.out, opts.output_limit);
  PipeReader err_reader(err_read.get(), &result.err, opts.output_limit);

  bool ended = false;
  bool killed = false;
  Clock::time_point ended_at;
  Clock::time_point killed_at;
  auto kill_job = [&] {
    TerminateJobObject(job, 1);
    killed = true;
    killed_at = Clock::now();
  };

  for (;;) {
    bool readers_done = out_reader.done() && err_reader.done();
    if (ended && readers_done) break;

    HANDLE waits[3];
    DWORD n = 0;
    if (!ended) waits[n++] = process;
    if (!out_reader.done()) waits[n++] = out_reader.done_event();
    if (!err_reader.done()) waits[n++] = err_reader.done_event();
    WaitForMultipleObjects(n, waits, FALSE, SliceMs(ctx));

    auto now = Clock::now();
    if (!ended && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      ended = true;
      ended_at = now;
    }
    readers_done = out_reader.done() && err_reader.done();
    if (!killed && ctx.Done() && (!ended || !readers_done)) {
      result.cancelled = ctx.Cancelled();
      result.timed_out = !result.cancelled;
      kill_job();
    }
    if (!killed && ended && !readers_done && now - ended_at >= kExitGrace) kill_job();
    if (killed && now - killed_at >= kDrainAfterKill) break;
  }

  out_reader.Abandon();
  err_reader.Abandon();
  bool killed_before_end = killed && !ended;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!killed_before_end && GetExitCodeProcess(process, &code)) result.exit_code = static_cast<int>(code);
  // Closing the job (kill on close) ends whatever the program left behind.
  return result;
}

}  // namespace velmora::platform

#endif  // _WIN32
