// Schema migrations: from an empty database, from an older version, the
// alert de-duplication of version 5, and what a failing file leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/db.h"
#include "db/migrations.h"
#include "support/pg_cluster.h"

namespace velmora::db {
namespace {

Context Ctx() { return Context().WithTimeout(std::chrono::seconds(60)); }

std::unique_ptr<DB> FreshDB() {
  auto db = DB::Connect(Ctx(), velmora::testing::FreshDatabaseURL("mig"));
  EXPECT_TRUE(db) << db.error().message;
  return db ? std::move(*db) : nullptr;
}

std::set<int64_t> Versions(DB& db) {
  auto rows = db.pool().Exec(Ctx(), "SELECT version FROM schema_migrations");
  EXPECT_TRUE(rows) << rows.error().message;
  std::set<int64_t> out;
  if (rows) {
    for (auto row : *rows) out.insert(row.Int64(0));
  }
  return out;
}

int64_t Count(DB& db, const std::string& sql) {
  auto rows = db.pool().Exec(Ctx(), sql);
  EXPECT_TRUE(rows) << sql << ": " << rows.error().message;
  return rows && !rows->empty() ? rows->Int64(0, 0) : -1;
}

bool TableExists(DB& db, const std::string& name) {
  auto rows = db.pool().Exec(Ctx(), "SELECT to_regclass($1) IS NOT NULL", name);
  return rows && rows->Bool(0, 0);
}

// The embedded files up to and including `last_version`.
std::vector<EmbeddedFile> FilesUpTo(int last_version) {
  std::vector<EmbeddedFile> out;
  for (const auto& f : embedded::Files()) {
    if (std::stoi(std::string(f.name.substr(0, 4))) <= last_version) out.push_back(f);
  }
  return out;
}

TEST(MigrateTest, EmbedsTheMigrationsInVersionOrder) {
  std::vector<std::string> names;
  for (const auto& f : embedded::Files()) names.emplace_back(f.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0001_init.sql", "0002_velocity_view.sql",
                                             "0003_transcripts.sql", "0004_view_gain.sql",
                                             "0005_alert_per_video.sql", "0006_video_list_order.sql",
                                             "0007_scan_log_ok_index.sql", "0008_search_fold.sql",
                                             "0009_fold_speed.sql", "0010_scan_store.sql",
                                             "0011_video_search.sql", "0012_alert_indexes.sql",
                                             "0013_scan_write_cost.sql", "0014_list_order.sql",
                                             "0015_listing_search_rows.sql", "0016_unknown_counters.sql"}));
}

TEST(MigrateTest, BringsAnEmptyDatabaseUpToDate) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Migrate(Ctx()));
  EXPECT_EQ(Versions(*db), (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));

  for (const char* table : {"channels", "videos", "video_stats", "rules", "alerts", "settings", "scan_logs",
                            "transcripts", "script_groups", "script_group_videos", "analysis_runs",
                            "video_velocity", "videos_channel_posted_idx", "videos_posted_idx",
                            "videos_hook_status_idx", "video_stats_video_time_idx", "alerts_triggered_idx",
                            "scan_logs_started_idx", "script_groups_channel_idx", "alerts_video_uniq"}) {
    EXPECT_TRUE(TableExists(*db, table)) << table;
  }

  auto rule = db->pool().Exec(Ctx(),
                              "SELECT name, enabled, max_age_hours, min_views, min_likes, min_comments, "
                              "min_like_velocity, min_age_hours, min_view_gain, view_gain_hours FROM rules");
  ASSERT_TRUE(rule) << rule.error().message;
  ASSERT_EQ(rule->size(), 1);
  auto r = rule->row(0);
  EXPECT_EQ(r.Text(0), "Nổ 24h");
  EXPECT_TRUE(r.Bool(1));
  EXPECT_EQ(r.OptInt32(2), 24);
  EXPECT_EQ(r.OptInt64(3), 100000);
  for (int col = 4; col <= 9; ++col) EXPECT_TRUE(r.IsNull(col)) << rule->ColumnName(col);

  auto settings = db->pool().Exec(Ctx(), "SELECT key, value FROM settings ORDER BY key");
  ASSERT_TRUE(settings) << settings.error().message;
  std::vector<std::pair<std::string, std::string>> got;
  for (auto row : *settings) got.emplace_back(row.Text(0), row.Text(1));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"ffmpeg_path", ""},
                     {"hook_enabled", "true"},
                     {"hook_seconds", "4.5"},
                     {"scan_interval_min", "30"},
                     {"sound_enabled", "true"},
                     {"telegram_chat_id", ""},
                     {"telegram_hook_followup", "true"},
                     {"telegram_token", ""},
                     {"toast_enabled", "true"},
                     {"videos_per_scan", "50"},
                     {"whisper_model", ""},
                     {"whisper_path", ""},
                     {"ytdlp_path", ""},
                 }));

  // Up to date: a second run changes nothing.
  ASSERT_TRUE(db->Migrate(Ctx()));
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM rules"), 1);
  EXPECT_EQ(Versions(*db).size(), 16u);
}

