#pragma once
// A sample alert as the store would hand it over, and small helpers shared
// by the notify tests.
#include <chrono>
#include <string>
#include <vector>

#include "base/timefmt.h"
#include "model/rule.h"
#include "notify/telegram.h"
#include "support/helpers.h"

namespace velmora::notify::testing {

// Alert 812 of channel abc: first firing, 120.000 views, posted 10 hours
// ago at 07:07 UTC on 5 March (14:07 in Vietnam), hook transcribed.
inline model::Alert SampleAlert() {
  model::Alert a;
  a.ID = 812;
  a.RuleName = "Nổ 24h";
  a.RuleDesc = "≤24h & ≥100.000 view";
  a.Views = 120000;
  a.AgeHours = 10.0;
  a.FireCount = 1;
  a.Video.ChannelHandle = "abc";
  a.Video.URL = "https://www.tiktok.com/@abc/video/7300000000000000001";
  a.Video.Caption = "  Mẹo nấu ăn #fyp \n";
  a.Video.PostedAt = *ParseTime("2024-03-05T07:07:00Z");
  a.Video.Duration = 37;
  a.Video.Comments = 1530;
  a.Video.Shares = 45600;
  a.Video.Saves = 999;
  a.Video.HookText = "  XIN CHÀO. bạn ổn không?tôi ổn ";
  a.Video.HookLabel = "Câu hỏi";
  a.Video.HookStatus = "ok";
  return a;
}

// Records the waits asked for and ends none early (unless the context has).
struct RecordedWaits {
  std::vector<long long> seconds;
  WaitFunc Func() {
    return [this](const Context& ctx, std::chrono::seconds d) {
      seconds.push_back(d.count());
      return !ctx.Done();
    };
  }
};

// A loopback port nothing listens on (bound, then released).
inline int ClosedPort() { return velmora::testing::ClosedLoopbackPort(); }

}  // namespace velmora::notify::testing
