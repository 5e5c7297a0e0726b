// The real dependencies the scheduler falls back to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/timefmt.h"
#include "scheduler/scheduler.h"

namespace velmora::scheduler {
namespace {

using namespace std::chrono_literals;

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(DepsTest, FillsOnlyWhatIsMissing) {
  Deps mine;
  auto fixed = std::chrono::sys_days(std::chrono::year{2026} / 1 / 2) + 3h;
  mine.now = [fixed] { return fixed; };
  mine.retry_in = 5s;
  Deps d = WithDefaults(mine);
  EXPECT_EQ(d.now(), fixed);
  EXPECT_EQ(d.retry_in, 5s);
  EXPECT_EQ(d.net_poll, 10s);
  EXPECT_EQ(d.timer_cap, 60s);
  EXPECT_TRUE(d.sleep && d.lookup && d.random && d.list && d.resolve_tools && d.utc_offset);
}

TEST(DepsTest, RandomStaysInRange) {
  Deps d = WithDefaults({});
  int lo = 5000, hi = -1;
  for (int i = 0; i < 2000; ++i) {
    int v = d.random(5000);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  EXPECT_GE(lo, 0);
  EXPECT_LT(hi, 5000);
  EXPECT_LT(lo, hi);  // not a constant
  EXPECT_EQ(d.random(1), 0);
}

TEST(DepsTest, SleepEndsWithItsContext) {
  Deps d = WithDefaults({});
  EXPECT_TRUE(d.sleep(Context::Background(), 1ms));
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  EXPECT_FALSE(d.sleep(ctx, 10min));
}

TEST(DepsTest, LookupResolvesThroughTheSystem) {
  Deps d = WithDefaults({});
  auto r = d.lookup(Context::Background().WithTimeout(5s), "localhost");
  EXPECT_TRUE(r) << r.error().message;
}

TEST(DepsTest, LocalOffsetFollowsTheMachineZone) {
  Deps d = WithDefaults({});
  auto winter = *ParseTime("2026-01-15T12:00:00Z");
  auto summer = *ParseTime("2026-07-15T12:00:00Z");
  struct Case {
    const char* zone;
    std::chrono::minutes winter, summer;
  };
  const Case cases[] = {
      {"UTC", 0min, 0min},
      {"Asia/Ho_Chi_Minh", 420min, 420min},
      {"America/St_Johns", -210min, -150min},
      {"Europe/Berlin", 60min, 120min},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ZoneGuard zone(c.zone);
    EXPECT_EQ(d.utc_offset(winter), c.winter);
    EXPECT_EQ(d.utc_offset(summer), c.summer);
  }
}

}  // namespace
}  // namespace velmora::scheduler
