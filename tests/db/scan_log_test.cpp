// The scan log: starting and finishing rows, the list limit and the time
// of the last successful scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

class ScanLogTest : public velmora::testing::DatabaseTest {};
class ScanLogLimitTest : public velmora::testing::DatabaseTest {};

TEST_F(ScanLogTest, StartThenFinishFillsTheRowAndLastOKScanFollowsOKRowsOnly) {
  auto none = db().LastOKScanAt(ctx());
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  auto ch = db().AddChannel(ctx(), "logged", "");
  ASSERT_TRUE(ch);
  const auto before = std::chrono::system_clock::now();
  auto id = db().StartScanLog(ctx(), ch->id, "logged");
  ASSERT_TRUE(id) << id.error().message;

  auto logs = db().ListScanLogs(ctx(), 10);
  ASSERT_TRUE(logs) << logs.error().message;
  ASSERT_EQ(logs->size(), 1u);
  const model::ScanLog& running = logs->front();
  EXPECT_EQ(running.ID, *id);
  EXPECT_EQ(running.Status, "running");
  EXPECT_EQ(running.ChannelID, std::optional<int64_t>(ch->id));
  EXPECT_EQ(running.ChannelHandle, "logged");
  EXPECT_FALSE(running.FinishedAt.has_value());
  EXPECT_LT(std::chrono::abs(running.StartedAt - before), 1min);

  // A failed scan is not a successful one.
  ASSERT_TRUE(db().FinishScanLog(ctx(), *id, 0, 0, "error", "yt-dlp lỗi"));
  none = db().LastOKScanAt(ctx());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto ok_id = db().StartScanLog(ctx(), ch->id, "logged");
  ASSERT_TRUE(ok_id);
  ASSERT_TRUE(db().FinishScanLog(ctx(), *ok_id, 50, 3, "ok", "50 video, 3 mới"));
  auto skipped = db().StartScanLog(ctx(), ch->id, "logged");
  ASSERT_TRUE(skipped);
  ASSERT_TRUE(db().FinishScanLog(ctx(), *skipped, 0, 0, "skipped", "bỏ qua"));

  logs = db().ListScanLogs(ctx(), 10);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 3u);
  EXPECT_EQ((*logs)[0].ID, *skipped);
  const model::ScanLog& ok = (*logs)[1];
  EXPECT_EQ(ok.ID, *ok_id);
  EXPECT_EQ(ok.Status, "ok");
  EXPECT_EQ(ok.Found, 50);
  EXPECT_EQ(ok.NewVideos, 3);
  EXPECT_EQ(ok.Message, "50 video, 3 mới");
  ASSERT_TRUE(ok.FinishedAt.has_value());
  EXPECT_GE(*ok.FinishedAt, ok.StartedAt);
  EXPECT_EQ((*logs)[2].Status, "error");

  auto last = db().LastOKScanAt(ctx());
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->has_value());
  EXPECT_EQ(**last, *ok.FinishedAt);
}

TEST_F(ScanLogLimitTest, LimitOutsideTheRangeReadsAs200NewestFirst) {
  ASSERT_TRUE(db().pool().Exec(ctx(), "INSERT INTO scan_logs (channel_handle, status) "
                                      "SELECT 'h' || g, 'ok' FROM generate_series(1, 1005) g"));
  struct Case {
    int limit;
    size_t rows;
  };
  const Case cases[] = {{0, 200}, {-5, 200}, {1, 1}, {3, 3}, {1000, 1000}, {1001, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto logs = db().ListScanLogs(ctx(), c.limit);
    ASSERT_TRUE(logs) << logs.error().message;
    ASSERT_EQ(logs->size(), c.rows);
    EXPECT_EQ(logs->front().ChannelHandle, "h1005");
    for (size_t i = 1; i < logs->size(); ++i) EXPECT_LT((*logs)[i].ID, (*logs)[i - 1].ID);
    EXPECT_FALSE(logs->front().ChannelID.has_value());
  }
}

}  // namespace
}  // namespace velmora::db
