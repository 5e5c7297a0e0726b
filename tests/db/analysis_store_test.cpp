// Transcripts, the videos an analysis reads, script groups and the
// summary of a channel's latest analysis.
#include <gtest/gtest.h>

#include "db/hook_fixture.h"
#include "db/opening.h"
#include "support/helpers.h"

namespace velmora::db {
namespace {

using model::GroupVideo;
using model::ScriptGroup;
using velmora::testing::IDs;

class AnalysisStoreTest : public testing::StoreTest {
 protected:
  static ScriptGroup Group(int64_t rep, std::vector<int64_t> members, int64_t total_views = 0) {
    ScriptGroup g{.RepVideoID = rep, .NVideos = static_cast<int>(members.size()), .TotalViews = total_views};
    g.AvgViews = members.empty() ? 0 : total_views / static_cast<int64_t>(members.size());
    for (int64_t id : members) g.Videos.push_back(GroupVideo{.ID = id});
    return g;
  }

  // (threshold, representative) of the channel's stored groups, in the
  // list's order, with their member ids.
  struct Stored {
    double threshold;
    int64_t rep;
    std::vector<int64_t> members;
    bool operator==(const Stored&) const = default;
  };
  std::vector<Stored> StoredGroups(int64_t channel) {
    auto groups = db().ListScriptGroups(ctx(), channel);
    EXPECT_TRUE(groups) << groups.error().message;
    std::vector<Stored> out;
    if (!groups) return out;
    for (const auto& g : *groups) {
      Stored s{g.Threshold, g.RepVideoID, {}};
      for (const auto& v : g.Videos) s.members.push_back(v.ID);
      out.push_back(s);
    }
    return out;
  }
};

TEST(OpeningTest, FirstWordsJoinedBySingleSpaces) {
  struct Case {
    const char* name;
    std::string text;
    int n;
    std::string want;
  };
  const Case cases[] = {
      {"fewer words than asked", "một hai ba bốn năm", 14, "một hai ba bốn năm"},
      {"cut after n", "một hai ba bốn năm", 3, "một hai ba"},
      {"runs of white space", "  một\t\thai \n\r ba   ", 14, "một hai ba"},
      {"unicode spaces", "một\u00a0hai\u3000ba\u2003bốn", 3, "một hai ba"},
      {"non-space multibyte kept", "Xin chào\u2014các bạn", 14, "Xin chào\u2014các bạn"},
      {"empty", "", 14, ""},
      {"only spaces", " \t\n ", 14, ""},
      {"zero words", "một hai", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Opening(c.text, c.n), c.want);
  }
}

TEST_F(AnalysisStoreTest, TranscriptUpsertReplacesEverythingAndRefreshesTheTime) {
  int64_t v = Video(Channel("tx"));
  auto missing = db().GetTranscript(ctx(), v);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(*missing);

  ASSERT_TRUE(db().UpsertTranscript(ctx(), v, "xin chào các bạn", "asr", "ok", 4));
  Sql("UPDATE transcripts SET created_at = now() - interval '3 days' WHERE video_id = $1", v);
  ASSERT_TRUE(db().UpsertTranscript(ctx(), v, "không tải được phụ đề", "whisper", "fail", 0));

  auto got = db().GetTranscript(ctx(), v);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->VideoID, v);
  EXPECT_EQ((*got)->Text, "không tải được phụ đề");
  EXPECT_EQ((*got)->Source, "whisper");
  EXPECT_EQ((*got)->Status, "fail");
  EXPECT_EQ((*got)->Words, 0);
  EXPECT_LT(std::chrono::abs((*got)->CreatedAt - std::chrono::system_clock::now()), std::chrono::minutes(1));
}

TEST_F(AnalysisStoreTest, GetTranscriptsKeysByVideoAndSkipsMissing) {
  int64_t ch = Channel("txs");
  int64_t a = Video(ch), b = Video(ch), none = Video(ch);
  ASSERT_TRUE(db().UpsertTranscript(ctx(), a, "một hai", "asr", "ok", 2));
  ASSERT_TRUE(db().UpsertTranscript(ctx(), b, "", "", "music", 0));

  auto got = db().GetTranscripts(ctx(), {a, b, none, 9999});
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at(a).Text, "một hai");
  EXPECT_EQ(got->at(a).Words, 2);
  EXPECT_EQ(got->at(b).Status, "music");
  EXPECT_FALSE(got->contains(none));
}