// A database made before the folded search gets it with its videos: the
// migration folds the captions already stored.
TEST(MigrateTest, ExistingVideosBecomeSearchableWithoutMarks) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Migrate(Ctx(), FilesUpTo(7)));
  auto ch = db->AddChannel(Ctx(), "cu", "");
  ASSERT_TRUE(ch);
  ASSERT_TRUE(db->pool().Exec(Ctx(), "INSERT INTO videos (tiktok_id, channel_id, url, caption, posted_at) "
                                     "VALUES ('91', $1, 'u', 'Mẹo hay ĐẸP', now())",
                              ch->id));
  ASSERT_TRUE(db->Migrate(Ctx()));
  auto page = db->ListVideos(Ctx(), model::VideoFilter{.Search = "meo hay dep"});
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->Items.size(), 1u);
  EXPECT_EQ(page->Items[0].TikTokID, "91");
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM pg_indexes WHERE indexname = 'videos_caption_fold_idx'"), 1);
}

// Videos stored before the counter orders moved keep their place in every
// order of the list: the migration copies their counters into the order
// table.
TEST(MigrateTest, StoredVideosKeepTheirCounterOrders) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Migrate(Ctx(), FilesUpTo(13)));
  auto ch = db->AddChannel(Ctx(), "thu_tu", "");
  ASSERT_TRUE(ch);
  ASSERT_TRUE(db->pool().Exec(Ctx(),
                              "INSERT INTO videos (tiktok_id, channel_id, url, posted_at, views, likes, comments, shares) "
                              "VALUES ('m1', $1, 'u', now() - interval '3 days', 500, 1, 30, 7), "
                              "       ('m2', $1, 'u', now() - interval '2 days', 100, 9, 10, 8), "
                              "       ('m3', $1, 'u', now() - interval '1 day', 300, 5, 20, 6)",
                              ch->id));
  ASSERT_TRUE(db->Migrate(Ctx()));
  const std::pair<const char*, const char*> orders[] = {
      {"views", "m1,m3,m2"}, {"likes", "m2,m3,m1"}, {"comments", "m1,m3,m2"}, {"shares", "m2,m1,m3"}};
  for (const auto& [sort, want] : orders) {
    SCOPED_TRACE(sort);
    auto page = db->ListVideos(Ctx(), model::VideoFilter{.Sort = sort});
    ASSERT_TRUE(page) << page.error().message;
    std::string got;
    for (const auto& v : page->Items) got += (got.empty() ? "" : ",") + v.TikTokID;
    EXPECT_EQ(got, want);
  }
}

