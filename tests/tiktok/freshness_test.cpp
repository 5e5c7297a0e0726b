// A yt-dlp older than the first release that knows --impersonate is found
// but reported as unusable; a version that cannot be read does not block.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tiktok/fake_ytdlp.h"
#include "tiktok/tools.h"

namespace velmora::tiktok {
namespace {

TEST(YtDlpTooOld, JudgesReleaseDates) {
  struct Case {
    std::string version;
    bool old;
  };
  const std::vector<Case> cases = {
      {"2023.03.04", true},
      {"2024.03.09", true},
      {"2023.12.31", true},
      {"2024.03.10", false},
      {"2024.03.10.232305", false},  // a nightly build
      {"2024.04.09", false},
      {"2026.10.26", false},
      {"  2021.12.27", true},
      {"garbage", false},
      {"", false},
      {"4.4.1", false},       // not a date
      {"2023.3.4", true},
      {"20230.03.04", false},  // not a date either
      {"2023.03", false},
  };
  for (const Case& c : cases) EXPECT_EQ(YtDlpTooOld(c.version), c.old) << c.version;
}

class FreshnessTest : public testing::FakeYtDlpTest {};

TEST_F(FreshnessTest, CheckRowAndVersionOfTheFoundYtDlp) {
  struct Case {
    std::string printed;
    bool ok;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"2023.03.04", false,
       "yt-dlp 2023.03.04 quá cũ, không đọc được TikTok (cần bản 2024.03.10 trở lên, có --impersonate) — tải bản mới "
       "ở mục Công cụ"},
      {"2024.03.10", true, ""},
      {"not a version at all", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    Control("match=--version stdout='" + c.printed + "'");
    EXPECT_EQ(YtDlpVersion(Context::Background(), tools().YtDlp), c.printed);
    EXPECT_EQ(YtDlpTooOld(YtDlpVersion(Context::Background(), tools().YtDlp)), !c.ok);
    std::vector<ToolCheck> rows = Check(Context::Background(), tools());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].Name, "yt-dlp");
    EXPECT_EQ(rows[0].Path, tools().YtDlp);
    EXPECT_EQ(rows[0].Version, c.printed);
    EXPECT_EQ(rows[0].OK, c.ok);
    EXPECT_EQ(rows[0].Error, c.error);
  }
  // A program that prints nothing gives no version.
  Control("match=--version exit=3");
  EXPECT_EQ(YtDlpVersion(Context::Background(), tools().YtDlp), "");
  EXPECT_EQ(YtDlpVersion(Context::Background(), ""), "");
}

}  // namespace
}  // namespace velmora::tiktok