TEST_F(AnalysisStoreTest, GetTranscriptsOfNoVideosSendsNoQuery) {
  auto closed = ClosedDB();
  ASSERT_TRUE(closed);
  auto got = closed->GetTranscripts(ctx(), {});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->empty());
}

TEST_F(AnalysisStoreTest, TopVideosMostViewedActiveOfTheChannel) {
  int64_t ch = Channel("top");
  int64_t other = Channel("other");
  int64_t big = Video(ch, {.views = 5000});
  int64_t tie_old = Video(ch, {.views = 3000});
  int64_t tie_new = Video(ch, {.views = 3000});
  int64_t small = Video(ch, {.views = 10});
  Video(ch, {.views = 99999, .status = "removed"});
  Video(other, {.views = 99999});
  EXPECT_EQ(IDs(db().TopVideosForAnalysis(ctx(), ch, 3, 0)), (std::vector<int64_t>{big, tie_new, tie_old}));
  EXPECT_EQ(IDs(db().TopVideosForAnalysis(ctx(), ch, 10, 0)),
            (std::vector<int64_t>{big, tie_new, tie_old, small}));
}

TEST_F(AnalysisStoreTest, TopVideosCountOutsideOneTo500ReadsAs20) {
  int64_t ch = Channel("count");
  Sql("INSERT INTO videos (tiktok_id, channel_id, url, posted_at, views) "
      "SELECT 'count-' || i, $1, 'https://example.invalid/v', now() - interval '1 day', i "
      "FROM generate_series(1, 25) i",
      ch);
  for (int n : {0, -3, 501}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(IDs(db().TopVideosForAnalysis(ctx(), ch, n, 0)).size(), 20u);
  }
  EXPECT_EQ(IDs(db().TopVideosForAnalysis(ctx(), ch, 500, 0)).size(), 25u);
}

TEST_F(AnalysisStoreTest, TopVideosMonthsAreCalendarMonths) {
  int64_t ch = Channel("months");
  auto at = [&](const char* age) {
    auto r = Sql("INSERT INTO videos (tiktok_id, channel_id, url, posted_at) "
                 "VALUES (gen_random_uuid()::text, $1, 'https://example.invalid/v', now() - $2::interval) "
                 "RETURNING id",
                 ch, age);
    return r.empty() ? int64_t{0} : r.Int64(0, 0);
  };
  // Six calendar months are at least 181 days, so "just inside" is older
  // than 180 days.
  int64_t inside = at("6 months -1 hour");
  int64_t outside = at("6 months 1 hour");
  int64_t recent = at("2 days");
  EXPECT_EQ(IDs(db().TopVideosForAnalysis(ctx(), ch, 20, 6)), (std::vector<int64_t>{recent, inside}));
  EXPECT_EQ(IDs(db().TopVideosForAnalysis(ctx(), ch, 20, 0)), (std::vector<int64_t>{recent, outside, inside}));
}

TEST_F(AnalysisStoreTest, ReplaceKeepsTheOtherThreshold) {
  int64_t ch = Channel("replace");
  std::vector<int64_t> v;
  for (int i = 0; i < 6; ++i) v.push_back(Video(ch, {.views = 100 * (i + 1)}));
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {Group(v[0], {v[0], v[1]}, 300)}, 0.95));
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {Group(v[2], {v[2], v[3]}, 700)}, 0.80));
  auto before95 = Sql("SELECT id FROM script_groups WHERE threshold = 0.95");

  // 0.8 is the stored 0.80: the old 0.80 group goes, the 0.95 one stays.
  ASSERT_TRUE(db().ReplaceScriptGroups(
      ctx(), ch, {Group(v[4], {v[4], v[5]}, 1100), Group(v[1], {v[1], v[2], v[3]}, 900)}, 0.8));
  EXPECT_EQ(StoredGroups(ch), (std::vector<Stored>{{0.95, v[0], {v[1], v[0]}},
                                                   {0.80, v[4], {v[5], v[4]}},
                                                   {0.80, v[1], {v[3], v[2], v[1]}}}));
  auto after95 = Sql("SELECT id FROM script_groups WHERE threshold = 0.95");
  ASSERT_EQ(after95.size(), 1);
  EXPECT_EQ(after95.Int64(0, 0), before95.Int64(0, 0));

  // An empty analysis clears that threshold only.
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {}, 0.80));
  EXPECT_EQ(StoredGroups(ch), (std::vector<Stored>{{0.95, v[0], {v[1], v[0]}}}));
}