// The faster folding must fold every text exactly as the first one did:
// the stored folded captions and their index were made with that one.
// Compared over every code point of the Basic Multilingual Plane, one by
// one and all in one text, and over a few captions.
TEST(MigrateTest, FasterFoldingFoldsEveryCharacterAsBefore) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Migrate(Ctx()));
  std::string first;
  for (const auto& f : embedded::Files()) {
    if (f.name == "0008_search_fold.sql") first = std::string(f.data);
  }
  const size_t from = first.find("CREATE OR REPLACE FUNCTION velmora_fold(t text)");
  const size_t to = first.find("$fold$;", from);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  std::string before = first.substr(from, to + 7 - from);
  before.replace(before.find("velmora_fold("), 13, "pg_temp.fold_before(");

  auto tx = db->pool().Begin(Ctx());
  ASSERT_TRUE(tx) << tx.error().message;
  auto made = tx->ExecScript(Ctx(), before);
  ASSERT_TRUE(made) << made.error().message;
  auto differ = tx->Exec(Ctx(), R"sql(
    WITH cp AS (SELECT chr(c) AS t FROM generate_series(1, 65533) c WHERE c NOT BETWEEN 55296 AND 57343),
    texts AS (SELECT t FROM cp
              UNION ALL SELECT string_agg(t, '' ORDER BY t) FROM cp
              UNION ALL SELECT unnest(ARRAY['Mẹo HAY: ĐẸP quá! #fyp #xuhuong', 'Tiếng Việt có dấu ữ ự ỹ Ỵ',
                                            'plain ASCII 123 _%\ ''quoted''', 'A' || U&'\0301' || 'e' || U&'\0323']))
    SELECT count(*), count(*) FILTER (WHERE velmora_fold(t) IS DISTINCT FROM pg_temp.fold_before(t)) FROM texts)sql");
  ASSERT_TRUE(differ) << differ.error().message;
  EXPECT_GT(differ->Int64(0, 0), 60000);
  EXPECT_EQ(differ->Int64(0, 1), 0);
}

TEST(MigrateTest, FromVersionThreeRunsOnlyTheLaterFiles) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Migrate(Ctx(), FilesUpTo(3)));
  EXPECT_EQ(Versions(*db), (std::set<int64_t>{1, 2, 3}));
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM information_schema.columns "
                       "WHERE table_name = 'alerts' AND column_name = 'view_gain'"),
            0);
  auto before = db->pool().Exec(Ctx(), "SELECT applied_at::text FROM schema_migrations ORDER BY version");
  ASSERT_TRUE(before);

  ASSERT_TRUE(db->Migrate(Ctx()));
  EXPECT_EQ(Versions(*db), (std::set<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  auto after = db->pool().Exec(Ctx(), "SELECT applied_at::text FROM schema_migrations ORDER BY version");
  ASSERT_TRUE(after);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after->Text(i, 0), before->Text(i, 0)) << "version " << i + 1;
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM information_schema.columns WHERE table_name = 'rules' "
                       "AND column_name IN ('min_age_hours', 'min_view_gain', 'view_gain_hours')"),
            3);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM rules"), 1);  // 0001 did not run again
  EXPECT_TRUE(TableExists(*db, "alerts_video_uniq"));
  // Implied by one alert per video, so gone.
  EXPECT_FALSE(TableExists(*db, "alerts_video_id_rule_id_key"));
}

TEST(MigrateTest, VersionFiveKeepsTheEarliestAlertOfEachVideo) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Migrate(Ctx(), FilesUpTo(4)));
  auto& pool = db->pool();
  ASSERT_TRUE(pool.ExecScript(Ctx(), R"sql(
    INSERT INTO channels (id, handle) VALUES (1, 'kenh');
    INSERT INTO videos (id, tiktok_id, channel_id, url, posted_at) VALUES
      (1, '111', 1, 'https://www.tiktok.com/@kenh/video/111', now()),
      (2, '222', 1, 'https://www.tiktok.com/@kenh/video/222', now());
    INSERT INTO rules (id, name) VALUES (101, 'a'), (102, 'b'), (103, 'c');
    INSERT INTO alerts (id, video_id, rule_id) VALUES
      (12, 1, 103), (7, 1, 101), (9, 1, 102), (20, 2, 102);
  )sql"));

  ASSERT_TRUE(db->Migrate(Ctx()));
  auto rows = pool.Exec(Ctx(), "SELECT id, video_id FROM alerts ORDER BY id");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2);
  EXPECT_EQ(rows->Int64(0, 0), 7);
  EXPECT_EQ(rows->Int64(1, 0), 20);

  auto dup = pool.Exec(Ctx(), "INSERT INTO alerts (video_id, rule_id) VALUES (1, 102)");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().sqlstate, "23505");
}

