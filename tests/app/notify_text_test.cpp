// The text helpers of the notification code and the shape of its
// background tasks.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/notify_text.h"
#include "app/notify_time.h"

namespace velmora::app {
namespace {

using namespace std::chrono_literals;

TEST(NotifyText, HtmlEscEscapesFourCharactersAndLeavesTheApostrophe) {
  EXPECT_EQ(htmlEsc(R"(a & b <i>"x"</i> it's)"), "a &amp; b &lt;i&gt;&quot;x&quot;&lt;/i&gt; it's");
  EXPECT_EQ(htmlEsc("&amp;"), "&amp;amp;");
  EXPECT_EQ(htmlEsc("Việt Nam"), "Việt Nam");
  EXPECT_EQ(htmlEsc(""), "");
}

TEST(NotifyText, TruncateRunesCountsCharactersNotBytes) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},           // exactly n: unchanged
      {"abcd", 3, "abc…"},
      {"ạạạạ", 3, "ạạạ…"},         // two-byte characters
      {"ạạạ", 3, "ạạạ"},
      {"😀😀", 1, "😀…"},          // four-byte characters
      {"", 0, ""},
      {"a", 0, "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncateRunes(c.in, c.n), c.out) << c.in << " " << c.n;
}

TEST(NotifyText, BmpOnlyDropsCharactersAboveFFFF) {
  EXPECT_EQ(bmpOnly("🔥 Nổ 😀 view ★ ▲"), " Nổ  view ★ ▲");
  EXPECT_EQ(bmpOnly("plain"), "plain");
  EXPECT_EQ(bmpOnly("\xEF\xBF\xBF"), "\xEF\xBF\xBF");  // U+FFFF itself stays
}

TEST(NotifyText, UniqueIDsKeepsFirstOccurrenceOrder) {
  EXPECT_EQ(uniqueIDs({5, 3, 5, 1, 3, 9}), (std::vector<int64_t>{5, 3, 1, 9}));
  EXPECT_EQ(uniqueIDs({}), std::vector<int64_t>{});
}

TEST(NotifyTask, StopCancelsTheWaitAndJoins) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  auto stop = StartTask(Context(), [&](const Context& ctx) {
    started = true;
    ctx.SleepFor(1h);
    finished = true;
  });
  while (!started) std::this_thread::sleep_for(1ms);
  stop();
  // Stop returns only after the body has ended.
  EXPECT_TRUE(finished);
  stop();  // a second stop does nothing
}

TEST(NotifyTask, EndsWithItsParent) {
  auto [parent, cancel] = Context().WithCancel();
  std::atomic<bool> finished{false};
  auto stop = StartTask(parent, [&](const Context& ctx) {
    ctx.SleepFor(1h);
    finished = true;
  });
  cancel();
  for (int i = 0; i < 5000 && !finished; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(finished);
  stop();
}

}  // namespace
}  // namespace velmora::app
