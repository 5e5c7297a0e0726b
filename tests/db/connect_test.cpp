// Connect: address parsing, creating a missing database, and the errors a
// caller sees when that is not possible.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "db/db.h"
#include "support/pg_cluster.h"

namespace velmora::db {
namespace {

using velmora::testing::FreshDatabaseURL;
using velmora::testing::SharedCluster;

Context Ctx() { return Context().WithTimeout(std::chrono::seconds(60)); }

// `url` with other credentials ("user:password").
std::string WithUser(const std::string& url, const std::string& user) {
  auto at = url.find("://");
  auto rest = url.substr(at + 3);
  auto cred_end = rest.find('@');
  std::string host_part = cred_end == std::string::npos ? rest : rest.substr(cred_end + 1);
  return url.substr(0, at + 3) + user + "@" + host_part;
}

// A superuser connection to the maintenance database.
std::unique_ptr<Conn> Admin() {
  auto settings = ConnSettings::Parse(SharedCluster().URLFor("postgres"));
  EXPECT_TRUE(settings);
  auto conn = Conn::Open(Ctx(), *settings);
  EXPECT_TRUE(conn) << conn.error().message;
  return conn ? std::move(*conn) : nullptr;
}

void EnsureRole(Conn& admin, const std::string& sql) {
  auto r = admin.ExecScript(Ctx(), sql);
  if (!r) {
    ASSERT_EQ(r.error().sqlstate, "42710") << r.error().message;  // exists from an earlier run
  }
}

bool DatabaseExists(Conn& admin, const std::string& name) {
  auto rows = admin.Exec(Ctx(), "SELECT 1 FROM pg_database WHERE datname = $1", name);
  return rows && rows->size() == 1;
}

std::string DatabaseOf(const std::string& url) {
  auto s = ConnSettings::Parse(url);
  return s ? s->Database() : "";
}

TEST(ConnectTest, CreatesAMissingDatabaseUnderItsExactName) {
  // Capitals and a hyphen: only a quoted identifier keeps them.
  std::string name = "Velmora-Test-" + std::to_string(getpid());
  std::string url = SharedCluster().URLFor(name);
  ASSERT_EQ(DatabaseOf(url), name);

  auto db = DB::Connect(Ctx(), url);
  ASSERT_TRUE(db) << db.error().message;
  auto rows = (*db)->pool().Exec(Ctx(), "SELECT current_database()");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->Text(0, 0), name);

  auto admin = Admin();
  ASSERT_TRUE(admin);
  EXPECT_TRUE(DatabaseExists(*admin, name));
  EXPECT_FALSE(DatabaseExists(*admin, "velmora-test"));

  // Connecting again finds it.
  (*db)->Close();
  auto again = DB::Connect(Ctx(), url);
  ASSERT_TRUE(again) << again.error().message;
}

TEST(ConnectTest, TwoStartsCreatingTheSameDatabaseBothSucceed) {
  std::string url = FreshDatabaseURL("race");
  Result<std::unique_ptr<DB>> a = Fail(Error("not run")), b = Fail(Error("not run"));
  {
    std::jthread ta([&] { a = DB::Connect(Ctx(), url); });
    std::jthread tb([&] { b = DB::Connect(Ctx(), url); });
  }
  EXPECT_TRUE(a) << a.error().message;
  EXPECT_TRUE(b) << b.error().message;
}

TEST(ConnectTest, RejectsAnUnparsableAddress) {
  struct Case {
    const char* dsn;
    const char* message;
  };
  const Case cases[] = {
      {"garbage", "DSN không hợp lệ: missing \"=\" after \"garbage\" in connection info string"},
      {"host=localhost nosuchoption=1", "DSN không hợp lệ: invalid connection option \"nosuchoption\""},
      {"postgresql://u@localhost:5432/db?nosuch=1", "DSN không hợp lệ: invalid URI query parameter: \"nosuch\""},
  };
  for (const auto& c : cases) {
    auto db = DB::Connect(Ctx(), c.dsn);
    ASSERT_FALSE(db) << c.dsn;
    EXPECT_EQ(db.error().message, c.message);
    EXPECT_EQ(db.error().sqlstate, "");
  }
}

TEST(ConnectTest, UnreachableServerGivesTheClientError) {
  auto db = DB::Connect(Ctx(), "postgresql://postgres@127.0.0.1:1/velmora?sslmode=disable");
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().message.starts_with("không kết nối được PostgreSQL (máy chủ database chưa chạy hoặc sai địa chỉ, cổng) (connection to server at \"127.0.0.1\", port 1 failed: "))
      << db.error().message;
  EXPECT_EQ(db.error().sqlstate, "");
}

