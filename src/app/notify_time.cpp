#include "app/notify_time.h"

#include <memory>
#include <mutex>
#include <thread>

#include "base/timefmt.h"

namespace velmora::app {
namespace {

// Owns the task's thread; whoever drops the last reference stops it.
class Task {
 public:
  Task(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Task() { Stop(); }
  void Run(std::function<void()> fn) { thread_ = std::thread(std::move(fn)); }
  void Stop() {
    std::call_once(once_, [this] {
      cancel_();
      // A stop requested from the task itself only cancels: joining there
      // would wait for ever.
      if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
          thread_.detach();
        else
          thread_.join();
      }
    });
  }

 private:
  std::function<void()> cancel_;
  std::thread thread_;
  std::once_flag once_;
};

}  // namespace

std::optional<SysTime> ParseRFC3339(std::string_view text) {
  auto t = ParseTime(text);
  if (!t) return std::nullopt;
  // ParseTime also reads PostgreSQL's forms; RFC 3339 wants the "T" and
  // an explicit zone.
  if (text.size() < 20 || (text[10] != 'T' && text[10] != 't')) return std::nullopt;
  char last = text.back();
  bool zulu = last == 'Z' || last == 'z';
  bool numeric = text.size() >= 25 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-') &&
                 text[text.size() - 3] == ':';
  if (!zulu && !numeric) return std::nullopt;
  return t;
}

std::string UTCKey(SysTime t) { return FormatTime(t); }

std::string LocalRFC3339(SysTime t) { return FormatLocal(t, LocalOffset(t)); }

std::function<void()> StartTask(const Context& parent, std::function<void(const Context&)> body) {
  auto [ctx, cancel] = parent.WithCancel();
  auto task = std::make_shared<Task>(cancel);
  task->Run([ctx, body = std::move(body)] { body(ctx); });
  return [task] { task->Stop(); };
}

}  // namespace velmora::app
