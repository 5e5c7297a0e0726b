// The real dependencies the scheduler falls back to.
#include <gtest/gtest.h>

#include "base/timefmt.h"
#include "scheduler/scheduler.h"

namespace velmora::scheduler {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace velmora::scheduler