TEST(ConnectTest, ServerRefusalOtherThanMissingDatabaseIsReturnedUnchanged) {
  std::string url = WithUser(FreshDatabaseURL("badpw"), "velmora:wrong-password");
  auto db = DB::Connect(Ctx(), url);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().sqlstate, "28P01");
  EXPECT_TRUE(db.error().message.starts_with("database từ chối đăng nhập (sai tên người dùng hoặc mật khẩu) ("))
      << db.error().message;
  EXPECT_NE(db.error().message.find(
                "FATAL: password authentication failed for user \"velmora\" (SQLSTATE 28P01))"),
            std::string::npos)
      << db.error().message;
  auto admin = Admin();
  ASSERT_TRUE(admin);
  EXPECT_FALSE(DatabaseExists(*admin, DatabaseOf(url)));
}

TEST(ConnectTest, CreationRefusedNamesTheDatabase) {
  auto admin = Admin();
  ASSERT_TRUE(admin);
  EnsureRole(*admin, "CREATE ROLE velmora_nocreate LOGIN NOCREATEDB PASSWORD 'nocreate-test-pw'");
  std::string url = WithUser(FreshDatabaseURL("refused"), "velmora_nocreate:nocreate-test-pw");
  std::string name = DatabaseOf(url);

  auto db = DB::Connect(Ctx(), url);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message,
            "tạo database '" + name +
                "' thất bại: tài khoản database không đủ quyền (ERROR: permission denied to create database "
                "(SQLSTATE 42501))");
  EXPECT_EQ(db.error().sqlstate, "42501");
}

TEST(ConnectTest, MaintenanceDatabaseUnreachableNamesTheDatabase) {
  auto admin = Admin();
  ASSERT_TRUE(admin);
  EnsureRole(*admin, "CREATE ROLE velmora_outsider LOGIN PASSWORD 'outsider-test-pw'");
  ASSERT_TRUE(admin->ExecScript(Ctx(), "REVOKE CONNECT ON DATABASE postgres FROM PUBLIC"));
  std::string url = WithUser(FreshDatabaseURL("outside"), "velmora_outsider:outsider-test-pw");
  std::string name = DatabaseOf(url);

  auto db = DB::Connect(Ctx(), url);
  ASSERT_TRUE(admin->ExecScript(Ctx(), "GRANT CONNECT ON DATABASE postgres TO PUBLIC"));
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().message.starts_with("không nối được database 'postgres' để tạo '" + name + "': "))
      << db.error().message;
  EXPECT_EQ(db.error().sqlstate, "42501");
}

TEST(ConnectTest, CloseEndsTheHandleAndMayBeRepeated) {
  auto db = DB::Connect(Ctx(), FreshDatabaseURL("close"));
  ASSERT_TRUE(db) << db.error().message;
  (*db)->Close();
  (*db)->Close();
  auto r = (*db)->GetRaw(Ctx(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "closed pool");
}

TEST(ConnSettingsTest, KeepsKeywordsAndSwapsTheDatabase) {
  for (const char* dsn : {"postgresql://anna:secret@db.example:6543/velmora?sslmode=disable",
                          "host=db.example port=6543 user=anna password=secret dbname=velmora sslmode=disable"}) {
    auto s = ConnSettings::Parse(dsn);
    ASSERT_TRUE(s) << dsn;
    EXPECT_EQ(s->Get("host"), "db.example");
    EXPECT_EQ(s->Get("port"), "6543");
    EXPECT_EQ(s->Get("user"), "anna");
    EXPECT_EQ(s->Get("sslmode"), "disable");
    EXPECT_EQ(s->Database(), "velmora");
    auto maint = s->WithDatabase("postgres");
    EXPECT_EQ(maint.Database(), "postgres");
    EXPECT_EQ(maint.Get("host"), "db.example");
    EXPECT_EQ(s->Database(), "velmora");  // the original is unchanged
  }
  auto no_db = ConnSettings::Parse("host=h user=anna");
  ASSERT_TRUE(no_db);
  if (std::getenv("PGDATABASE") == nullptr) {
    EXPECT_EQ(no_db->Database(), "anna");
  }
  EXPECT_EQ(no_db->With("connect_timeout", "5").ConnectTimeout(), std::chrono::seconds(5));
  EXPECT_EQ(no_db->ConnectTimeout(), std::chrono::seconds(0));
}

}  // namespace
}  // namespace velmora::db
