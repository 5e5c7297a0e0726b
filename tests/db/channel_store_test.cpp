// Channels: adding, renaming, listing, switching, deleting and the scan
// bookkeeping kept on each channel.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/database_test.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;

class ChannelStoreTest : public velmora::testing::DatabaseTest {};
class ChannelListTest : public velmora::testing::DatabaseTest {};
class ChannelDeleteTest : public velmora::testing::DatabaseTest {};

int64_t MustAdd(const std::string& handle, const std::string& name = "") {
  auto added = velmora::testing::DatabaseTest::db().AddChannel(velmora::testing::DatabaseTest::ctx(), handle, name);
  EXPECT_TRUE(added) << added.error().message;
  return added ? added->id : 0;
}

model::VideoIn Video(const std::string& id, TimePoint posted) {
  model::VideoIn v;
  v.TikTokID = id;
  v.URL = "https://www.tiktok.com/@x/video/" + id;
  v.PostedAt = posted;
  v.Views = 10;
  v.Likes = 1;
  return v;
}

TEST_F(ChannelStoreTest, AddChannelInsertsOnceAndRenamesOnlyWithAName) {
  struct Step {
    const char* handle;
    const char* name;
    bool inserted;
    const char* stored_name;
  };
  const Step steps[] = {
      {"alpha", "Alpha", true, "Alpha"},
      {"alpha", "", false, "Alpha"},           // empty name keeps the stored one
      {"alpha", "Alpha Mới", false, "Alpha Mới"},  // a name replaces it
      {"beta", "", true, ""},
      {"beta", "Beta", false, "Beta"},
  };
  std::map<std::string, int64_t> ids;
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.handle) + " / '" + s.name + "'");
    auto added = db().AddChannel(ctx(), s.handle, s.name);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(added->inserted, s.inserted);
    auto [it, first] = ids.emplace(s.handle, added->id);
    EXPECT_EQ(first, s.inserted);
    EXPECT_EQ(it->second, added->id) << "the same handle must keep its row";
    auto c = db().GetChannel(ctx(), added->id);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->Handle, s.handle);
    EXPECT_EQ(c->Name, s.stored_name);
  }
  EXPECT_NE(ids["alpha"], ids["beta"]);
}

TEST_F(ChannelStoreTest, NewChannelHasTheColumnDefaults) {
  int64_t id = MustAdd("defaults", "D");
  auto c = db().GetChannel(ctx(), id);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->ID, id);
  EXPECT_EQ(c->SecUID, "");
  EXPECT_TRUE(c->Enabled);
  EXPECT_EQ(c->ScanDepthFirst, 300);
  EXPECT_FALSE(c->FirstScanDone);
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - c->AddedAt), 1min);
  EXPECT_FALSE(c->LastScanAt.has_value());
  EXPECT_EQ(c->LastError, "");
  EXPECT_EQ(c->ConsecutiveErrors, 0);
  EXPECT_EQ(c->VideoCount, 0);
}

TEST_F(ChannelStoreTest, UnknownIdsReadAsNoRowsAndWriteAsNoError) {
  constexpr int64_t kMissing = 987654321;
  auto c = db().GetChannel(ctx(), kMissing);
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsNoRows(c.error())) << c.error().message;
  auto failed = db().ChannelScanFailed(ctx(), kMissing, "x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(IsNoRows(failed.error())) << failed.error().message;

  EXPECT_TRUE(db().SetChannelEnabled(ctx(), kMissing, false));
  EXPECT_TRUE(db().DeleteChannel(ctx(), kMissing));
  EXPECT_TRUE(db().SetChannelSecUID(ctx(), kMissing, "abc"));
  EXPECT_TRUE(db().ChannelScanned(ctx(), kMissing, "abc", "n", true));
}

TEST_F(ChannelStoreTest, SetChannelEnabledSwitchesBothWays) {
  int64_t id = MustAdd("switch");
  for (bool enabled : {false, true, false}) {
    ASSERT_TRUE(db().SetChannelEnabled(ctx(), id, enabled));
    auto c = db().GetChannel(ctx(), id);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->Enabled, enabled);
  }
}

TEST_F(ChannelStoreTest, FailuresCountUpAndSecUIDOrASuccessClearsThem) {
  int64_t id = MustAdd("failing");
  for (int want = 1; want <= 3; ++want) {
    auto n = db().ChannelScanFailed(ctx(), id, "lỗi " + std::to_string(want));
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, want);
  }
  auto c = db().GetChannel(ctx(), id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->LastError, "lỗi 3");
  EXPECT_EQ(c->ConsecutiveErrors, 3);
  ASSERT_TRUE(c->LastScanAt.has_value());

  // An empty sec_uid is no news: nothing changes.
  ASSERT_TRUE(db().SetChannelSecUID(ctx(), id, ""));
  c = db().GetChannel(ctx(), id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->SecUID, "");
  EXPECT_EQ(c->ConsecutiveErrors, 3);

  ASSERT_TRUE(db().SetChannelSecUID(ctx(), id, "MS4wLjABAAAA"));
  c = db().GetChannel(ctx(), id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->SecUID, "MS4wLjABAAAA");
  EXPECT_EQ(c->LastError, "");
  EXPECT_EQ(c->ConsecutiveErrors, 0);

  ASSERT_TRUE(db().ChannelScanFailed(ctx(), id, "again"));
  ASSERT_TRUE(db().ChannelScanned(ctx(), id, "", "", false));
  c = db().GetChannel(ctx(), id);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->LastError, "");
  EXPECT_EQ(c->ConsecutiveErrors, 0);
}

