// Backups with the real pg_dump against the test cluster, and with small
// stand-in programs where a failure or the child's command line is the
// point. The permission bits and the Linux trash's records are checked in
// backup_linux_test.cpp.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/backup_fixture.h"
#include "db/db.h"
#include "db/migrations.h"
#include "platform/platform.h"
#include "support/database_test.h"
#include "support/helpers.h"
#include "support/pg_cluster.h"

namespace velmora::backup {
namespace {

using namespace std::chrono_literals;
using velmora::testing::JoinNative;

TEST_F(BackupTest, MakesADumpThatRestores) {
  ASSERT_TRUE(db().pool().Exec(ctx(), "CREATE TABLE backup_probe (id int PRIMARY KEY, name text)"));
  ASSERT_TRUE(db().pool().Exec(ctx(), "INSERT INTO backup_probe VALUES (1, 'Bếp nhà Minh'), (2, 'đồ ăn'), (3, NULL)"));

  auto path = backup::Run(ctx(), database_url(), folder_, 7);
  ASSERT_TRUE(path) << path.error().message;
  std::string name = fs::path(*path).filename().string();
  EXPECT_TRUE(name.starts_with("velmora_" + Today() + "_")) << name;
  EXPECT_EQ(name.size(), std::string("velmora_2025-01-31_2205.dump").size());
  EXPECT_TRUE(name.ends_with(".dump"));
  EXPECT_FALSE(fs::exists(*path + ".tmp"));
  EXPECT_EQ(ReadFile(*path).substr(0, 5), "PGDMP");  // pg_dump's custom format

  // Restored into a fresh database, the table reads the same.
  std::string restored_url = testing::FreshDatabaseURL("restored");
  auto restored = db::DB::Connect(ctx(), restored_url);
  ASSERT_TRUE(restored) << restored.error().message;
  auto split = StripPassword(restored_url);
  ASSERT_TRUE(split);
  platform::ProcessOptions opts{.program = testing::SharedCluster().Tool("pg_restore"),
                                .args = {"--no-owner", "--exit-on-error", "--dbname=" + split->dsn, *path},
                                .env = {{"PGPASSWORD", split->password}}};
  auto r = platform::RunProcess(ctx(), opts);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ok()) << r->err;
  const char* probe = "SELECT coalesce(string_agg(id || ':' || coalesce(name, '-'), ',' ORDER BY id), '') FROM backup_probe";
  auto before = db().pool().Exec(ctx(), probe);
  auto after = (*restored)->pool().Exec(ctx(), probe);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(after->Text(0, 0), "1:Bếp nhà Minh,2:đồ ăn,3:-");
  EXPECT_EQ(after->Text(0, 0), before->Text(0, 0));
  auto tables = (*restored)->pool().Exec(ctx(), "SELECT count(*) FROM information_schema.tables WHERE table_name = 'channels'");
  ASSERT_TRUE(tables);
  EXPECT_EQ(tables->Int64(0, 0), 1);  // the program's own schema came along
  (*restored)->Close();

  auto list = List(folder_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Path, *path);
  EXPECT_DOUBLE_EQ(list[0].SizeMB, static_cast<double>(fs::file_size(*path)) / 1048576.0);
  EXPECT_LT(std::chrono::system_clock::now() - list[0].ModTime, 5min);
  EXPECT_TRUE(HasToday(folder_));
}

TEST_F(BackupTest, TheEighthDumpSendsTheOldestToTheTrash) {
  for (int day = 1; day <= 7; ++day) Touch("velmora_2020-01-0" + std::to_string(day) + "_1200.dump");
  auto path = backup::Run(ctx(), database_url(), folder_, 7);
  ASSERT_TRUE(path) << path.error().message;
  auto list = List(folder_);
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list.front().Path, *path);
  EXPECT_EQ(list.back().Name, "velmora_2020-01-02_1200.dump");
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "velmora_2020-01-01_1200.dump"));
#ifndef _WIN32
  // In the trash with a record of where it came from (Windows's recycle
  // bin is the shell's own, checked with the platform layer).
  fs::path trash = fs::path(TempPath("xdg")) / "Trash";
  EXPECT_EQ(ReadFile(trash / "files" / "velmora_2020-01-01_1200.dump"), "dump");
  std::string info = ReadFile(trash / "info" / "velmora_2020-01-01_1200.dump.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + folder_ + "/velmora_2020-01-01_1200.dump\nDeletionDate=" +
                               Today() + "T"))
      << info;
