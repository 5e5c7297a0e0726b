// The local offset the scheduler falls back to on Windows: the C runtime's
// zone, which is the system's time zone unless TZ names one in the
// runtime's own form ("ICT-7", "CET-1CEST": name, hours west of UTC,
// summer-time name; no zoneinfo names).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/timefmt.h"
#include "scheduler/scheduler.h"

namespace velmora::scheduler {
namespace {

using namespace std::chrono_literals;

// Sets (or, with nullptr, clears) the runtime's TZ for one test and puts
// the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    _putenv_s("TZ", zone ? zone : "");
    _tzset();
  }
  ~ZoneGuard() {
    _putenv_s("TZ", old_ ? old_->c_str() : "");
    _tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The system zone's offset at `t`, from Windows itself.
std::chrono::minutes SystemOffset(std::chrono::system_clock::time_point t) {
  // FILETIME counts 100 ns steps since 1601-01-01.
  constexpr long long kFrom1601 = 11644473600LL;
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() + kFrom1601;
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(secs) * 10000000ULL;
  FILETIME ft{u.LowPart, u.HighPart};
  SYSTEMTIME utc{}, local{};
  EXPECT_TRUE(FileTimeToSystemTime(&ft, &utc));
  EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  FILETIME lft{};
  EXPECT_TRUE(SystemTimeToFileTime(&local, &lft));
  ULARGE_INTEGER l;
  l.LowPart = lft.dwLowDateTime;
  l.HighPart = lft.dwHighDateTime;
  long long diff = (static_cast<long long>(l.QuadPart) - static_cast<long long>(u.QuadPart)) / 10000000LL;
  return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::seconds(diff));
}

// The system's zone, summer time included: under Wine it is the zone TZ
// names for Wine itself, which the suite's CTest entry sets to one with
// summer time (tests/CMakeLists.txt).
TEST(DepsTest, LocalOffsetFollowsTheSystemZone) {
  ZoneGuard zone(nullptr);
  Deps d = WithDefaults({});
  for (const char* when : {"2026-01-15T12:00:00Z", "2026-07-15T12:00:00Z"}) {
    SCOPED_TRACE(when);
    auto t = *ParseTime(when);
    EXPECT_EQ(d.utc_offset(t), SystemOffset(t));
  }
}

// A zone the runtime's TZ names, east and west of UTC, by whole and half
// hours. (Its summer-time dates are the runtime's own; Wine's take the
// system zone's, so summer time is checked above instead.)
TEST(DepsTest, LocalOffsetFollowsTheRuntimesZoneVariable) {
  Deps d = WithDefaults({});
  auto winter = *ParseTime("2026-01-15T12:00:00Z");
  auto summer = *ParseTime("2026-07-15T12:00:00Z");
  struct Case {
    const char* zone;
    std::chrono::minutes offset;
  };
  const Case cases[] = {
      {"UTC0", 0min},
      {"ICT-7", 420min},
      {"NST3:30", -210min},
      {"IST-5:30", 330min},
      {"EST5", -300min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ZoneGuard zone(c.zone);
    EXPECT_EQ(d.utc_offset(winter), c.offset);
    EXPECT_EQ(d.utc_offset(summer), c.offset);
  }
}

}  // namespace
}  // namespace velmora::scheduler