TEST_F(AnalysisStoreTest, ReplaceReadsOnlyTheStoredFieldsAndIgnoresRepeatedMembers) {
  int64_t ch = Channel("fields");
  int64_t other = Channel("elsewhere");
  int64_t a = Video(ch, {.views = 10}), b = Video(ch, {.views = 20});
  ScriptGroup g = Group(a, {a, b, a}, 30);
  g.ID = 777;
  g.ChannelID = other;  // the argument decides the channel
  g.Threshold = 0.5;
  g.Text = "không lưu";
  g.Label = "không lưu";
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {g}, 0.95));

  auto groups = db().ListScriptGroups(ctx(), ch);
  ASSERT_TRUE(groups) << groups.error().message;
  ASSERT_EQ(groups->size(), 1u);
  const ScriptGroup& got = groups->front();
  EXPECT_NE(got.ID, 777);
  EXPECT_EQ(got.ChannelID, ch);
  EXPECT_EQ(got.Threshold, 0.95);
  EXPECT_EQ(got.NVideos, 3);
  EXPECT_EQ(got.TotalViews, 30);
  EXPECT_EQ(got.AvgViews, 10);
  EXPECT_EQ(got.Text, "");
  EXPECT_EQ(got.Label, "");
  ASSERT_EQ(got.Videos.size(), 2u);
  EXPECT_EQ(got.Videos[0].ID, b);
  EXPECT_EQ(got.Videos[1].ID, a);
  auto none = db().ListScriptGroups(ctx(), other);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(AnalysisStoreTest, ReplaceFailingAtTheThirdGroupKeepsThePreviousGroups) {
  int64_t ch = Channel("rollback");
  std::vector<int64_t> v;
  for (int i = 0; i < 4; ++i) v.push_back(Video(ch, {.views = 10 * (i + 1)}));
  const int64_t kMissing = 999999;
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {Group(v[0], {v[0], v[1]}, 30)}, 0.80));
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {Group(v[3], {v[3]}, 40)}, 0.95));
  const std::vector<Stored> before = StoredGroups(ch);

  struct Case {
    const char* name;
    ScriptGroup third;
  };
  const Case cases[] = {
      {"representative does not exist", Group(kMissing, {v[2]}, 30)},
      {"member does not exist", Group(v[2], {v[2], kMissing}, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = db().ReplaceScriptGroups(ctx(), ch, {Group(v[1], {v[1]}, 20), Group(v[2], {v[2]}, 30), c.third},
                                         0.80);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sqlstate, "23503");  // foreign key violation
    EXPECT_EQ(StoredGroups(ch), before);
  }
  // The pool is usable afterwards (the failed transaction was rolled back).
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {Group(v[2], {v[2]}, 30)}, 0.80));
  EXPECT_EQ(StoredGroups(ch), (std::vector<Stored>{{0.95, v[3], {v[3]}}, {0.80, v[2], {v[2]}}}));
}

TEST_F(AnalysisStoreTest, ListGroupsWithoutAnalysisIsEmpty) {
  int64_t ch = Channel("never");
  Video(ch);
  auto groups = db().ListScriptGroups(ctx(), ch);
  ASSERT_TRUE(groups) << groups.error().message;
  EXPECT_TRUE(groups->empty());
}