#endif
}

TEST_F(BackupTest, ListsOnlyReadableDumpsNewestFirst) {
  EXPECT_TRUE(List(TempPath("missing")).empty());
  EXPECT_FALSE(HasToday(TempPath("missing")));

  Touch("velmora_2024-03-01_0800.dump", std::string(2 * 1048576, 'x'));
  Touch("velmora_2024-03-02_0800.dump");
  Touch("velmora_2024-03-03_0800.dump.tmp");
  Touch("other.dump");
  Touch("velmora_notes.txt");
#ifndef _WIN32
  // (Windows makes links only with a right users seldom have.)
  fs::create_symlink(TempPath("nowhere"), fs::path(folder_) / "velmora_2024-03-04_0800.dump");
#endif
  fs::create_directories(fs::path(folder_) / "velmora_2024-03-05_0800.dump");
  auto list = List(folder_);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"velmora_2024-03-02_0800.dump", "velmora_2024-03-01_0800.dump"}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_DOUBLE_EQ(list[1].SizeMB, 2.0);
  EXPECT_FALSE(HasToday(folder_));
  Touch("velmora_" + Today() + "_0000.dump");
  EXPECT_TRUE(HasToday(folder_));
}

TEST_F(BackupTest, WithoutPgDumpTheUserIsToldWhereItComesFrom) {
  SetPgDumpPath("");
  fs::create_directories(TempPath("empty-path"));
  ScopedEnv path("PATH", TempPath("empty-path"));
  EXPECT_EQ(FindPgDump(), "");
  auto r = backup::Run(ctx(), database_url(), folder_, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "không tìm thấy pg_dump (đi kèm PostgreSQL, thường ở C:\\Program Files\\PostgreSQL\\17\\bin)");
}

TEST_F(BackupTest, ThePrivateServersPgDumpComesFirst) {
  std::string fake = FakePgTool({});
  SetPgDumpPath(fake);
  EXPECT_EQ(FindPgDump(), fake);  // even with pg_dump on the search path
  SetPgDumpPath(TempPath("gone"));
  EXPECT_NE(FindPgDump(), TempPath("gone"));
}

