// The small text helpers of the alert texts.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alerts/text.h"

namespace velmora::alerts {
namespace {

TEST(AlertText, BmpOnlyDropsCharactersAboveFFFF) {
  EXPECT_EQ(bmpOnly("🔥 Nổ 😀 view ★ ▲"), " Nổ  view ★ ▲");
  EXPECT_EQ(bmpOnly("plain"), "plain");
  EXPECT_EQ(bmpOnly("\xEF\xBF\xBF"), "\xEF\xBF\xBF");  // U+FFFF itself stays
}

TEST(AlertText, UniqueIDsKeepsFirstOccurrenceOrder) {
  EXPECT_EQ(uniqueIDs({5, 3, 5, 1, 3, 9}), (std::vector<int64_t>{5, 3, 1, 9}));
  EXPECT_EQ(uniqueIDs({}), std::vector<int64_t>{});
}

}  // namespace
}  // namespace velmora::alerts
