#include "app/notify_time.h"

#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/timefmt.h"

namespace velmora::app {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

std::string FormatWithOffset(SysTime t, minutes offset) {
  auto local = std::chrono::floor<seconds>(t) + offset;
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss<seconds> tod{local - day};
  std::string zone = "Z";
  if (offset != minutes(0)) {
    long long m = offset.count();
    char sign = m < 0 ? '-' : '+';
    if (m < 0) m = -m;
    zone = fmt::format("{}{:02d}:{:02d}", sign, m / 60, m % 60);
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", int(ymd.year()), unsigned(ymd.month()),
                     unsigned(ymd.day()), tod.hours().count(), tod.minutes().count(), tod.seconds().count(), zone);
}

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


SysTime LocalSlotOf(SysTime t, int hour, int minute) {
  minutes off = LocalOffset(t);
  auto local_day = std::chrono::floor<days>(t + off);
  auto wall = local_day + hours(hour) + minutes(minute);
  SysTime slot = std::chrono::time_point_cast<SysTime::duration>(wall - off);
  // On a day the offset changes, the slot's own offset decides.
  if (minutes at = LocalOffset(slot); at != off)
    slot = std::chrono::time_point_cast<SysTime::duration>(wall - at);
  return slot;
}

SysTime NextLocalClock(SysTime t, int hour, int minute) {
  SysTime slot = LocalSlotOf(t, hour, minute);
  if (slot > t) return slot;
  // Noon of the next day always lies on the next local date, whatever
  // the offsets do around midnight.
  SysTime tomorrow = LocalSlotOf(t, 12, 0) + days(1);
  return LocalSlotOf(tomorrow, hour, minute);
}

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

std::string LocalRFC3339(SysTime t) { return FormatWithOffset(t, LocalOffset(t)); }

std::function<void()> StartTask(const Context& parent, std::function<void(const Context&)> body) {
  auto [ctx, cancel] = parent.WithCancel();
  auto task = std::make_shared<Task>(cancel);
  task->Run([ctx, body = std::move(body)] { body(ctx); });
  return [task] { task->Stop(); };
}

}  // namespace velmora::app