TEST_F(BackupTest, ThePasswordTravelsOnlyInTheEnvironment) {
  struct Case {
    std::string dsn, password;
  };
  std::vector<Case> cases = {
      {"postgresql://velmora:s3cr%40t-Pw@127.0.0.1:5999/velmora?sslmode=disable", "s3cr@t-Pw"},
      {"host=127.0.0.1 port=5999 user=velmora password='s3cr \\'t-Pw' dbname=velmora", "s3cr 't-Pw"},
      {"postgresql://velmora@127.0.0.1:5999/velmora", "<unset>"},
  };
  SetPgDumpPath(FakePgTool({.write = "PGDMP"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    fs::remove_all(folder_);
    auto r = backup::Run(ctx(), c.dsn, folder_, 7);
    ASSERT_TRUE(r) << r.error().message;
    auto args = FakeArgs();
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "--format=custom");
    EXPECT_EQ(args[1], "--compress=6");
    EXPECT_EQ(args[2], "--no-owner");
    EXPECT_EQ(args[3], "--file=" + *r + ".tmp");
    EXPECT_TRUE(args[4].starts_with("--dbname=")) << args[4];
    for (const std::string& a : args) EXPECT_EQ(a.find("t-Pw"), std::string::npos) << a;
    for (const char* part : {"host='127.0.0.1'", "port='5999'", "user='velmora'", "dbname='velmora'"}) {
      EXPECT_NE(args[4].find(part), std::string::npos) << args[4];
    }
    EXPECT_EQ(FakePassword(), c.password);
  }
}

// A program killed during a dump or a restore leaves a ".tmp" dump and a
// restore's plain SQL script; the next start removes them, keeps the dumps
// and everything else, and closes what earlier versions left open.
TEST_F(BackupTest, TidyRemovesWhatAKilledProgramLeftAndClosesTheRest) {
  fs::create_directories(folder_);
  Touch("velmora_2024-01-01_1200.dump");
  Touch("velmora_2024-01-02_1200.dump.tmp", "partial");
  Touch("notes.txt", "mine");
  fs::create_directories(fs::path(folder_) / "vlmr-restore-1a2b3c4d");
  std::ofstream(fs::path(folder_) / "vlmr-restore-1a2b3c4d" / "restore.sql") << "telegram_token 123:abc";
  fs::permissions(folder_, fs::perms::all, fs::perm_options::replace);
  fs::permissions(fs::path(folder_) / "velmora_2024-01-01_1200.dump",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);

  // Earlier versions wrote the script to the system's temporary folder; a
  // recent work folder there may belong to a restore running elsewhere.
  const fs::path temp = TempPath("tmp");
  fs::create_directories(temp / "vlmr-restore-old1" / "sub");
  std::ofstream(temp / "vlmr-restore-old1" / "restore.sql") << "telegram_token 123:abc";
  testing::MakeOlder(temp / "vlmr-restore-old1", 2h);
  fs::create_directories(temp / "vlmr-restore-busy");
  std::ofstream(temp / "vlmr-restore-file") << "not a folder";
  testing::MakeOlder(temp / "vlmr-restore-file", 2h);
  fs::create_directories(temp / "other");
  testing::MakeOlder(temp / "other", 2h);

  EXPECT_EQ(Tidy(folder_, temp.string()), 3);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"notes.txt", "velmora_2024-01-01_1200.dump"}));
#ifndef _WIN32
  EXPECT_EQ(Mode(folder_), 0700u);
  EXPECT_EQ(Mode(fs::path(folder_) / "velmora_2024-01-01_1200.dump"), 0600u);
#endif
  EXPECT_EQ(ReadFile(fs::path(folder_) / "velmora_2024-01-01_1200.dump"), "dump");

  std::vector<std::string> temp_left;
  for (const auto& e : fs::directory_iterator(temp)) temp_left.push_back(e.path().filename().string());
  std::sort(temp_left.begin(), temp_left.end());
  EXPECT_EQ(temp_left, (std::vector<std::string>{"other", "vlmr-restore-busy", "vlmr-restore-file"}));

  // Nothing left to do the second time; a missing folder is no error.
  EXPECT_EQ(Tidy(folder_, temp.string()), 0);
  EXPECT_EQ(Tidy(TempPath("missing"), ""), 0);
}

// The restore's script is the whole database in clear: it is written in a
// private folder inside the private backups folder, gone after use.
TEST_F(BackupTest, RestoreWorkIsAPrivateFolderInsideTheBackups) {
  std::string script;
  {
    auto work = RestoreWork::Make(folder_);
    ASSERT_TRUE(work) << work.error().message;
    EXPECT_EQ(fs::path(work->path()).parent_path(), fs::path(folder_));
    EXPECT_TRUE(fs::path(work->path()).filename().string().starts_with(kRestoreWorkPrefix));
#ifndef _WIN32
    EXPECT_EQ(Mode(folder_), 0700u);
    EXPECT_EQ(Mode(work->path()), 0700u);
#endif
    auto other = RestoreWork::Make(folder_);
    ASSERT_TRUE(other);
    EXPECT_NE(other->path(), work->path());
    script = (fs::path(work->path()) / "restore.sql").string();
    ASSERT_TRUE(PrepareRestore(ctx(), *backup::Run(ctx(), database_url(), folder_, 7), script));
    EXPECT_GT(fs::file_size(script), 0u);
  }
  EXPECT_FALSE(fs::exists(script));
  EXPECT_FALSE(fs::exists(fs::path(script).parent_path()));
  EXPECT_EQ(Names(List(folder_)).size(), 1u);
}