TEST_F(ChannelStoreTest, ChannelScannedFillsOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    const char* stored_name;
    const char* stored_sec;
    bool stored_first;
    const char* given_sec;
    const char* given_name;
    bool given_first;
    const char* want_name;
    const char* want_sec;
    bool want_first;
  };
  const Case cases[] = {
      {"fills an empty name", "", "", false, "S1", "Tên", true, "Tên", "S1", true},
      {"keeps a stored name", "Cũ", "S0", false, "", "Mới", false, "Cũ", "S0", false},
      {"empty name stays empty", "", "S0", true, "S2", "", false, "", "S2", true},
      {"first scan stays done", "N", "", true, "", "", false, "N", "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = MustAdd("scanned" + std::to_string(++n), c.stored_name);
    ASSERT_TRUE(db().pool().Exec(ctx(), "UPDATE channels SET sec_uid = $2, first_scan_done = $3, "
                                        "last_error = 'x', consecutive_errors = 4 WHERE id = $1",
                                 id, std::string(c.stored_sec), c.stored_first));
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(db().ChannelScanned(ctx(), id, c.given_sec, c.given_name, c.given_first));
    auto got = db().GetChannel(ctx(), id);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->Name, c.want_name);
    EXPECT_EQ(got->SecUID, c.want_sec);
    EXPECT_EQ(got->FirstScanDone, c.want_first);
    EXPECT_EQ(got->LastError, "");
    EXPECT_EQ(got->ConsecutiveErrors, 0);
    ASSERT_TRUE(got->LastScanAt.has_value());
    EXPECT_LT(std::chrono::abs(*got->LastScanAt - before), 1min);
  }
}

TEST_F(ChannelListTest, EmptyListIsAListAndChannelsComeNewestFirstWithVideoCounts) {
  auto empty = db().ListChannels(ctx());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  int64_t old_id = MustAdd("old");
  int64_t tie_a = MustAdd("tie_a");
  int64_t tie_b = MustAdd("tie_b");
  int64_t newest = MustAdd("newest");
  // Two channels added at the same instant fall back to id order.
  ASSERT_TRUE(db().pool().Exec(ctx(),
                               "UPDATE channels SET added_at = CASE handle WHEN 'old' THEN now() - interval '3 days' "
                               "WHEN 'newest' THEN now() + interval '1 day' ELSE now() - interval '1 day' END"));

  const TimePoint posted = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1);
  ASSERT_TRUE(db().UpsertVideos(ctx(), tie_a, {Video("101", posted), Video("102", posted), Video("103", posted)},
                                posted + 1h));
  ASSERT_TRUE(db().UpsertVideos(ctx(), newest, {Video("201", posted)}, posted + 1h));
  // A removed video still counts.
  ASSERT_TRUE(db().pool().Exec(ctx(), "UPDATE videos SET status = 'removed' WHERE tiktok_id = '103'"));

  auto list = db().ListChannels(ctx());
  ASSERT_TRUE(list) << list.error().message;
  std::vector<int64_t> order;
  std::map<int64_t, int> counts;
  for (const auto& c : *list) {
    order.push_back(c.ID);
    counts[c.ID] = c.VideoCount;
  }
  EXPECT_EQ(order, (std::vector<int64_t>{newest, tie_b, tie_a, old_id}));
  EXPECT_EQ(counts[tie_a], 3);
  EXPECT_EQ(counts[newest], 1);
  EXPECT_EQ(counts[old_id], 0);

  auto one = db().GetChannel(ctx(), tie_a);
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (*list)[2]);
}

TEST_F(ChannelDeleteTest, DeletingAChannelCascadesButKeepsItsScanLogRows) {
  int64_t gone = MustAdd("gone", "Gone");
  int64_t kept = MustAdd("kept", "Kept");
  const TimePoint posted = std::chrono::sys_days(std::chrono::year(2024) / 3 / 1);
  ASSERT_TRUE(db().UpsertVideos(ctx(), gone, {Video("9001", posted), Video("9002", posted)}, posted + 1h));
  ASSERT_TRUE(db().UpsertVideos(ctx(), kept, {Video("9003", posted)}, posted + 1h));
  auto log_gone = db().StartScanLog(ctx(), gone, "gone");
  auto log_kept = db().StartScanLog(ctx(), kept, "kept");
  ASSERT_TRUE(log_gone && log_kept);
  ASSERT_TRUE(db().FinishScanLog(ctx(), *log_gone, 2, 2, "ok", "xong"));

  ASSERT_TRUE(db().DeleteChannel(ctx(), gone));

  auto c = db().GetChannel(ctx(), gone);
  ASSERT_FALSE(c);
  EXPECT_TRUE(IsNoRows(c.error()));
  auto counts = db().pool().Exec(ctx(),
                                 "SELECT (SELECT count(*) FROM videos), "
                                 "(SELECT count(*) FROM video_stats), "
                                 "(SELECT count(*) FROM videos WHERE channel_id = $1)",
                                 kept);
  ASSERT_TRUE(counts) << counts.error().message;
  EXPECT_EQ(counts->Int64(0, 0), 1);
  EXPECT_EQ(counts->Int64(0, 1), 1);
  EXPECT_EQ(counts->Int64(0, 2), 1);

  auto logs = db().ListScanLogs(ctx(), 10);
  ASSERT_TRUE(logs) << logs.error().message;
  ASSERT_EQ(logs->size(), 2u);
  const model::ScanLog& survivor = (*logs)[1];  // newest first: kept, then gone
  EXPECT_EQ(survivor.ID, *log_gone);
  EXPECT_FALSE(survivor.ChannelID.has_value());
  EXPECT_EQ(survivor.ChannelHandle, "gone");
  EXPECT_EQ(survivor.Status, "ok");
  EXPECT_EQ(survivor.Found, 2);
  EXPECT_EQ((*logs)[0].ChannelID, std::optional<int64_t>(kept));
}

}  // namespace
}  // namespace velmora::db