TEST_F(AnalysisStoreTest, ListGroupsOrdersAndFillsTranscriptsAndMembers) {
  int64_t ch = Channel("groups");
  int64_t rep = Video(ch, {.views = 300});
  int64_t low = Video(ch, {.views = 100});
  int64_t bare = Video(ch, {.views = 700});
  int64_t tie1 = Video(ch, {.views = 50});
  int64_t tie2 = Video(ch, {.views = 50});
  ASSERT_TRUE(db().UpsertTranscript(ctx(), rep,
                                    "Một hai ba bốn năm sáu bảy tám chín mười mười_một mười_hai mười_ba "
                                    "mười_bốn mười_lăm mười_sáu",
                                    "whisper", "ok", 16));
  ASSERT_TRUE(db().UpsertTranscript(ctx(), low, "ngắn", "asr", "ok", 1));
  // 0.80: two groups, the bigger audience first; 0.95: a small one, listed
  // before both.
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {Group(bare, {bare}, 700), Group(rep, {low, rep}, 400)}, 0.80));
  ASSERT_TRUE(db().ReplaceScriptGroups(ctx(), ch, {Group(tie2, {tie1, tie2}, 100)}, 0.95));

  auto groups = db().ListScriptGroups(ctx(), ch);
  ASSERT_TRUE(groups) << groups.error().message;
  ASSERT_EQ(groups->size(), 3u);
  const auto& g95 = (*groups)[0];
  const auto& g_bare = (*groups)[1];
  const auto& g_rep = (*groups)[2];
  EXPECT_EQ(g95.Threshold, 0.95);
  EXPECT_EQ(g_bare.RepVideoID, bare);
  EXPECT_EQ(g_rep.RepVideoID, rep);

  // A representative without a transcript.
  EXPECT_EQ(g_bare.Text, "");
  EXPECT_EQ(g_bare.Opening, "");
  EXPECT_EQ(g_bare.Words, 0);
  EXPECT_EQ(g_rep.Words, 16);
  EXPECT_EQ(g_rep.Opening,
            "Một hai ba bốn năm sáu bảy tám chín mười mười_một mười_hai mười_ba mười_bốn");
  EXPECT_EQ(g_rep.Label, "");
  EXPECT_LT(std::chrono::abs(g_rep.CreatedAt - std::chrono::system_clock::now()), std::chrono::minutes(1));

  ASSERT_EQ(g_rep.Videos.size(), 2u);
  EXPECT_EQ(g_rep.Videos[0].ID, rep);
  EXPECT_EQ(g_rep.Videos[0].Views, 300);
  EXPECT_EQ(g_rep.Videos[0].Source, "whisper");
  EXPECT_EQ(g_rep.Videos[1].ID, low);
  EXPECT_EQ(g_rep.Videos[1].Words, 1);
  EXPECT_EQ(g_rep.Videos[1].URL, "https://example.invalid/v");
  EXPECT_FALSE(g_rep.Videos[1].TikTokID.empty());
  ASSERT_EQ(g_bare.Videos.size(), 1u);
  EXPECT_EQ(g_bare.Videos[0].Words, 0);
  EXPECT_EQ(g_bare.Videos[0].Source, "");
  // Equal views: the lower id first.
  ASSERT_EQ(g95.Videos.size(), 2u);
  EXPECT_EQ(g95.Videos[0].ID, tie1);
  EXPECT_EQ(g95.Videos[1].ID, tie2);
}

TEST_F(AnalysisStoreTest, AnalysisRunSavedReplacedAndRead) {
  int64_t ch = Channel("run");
  auto missing = db().GetAnalysisRun(ctx(), ch);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(*missing);

  model::AnalysisRun run{.ChannelID = ch, .TopN = 30, .Months = 3, .Total = 30, .OK = 25, .Music = 3,
                         .Fail = 2, .Groups95 = 4, .Groups80 = 6};
  ASSERT_TRUE(db().SaveAnalysisRun(ctx(), run));
  Sql("UPDATE analysis_runs SET finished_at = now() - interval '2 days'");
  run.TopN = 20;
  run.OK = 18;
  run.Groups80 = 1;
  run.FinishedAt = std::chrono::system_clock::now() - std::chrono::hours(100);  // not read
  ASSERT_TRUE(db().SaveAnalysisRun(ctx(), run));

  auto got = db().GetAnalysisRun(ctx(), ch);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(*got);
  ASSERT_TRUE((*got)->FinishedAt);
  EXPECT_LT(std::chrono::abs(*(*got)->FinishedAt - std::chrono::system_clock::now()), std::chrono::minutes(1));
  model::AnalysisRun want = run;
  want.FinishedAt = (*got)->FinishedAt;
  EXPECT_EQ(**got, want);
}

}  // namespace
}  // namespace velmora::db