TEST(MigrateTest, RerunOfTheFirstFileFailsWithoutLeavingATrace) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Migrate(Ctx()));
  ASSERT_TRUE(db->pool().Exec(Ctx(), "DELETE FROM schema_migrations"));

  auto r = db->Migrate(Ctx());
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().message.starts_with("migration 0001_init.sql lỗi: dữ liệu vi phạm ràng buộc của database (ERROR: "))
      << r.error().message;
  EXPECT_EQ(r.error().sqlstate, "23505");
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM schema_migrations"), 0);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM rules"), 1);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM settings"), 13);
}

TEST(MigrateTest, StopsAtAFileNameWithoutVersion) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  std::vector<EmbeddedFile> files = {
      {"x_later.sql", "CREATE TABLE later (a INT)"},
      {"README.md", "not a migration"},
      {"0001_first.sql", "CREATE TABLE first (a INT)"},
  };
  auto r = db->Migrate(Ctx(), files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "tên migration sai định dạng: x_later.sql");
  EXPECT_EQ(Versions(*db), (std::set<int64_t>{1}));  // applied before the bad name, and kept
  EXPECT_TRUE(TableExists(*db, "first"));
  EXPECT_FALSE(TableExists(*db, "later"));
}

TEST(MigrateTest, FailingFileIsRolledBackAndLaterFilesWait) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  std::vector<EmbeddedFile> files = {
      {"0003_after.sql", "CREATE TABLE after_bad (a INT)"},
      {"0002_bad.sql", "CREATE TABLE half (a INT); SELECT 1/0;"},
      {"0001_ok.sql", "CREATE TABLE ok (a INT)"},
  };
  auto r = db->Migrate(Ctx(), files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "migration 0002_bad.sql lỗi: dữ liệu có giá trị database không nhận (sai định dạng hoặc ngoài phạm vi) "
            "(ERROR: division by zero (SQLSTATE 22012))");
  EXPECT_EQ(r.error().sqlstate, "22012");
  EXPECT_EQ(Versions(*db), (std::set<int64_t>{1}));
  EXPECT_FALSE(TableExists(*db, "half"));
  EXPECT_FALSE(TableExists(*db, "after_bad"));

  // Fixed at the next connection: the file and the ones after it run.
  files[1].data = "CREATE TABLE half (a INT)";
  ASSERT_TRUE(db->Migrate(Ctx(), files));
  EXPECT_EQ(Versions(*db), (std::set<int64_t>{1, 2, 3}));
  EXPECT_TRUE(TableExists(*db, "half"));
  EXPECT_TRUE(TableExists(*db, "after_bad"));
}

TEST(MigrateTest, OrdersFilesByTheBytesOfTheirNames) {
  auto db = FreshDB();
  ASSERT_TRUE(db);
  // "10_" sorts before "1_" ('0' < '_'), so it must run first.
  std::vector<EmbeddedFile> files = {
      {"2_b.sql", "INSERT INTO steps (name) VALUES ('b')"},
      {"1_a.sql", "INSERT INTO steps (name) VALUES ('a')"},
      {"10_base.sql", "CREATE TABLE steps (id SERIAL PRIMARY KEY, name TEXT)"},
  };
  ASSERT_TRUE(db->Migrate(Ctx(), files));
  auto rows = db->pool().Exec(Ctx(), "SELECT string_agg(name, ',' ORDER BY id) FROM steps");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Text(0, 0), "a,b");
  EXPECT_EQ(Versions(*db), (std::set<int64_t>{1, 2, 10}));
}

}  // namespace
}  // namespace velmora::db