TEST_F(BackupTest, AFailedDumpLeavesNoFileAndKeepsTheOldOnes) {
  for (int day = 1; day <= 7; ++day) Touch("velmora_2020-02-0" + std::to_string(day) + "_1200.dump");
  SetPgDumpPath(FakePgTool({.write = "partial", .err = "pg_dump: error: connection refused", .exit = 1}));
  auto r = backup::Run(ctx(), database_url(), folder_, 7);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "pg_dump lỗi: exit status 1 pg_dump: error: connection refused");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 7u);
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("velmora_2020-02-")) << n;
}

TEST_F(BackupTest, ACancelledDumpLeavesNoFile) {
  SetPgDumpPath(FakePgTool({.write = "partial", .sleep = 30}));
  auto [cctx, cancel] = ctx().WithCancel();
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  auto r = backup::Run(cctx, database_url(), folder_, 7);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("pg_dump lỗi: đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)")) << r.error().message;
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(BackupTest, ASecondDumpInTheSameMinuteIsRefused) {
  // Both must start in the same minute.
  while (std::time(nullptr) % 60 > 45) std::this_thread::sleep_for(500ms);
  SetPgDumpPath(FakePgTool({.write = "first", .sleep = 2}));
  Result<std::string> first;
  std::thread t([&] { first = backup::Run(ctx(), database_url(), folder_, 7); });
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (FakeArgs().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  auto second = backup::Run(ctx(), database_url(), folder_, 7);
  t.join();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "đang có bản sao lưu khác ghi vào " + fs::path(*first).filename().string() +
                                        " — chờ bản đó xong rồi thử lại");
  EXPECT_EQ(ReadFile(*first), "first");
}

// A database of its own with the program's schema, for tests that replace
// its contents.
struct ScratchDB {
  std::string url;
  std::unique_ptr<db::DB> db;
};
ScratchDB Scratch(const Context& ctx, const std::string& prefix) {
  ScratchDB s{testing::FreshDatabaseURL(prefix), nullptr};
  auto d = db::DB::Connect(ctx, s.url);
  EXPECT_TRUE(d) << d.error().message;
  if (!d) return s;
  s.db = std::move(*d);
  auto m = s.db->Migrate(ctx);
  EXPECT_TRUE(m) << m.error().message;
  return s;
}

std::string One(db::DB& d, const Context& ctx, const char* sql) {
  auto rows = d.pool().Exec(ctx, sql);
  if (!rows) return "ERROR: " + rows.error().message;
  if (rows->size() != 1) return "rows: " + std::to_string(rows->size());
  return rows->Text(0, 0);
}

TEST_F(BackupTest, ATaggedDumpKeepsTheSecondsAndPrunesNothing) {
  for (int day = 1; day <= 7; ++day) Touch("velmora_2020-03-0" + std::to_string(day) + "_1200.dump");
  auto path = RunTagged(ctx(), database_url(), folder_, "truoc-khoi-phuc");
  ASSERT_TRUE(path) << path.error().message;
  std::string name = fs::path(*path).filename().string();
  EXPECT_EQ(name.size(), std::string("velmora_2025-01-31_220512_truoc-khoi-phuc.dump").size()) << name;
  EXPECT_TRUE(name.starts_with("velmora_" + Today() + "_")) << name;
  EXPECT_TRUE(name.ends_with("_truoc-khoi-phuc.dump")) << name;
  auto list = List(folder_);
  ASSERT_EQ(list.size(), 8u);  // the oldest one is still there
  EXPECT_EQ(list.front().Name, name);
  EXPECT_EQ(list.back().Name, "velmora_2020-03-01_1200.dump");
  // A plain dump of the same minute sorts before it and does not replace it.
  auto plain = backup::Run(ctx(), database_url(), folder_, 0);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_NE(*plain, *path);
}

