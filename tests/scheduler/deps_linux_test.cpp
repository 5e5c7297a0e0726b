// The local offset the scheduler falls back to on Linux: the C library's
// zone, which TZ names (the zoneinfo database's rules).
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
