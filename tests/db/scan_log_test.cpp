// The scan log: starting and finishing rows, the list limit and the time
// of the last successful scan.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

class ScanLogTest : public velmora::testing::DatabaseTest {};
class ScanLogLimitTest : public velmora::testing::DatabaseTest {};
class ScanLogInterruptedTest : public velmora::testing::DatabaseTest {};
class ScanLogPruneTest : public velmora::testing::DatabaseTest {};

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

// A killed program or database server leaves its row "running"; the next
// connection closes it as an interrupted error, and only such rows.
TEST_F(ScanLogInterruptedTest, RunningRowsCloseAsInterruptedErrors) {
  auto ch = db().AddChannel(ctx(), "cut", "");
  ASSERT_TRUE(ch);
  auto done = db().StartScanLog(ctx(), ch->id, "cut");
  ASSERT_TRUE(done);
  ASSERT_TRUE(db().FinishScanLog(ctx(), *done, 5, 1, "ok", "5 video, 1 mới"));
  auto cut = db().StartScanLog(ctx(), ch->id, "cut");
  ASSERT_TRUE(cut);

  auto closed = db().CloseInterruptedScanLogs(ctx());
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(*closed, 1);
  auto logs = db().ListScanLogs(ctx(), 10);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 2u);
  const model::ScanLog& row = logs->front();
  EXPECT_EQ(row.ID, *cut);
  EXPECT_EQ(row.Status, "error");
  EXPECT_TRUE(row.FinishedAt.has_value());
  EXPECT_NE(row.Message.find("gián đoạn"), std::string::npos) << row.Message;
  EXPECT_EQ((*logs)[1].Status, "ok");
  EXPECT_EQ((*logs)[1].Message, "5 video, 1 mới");

  closed = db().CloseInterruptedScanLogs(ctx());
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, 0);
}

// A scan killed after it stored its listing says what it stored: the
// videos of its channel seen since it started (and before the channel's
// next scan), the new ones among them; one that stored nothing says 0.
TEST_F(ScanLogInterruptedTest, InterruptedRowsSayWhatWasStored) {
  auto ch = db().AddChannel(ctx(), "cut_stored", "");
  auto other = db().AddChannel(ctx(), "cut_other", "");
  ASSERT_TRUE(ch && other);
  auto video = [](std::string id) {
    model::VideoIn v;
    v.TikTokID = std::move(id);
    v.URL = "https://www.tiktok.com/@cut_stored/video/" + v.TikTokID;
    v.PostedAt = std::chrono::system_clock::now() - std::chrono::hours(48);
    v.Views = 1;
    return v;
  };
  auto now = [] { return std::chrono::system_clock::now(); };
  // Known before the scan; then the scan stores them again and three new.
  ASSERT_TRUE(db().UpsertVideos(ctx(), ch->id, {video("7600000000000000001"), video("7600000000000000002")},
                                now() - std::chrono::hours(2)));
  ASSERT_TRUE(db().UpsertVideos(ctx(), other->id, {video("7600000000000000009")}, now() - std::chrono::hours(2)));
  auto cut = db().StartScanLog(ctx(), ch->id, "cut_stored");
  auto idle = db().StartScanLog(ctx(), other->id, "cut_other");
  ASSERT_TRUE(cut && idle);
  std::vector<model::VideoIn> listing;
  for (const char* id : {"7600000000000000001", "7600000000000000002", "7600000000000000003",
                         "7600000000000000004", "7600000000000000005"}) {
    listing.push_back(video(id));
  }
  ASSERT_TRUE(db().UpsertVideos(ctx(), ch->id, listing, now()));

  auto closed = db().CloseInterruptedScanLogs(ctx());
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(*closed, 2);
  auto logs = db().ListScanLogs(ctx(), 10);
  ASSERT_TRUE(logs);
  std::map<int64_t, model::ScanLog> by_id;
  for (const auto& l : *logs) by_id[l.ID] = l;
  const model::ScanLog& stored = by_id[*cut];
  EXPECT_EQ(stored.Status, "error");
  EXPECT_EQ(stored.Found, 5);
  EXPECT_EQ(stored.NewVideos, 3);
  EXPECT_EQ(stored.Message,
            "Lượt quét bị gián đoạn: chương trình hoặc máy chủ cơ sở dữ liệu đã dừng giữa chừng; "
            "đã lưu 5 video (3 mới) trước khi dừng");
  const model::ScanLog& nothing = by_id[*idle];
  EXPECT_EQ(nothing.Status, "error");
  EXPECT_EQ(nothing.Found, 0);
  EXPECT_EQ(nothing.NewVideos, 0);
  EXPECT_EQ(nothing.Message, "Lượt quét bị gián đoạn: chương trình hoặc máy chủ cơ sở dữ liệu đã dừng giữa chừng");
}

// Old rows go with the snapshots, except what the scan-log page can show
// and the newest successful scan, which the signal check reads.
TEST_F(ScanLogPruneTest, KeepsTheShownRowsAndTheNewestSuccessAndProbesAnIndex) {
  ASSERT_TRUE(db().pool().Exec(ctx(), "INSERT INTO scan_logs (started_at, finished_at, channel_handle, status) "
                                      "SELECT now() - INTERVAL '100 days', now() - INTERVAL '100 days', "
                                      "'old' || g, CASE WHEN g = 7 THEN 'ok' ELSE 'error' END "
                                      "FROM generate_series(1, 20000) g"));
  ASSERT_TRUE(db().pool().Exec(ctx(), "INSERT INTO scan_logs (channel_handle, status) "
                                      "SELECT 'new' || g, 'error' FROM generate_series(1, 600) g"));
  ASSERT_TRUE(db().pool().ExecScript(ctx(), "ANALYZE scan_logs"));
  auto plan = db().pool().Exec(ctx(), "EXPLAIN SELECT max(finished_at) FROM scan_logs WHERE status = 'ok'");
  ASSERT_TRUE(plan) << plan.error().message;
  std::string text;
  for (auto r : *plan) text += r.Text(0) + "\n";
  EXPECT_EQ(text.find("Seq Scan"), std::string::npos) << text;
  EXPECT_NE(text.find("scan_logs_ok_finished_idx"), std::string::npos) << text;

  auto before = db().LastOKScanAt(ctx());
  ASSERT_TRUE(before && before->has_value());
  auto pruned = db().PruneScanLogs(ctx(), 62);
  ASSERT_TRUE(pruned) << pruned.error().message;
  EXPECT_EQ(*pruned, 20600 - 1000 - 1);
  auto left = db().pool().Exec(ctx(), "SELECT count(*), count(*) FILTER (WHERE channel_handle = 'old7') "
                                      "FROM scan_logs");
  ASSERT_TRUE(left && left->size() == 1);
  EXPECT_EQ(left->Int64(0, 0), 1001);
  EXPECT_EQ(left->Int64(0, 1), 1);
  auto shown = db().ListScanLogs(ctx(), 1000);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->size(), 1000u);
  EXPECT_EQ(shown->back().ChannelHandle, "old19601");  // 600 new rows, then the newest 400 old ones
  auto after = db().LastOKScanAt(ctx());
  ASSERT_TRUE(after && after->has_value());
  EXPECT_EQ(**after, **before);
}

}  // namespace
}  // namespace velmora::db