TEST_F(BackupTest, ClientToolsComeFromTheDumpsInstallation) {
  std::string bin = PathText(ToPath(testing::SharedCluster().Tool("pg_dump")).parent_path());
  EXPECT_EQ(FindClientTool("pg_restore"), JoinNative(bin, testing::ToolFile("pg_restore")));
  EXPECT_EQ(FindClientTool("psql"), JoinNative(bin, testing::ToolFile("psql")));
  // A pg_dump without siblings: the search path, then nothing.
  SetPgDumpPath(FakePgTool({}));
  fs::create_directories(TempPath("empty-path"));
  ScopedEnv path("PATH", TempPath("empty-path"));
  EXPECT_EQ(FindClientTool("pg_restore"), "");
  auto r = PrepareRestore(ctx(), TempPath("any.dump"), TempPath("restore.sql"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "không tìm thấy pg_restore (đi kèm PostgreSQL, cùng thư mục với pg_dump)");
}

TEST_F(BackupTest, RestoreBringsBackTheDumpedData) {
  ScratchDB s = Scratch(ctx(), "restore");
  ASSERT_TRUE(s.db);
  ASSERT_TRUE(s.db->pool().Exec(ctx(), "INSERT INTO channels(handle) VALUES ('bepnhaminh'), ('đồ_ăn')"));
  auto dump = backup::Run(ctx(), s.url, folder_, 7);
  ASSERT_TRUE(dump) << dump.error().message;

  // Changes after the dump, including a table and a column of a newer
  // schema that the dump does not know.
  ASSERT_TRUE(s.db->pool().Exec(ctx(), "DELETE FROM channels WHERE handle = 'bepnhaminh'"));
  ASSERT_TRUE(s.db->pool().Exec(ctx(), "INSERT INTO channels(handle) VALUES ('moi')"));
  const std::vector<EmbeddedFile> newer = [] {
    auto files = db::embedded::Files();
    files.push_back({"9999_later.sql", "CREATE TABLE later (id int); ALTER TABLE channels ADD COLUMN later_note text;"});
    return files;
  }();
  auto migrated = s.db->Migrate(ctx(), newer);
  ASSERT_TRUE(migrated) << migrated.error().message;
  s.db->Close();

  std::string script = TempPath("restore.sql");
  auto read = PrepareRestore(ctx(), *dump, script);
  ASSERT_TRUE(read) << read.error().message;
  auto applied = ApplyRestore(ctx(), s.url, script);
  ASSERT_TRUE(applied) << applied.error().message;

  auto again = db::DB::Connect(ctx(), s.url);
  ASSERT_TRUE(again) << again.error().message;
  db::DB& d = **again;
  EXPECT_EQ(One(d, ctx(), "SELECT string_agg(handle, ',' ORDER BY handle) FROM channels"), "bepnhaminh,đồ_ăn");
  EXPECT_EQ(One(d, ctx(), "SELECT count(*) FROM information_schema.tables WHERE table_name = 'later'"), "0");
  // The migrations run again from the dump's recorded version.
  auto up = d.Migrate(ctx(), newer);
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(One(d, ctx(), "SELECT count(*) FROM channels WHERE later_note IS NULL"), "2");
  // The trigram extension behind the search came back with the schema.
  EXPECT_EQ(One(d, ctx(), "SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), "1");
  d.Close();
}

TEST_F(BackupTest, ADamagedDumpIsRefusedBeforeTheDatabaseChanges) {
  ScratchDB s = Scratch(ctx(), "damaged");
  ASSERT_TRUE(s.db);
  ASSERT_TRUE(s.db->pool().Exec(ctx(), "INSERT INTO channels(handle) VALUES ('bepnhaminh')"));
  auto dump = backup::Run(ctx(), s.url, folder_, 7);
  ASSERT_TRUE(dump) << dump.error().message;
  std::string whole = ReadFile(*dump);

  struct Case {
    std::string what, content;
  };
  std::vector<Case> cases = {
      {"not a dump", "hello, this is text\n"},
      {"empty", ""},
      {"cut in the middle", whole.substr(0, whole.size() / 2)},
      {"only the header", whole.substr(0, 64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = TempPath("bad.dump");
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << c.content;
    std::string script = TempPath("bad.sql");
    auto r = PrepareRestore(ctx(), bad, script);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("không đọc được bản sao lưu: ")) << r.error().message;
    EXPECT_FALSE(fs::exists(script));
  }
  EXPECT_EQ(One(*s.db, ctx(), "SELECT string_agg(handle, ',') FROM channels"), "bepnhaminh");
  s.db->Close();
}

TEST_F(BackupTest, AFailingRestoreChangesNothing) {
  ScratchDB s = Scratch(ctx(), "failing");
  ASSERT_TRUE(s.db);
  ASSERT_TRUE(s.db->pool().Exec(ctx(), "INSERT INTO channels(handle) VALUES ('giu_nguyen')"));
  // A script that breaks halfway: the schema was already emptied by then.
  std::string script = TempPath("broken.sql");
  std::ofstream(script) << "CREATE TABLE half (id int);\nTHIS IS NOT SQL;\n";
  auto r = ApplyRestore(ctx(), s.url, script);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("psql lỗi: ")) << r.error().message;
  EXPECT_NE(r.error().message.find("syntax error"), std::string::npos) << r.error().message;
  EXPECT_EQ(One(*s.db, ctx(), "SELECT string_agg(handle, ',') FROM channels"), "giu_nguyen");
  EXPECT_EQ(One(*s.db, ctx(), "SELECT count(*) FROM information_schema.tables WHERE table_name = 'half'"), "0");
  s.db->Close();
}

TEST_F(BackupTest, RestoreTakesThePasswordOnlyFromTheEnvironment) {
  // A psql stand-in beside a pg_dump stand-in records its command line.
  SetPgDumpPath(FakePgTool({}, "pg_dump", "pgbin"));
  FakePgTool({}, "psql", "pgbin");
  auto r = ApplyRestore(ctx(), "postgresql://velmora:s3cr%40t-Pw@127.0.0.1:5999/velmora", TempPath("x.sql"));
  ASSERT_TRUE(r) << r.error().message;
  auto args = FakeArgs("pgbin");
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"--no-psqlrc", "--quiet", "--single-transaction", "--set=ON_ERROR_STOP=1"}));
  EXPECT_TRUE(args[4].starts_with("--dbname=")) << args[4];
  EXPECT_EQ(args[6], "--file=" + TempPath("x.sql"));
  for (const std::string& a : args) EXPECT_EQ(a.find("t-Pw"), std::string::npos) << a;
  EXPECT_EQ(FakePassword("pgbin"), "s3cr@t-Pw");
}

TEST(StripPassword, BothAddressForms) {
  struct Case {
    std::string dsn, want_password;
    std::vector<std::string> parts;
  };
  std::vector<Case> cases = {
      {"postgresql://u:p%20w@h:1/d?sslmode=disable", "p w", {"user='u'", "host='h'", "port='1'", "dbname='d'", "sslmode='disable'"}},
      {"postgres://u@h/d", "", {"user='u'", "host='h'", "dbname='d'"}},
      {"host=h dbname='a b' password=x", "x", {"host='h'", "dbname='a b'"}},
  };
  for (const Case& c : cases) {
    auto s = StripPassword(c.dsn);
    ASSERT_TRUE(s) << c.dsn;
    EXPECT_EQ(s->password, c.want_password);
    EXPECT_EQ(s->dsn.find("password"), std::string::npos) << s->dsn;
    for (const auto& p : c.parts) EXPECT_NE(s->dsn.find(p), std::string::npos) << s->dsn << " / " << p;
  }
  EXPECT_FALSE(StripPassword("host='unclosed"));
}

}  // namespace
}  // namespace velmora::backup
