// The connection manager against real servers: the private server (with a
// kill in the middle), an external server that refuses and then accepts,
// the connection test and the settings calls.
#include <signal.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "app/app.h"
#include "base/strings.h"
#include "pgserver/pgserver.h"
#include "support/helpers.h"
#include "support/pg_cluster.h"
#include "support/temp_dir_test.h"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;
using namespace std::chrono_literals;

// Runs one statement as the cluster's owner.
void Admin(const std::string& sql, const std::string& db = "postgres") {
  PGconn* c = PQconnectdb(velmora::testing::SharedCluster().URLFor(db).c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  PGresult* r = PQexec(c, sql.c_str());
  EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << sql << ": " << PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(c);
}

class EventLog {
 public:
  void Add(std::string_view name, const nlohmann::json& p) {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), p);
    cv_.notify_all();
  }
  // Waits until `name` has been seen `count` times.
  bool WaitFor(const std::string& name, int count, std::chrono::seconds limit = 90s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return Count(name) >= count; });
  }
  int CountOf(const std::string& name) {
    std::lock_guard lock(mu_);
    return Count(name);
  }
  std::vector<nlohmann::json> Payloads(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (auto& [n, p] : events_)
      if (n == name) out.push_back(p);
    return out;
  }

 private:
  int Count(const std::string& name) {
    int n = 0;
    for (auto& e : events_) n += e.first == name;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

class AppDBTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    log_ = std::make_unique<applog::Logger>(config::LogDir(), false);
  }
  void TearDown() override {
    if (app_) app_->shutdown();
    app_.reset();
    TempDirTest::TearDown();
  }
  App& Start() {
    Options o;
    o.log = log_.get();
    o.quit = [] {};
    o.reconnect_delay = [](int n) { return std::chrono::milliseconds(100 * n); };
    app_ = std::make_unique<App>(std::move(o));
    app_->SetEventSink([this](std::string_view n, const nlohmann::json& p) { events_.Add(n, p); });
    app_->startup();
    return *app_;
  }
  void WriteDSN(const std::string& dsn) { ASSERT_TRUE(config::Config{dsn}.Save()); }
  std::string LogText() { return ReadFile(log_->File()); }
  // The loop writes its closing line just after the connection's event.
  bool WaitForLog(const std::string& needle) {
    for (int i = 0; i < 200; ++i) {
      if (LogText().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  static int CountOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<applog::Logger> log_;
  std::unique_ptr<App> app_;
  EventLog events_;
};

TEST_F(AppDBTest, PrivateServerStartsAndComesBackAfterAKill) {
  App& app = Start();
  ASSERT_TRUE(events_.WaitFor("db:ready", 1)) << LogText();
  model::Status st = app.GetStatus();
  EXPECT_TRUE(st.DBReady);
  EXPECT_EQ(st.DBMode, "embedded");
  EXPECT_GT(st.DBPort, 0);
  EXPECT_EQ(st.DBError, "");
  std::string secret = velmora::Trim(ReadFile(config::PGDir() + "/secret"));
  ASSERT_EQ(secret.size(), 48u);
  EXPECT_NE(st.DSNMasked.find("velmora:***@127.0.0.1:"), std::string::npos) << st.DSNMasked;
  EXPECT_EQ(st.DSNMasked.find(secret), std::string::npos);
  EXPECT_NE(LogText().find("INFO  đã kết nối database, dữ liệu ở " + temp_dir()), std::string::npos);

  auto db = app.getDB();
  ASSERT_TRUE(db);
  ASSERT_TRUE((*db)->SetRaw(Context(), "probe", "còn nguyên"));
  db->reset();

  // Kill the server behind the program's back.
  std::string pidfile = ReadFile(config::PGDir() + "/data/postmaster.pid");
  pid_t pid = std::stoi(pidfile.substr(0, pidfile.find('\n')));
  ASSERT_EQ(kill(pid, SIGKILL), 0);

  ASSERT_TRUE(events_.WaitFor("db:ready", 2)) << LogText();
  auto downs = events_.Payloads("db:down");
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0], "Postgres kèm app dừng bất ngờ — đang mở lại");
  EXPECT_TRUE(WaitForLog("INFO  đã kết nối lại database sau 1 lần thử")) << LogText();
  std::string log = LogText();
  EXPECT_EQ(CountOf(log, "LOI   Postgres kèm app dừng bất ngờ: "), 1) << log;
  EXPECT_EQ(log.find(secret), std::string::npos) << "the password reached the log";

  db = app.getDB();
  ASSERT_TRUE(db);
  EXPECT_EQ((*db)->GetRaw(Context(), "probe").value_or("?"), "còn nguyên");
  db->reset();

  app.shutdown();
  EXPECT_EQ(events_.CountOf("db:down"), 1);  // stopping sends no db:down
  EXPECT_EQ(kill(pid, 0), -1);
}

TEST_F(AppDBTest, ExternalServerRefusingThenAccepting) {
  const auto& cluster = velmora::testing::SharedCluster();
  Admin("CREATE ROLE flaky NOLOGIN PASSWORD 'pw'");
  Admin("CREATE DATABASE flakydb OWNER flaky");
  std::string dsn = "postgresql://flaky:pw@127.0.0.1:" + std::to_string(cluster.Port()) +
                    "/flakydb?sslmode=disable";
  WriteDSN(dsn);

  App& app = Start();
  ASSERT_TRUE(events_.WaitFor("db:down", 2));
  auto st = app.GetStatus();
  EXPECT_FALSE(st.DBReady);
  EXPECT_EQ(st.DBMode, "external");
  EXPECT_NE(st.DBError.find("not permitted to log in"), std::string::npos) << st.DBError;
  EXPECT_EQ(st.DSNMasked, "postgresql://flaky:***@127.0.0.1:" + std::to_string(cluster.Port()) +
                              "/flakydb?sslmode=disable");
  auto s = app.GetSettings();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "chưa kết nối được cơ sở dữ liệu: " + st.DBError);

  Admin("ALTER ROLE flaky LOGIN");
  ASSERT_TRUE(events_.WaitFor("db:ready", 1));
  EXPECT_TRUE(WaitForLog("INFO  đã kết nối lại database sau "));
  std::string log = LogText();
  EXPECT_NE(log.find("INFO  database chưa sẵn sàng — tự kết nối lại (lần 1)"), std::string::npos);
  EXPECT_NE(log.find("LOI   không kết nối được database: "), std::string::npos);
  EXPECT_TRUE(app.GetStatus().DBReady);
  EXPECT_EQ(app.GetStatus().DBPort, 0);  // no private server was started

  // A retry while connected rebuilds the connection: one more db:ready.
  int downs = events_.CountOf("db:down");
  app.RetryDB();
  ASSERT_TRUE(events_.WaitFor("db:ready", 2));
  EXPECT_EQ(events_.CountOf("db:down"), downs);
}

// Rows a killed program or server left "running" are closed as interrupted
// errors at every connection (start-up and reconnect alike).
TEST_F(AppDBTest, InterruptedScanRowsCloseAtEveryConnection) {
  WriteDSN(velmora::testing::FreshDatabaseURL("interrupted"));
  App& app = Start();
  ASSERT_TRUE(events_.WaitFor("db:ready", 1)) << LogText();
  auto db = app.getDB();
  ASSERT_TRUE(db);
  auto ch = (*db)->AddChannel(Context(), "cutoff", "");
  ASSERT_TRUE(ch);
  auto id = (*db)->StartScanLog(Context(), ch->id, "cutoff");
  ASSERT_TRUE(id);
  db->reset();

  app.RetryDB();
  ASSERT_TRUE(events_.WaitFor("db:ready", 2)) << LogText();
  db = app.getDB();
  ASSERT_TRUE(db);
  auto logs = (*db)->ListScanLogs(Context(), 10);
  ASSERT_TRUE(logs);
  ASSERT_EQ(logs->size(), 1u);
  EXPECT_EQ(logs->front().Status, "error");
  EXPECT_TRUE(logs->front().FinishedAt.has_value());
  EXPECT_NE(logs->front().Message.find("gián đoạn"), std::string::npos) << logs->front().Message;
  EXPECT_FALSE(app.GetScanStatus().Running);
  db->reset();
  EXPECT_TRUE(WaitForLog("1 lượt quét bị gián đoạn lần trước được ghi là lỗi")) << LogText();
}

TEST_F(AppDBTest, SaveDSNStoresTrimmedAndReconnects) {
  WriteDSN(velmora::testing::FreshDatabaseURL("savedsn"));
  App& app = Start();
  ASSERT_TRUE(events_.WaitFor("db:ready", 1));
  ASSERT_TRUE(app.SaveDSN("  not a dsn  "));
  EXPECT_EQ(app.GetDSN(), "not a dsn");
  EXPECT_EQ(config::Load().config.DSN, "not a dsn");
  ASSERT_TRUE(events_.WaitFor("db:down", 1));
  EXPECT_TRUE(events_.Payloads("db:down")[0].get<std::string>().starts_with("DSN không hợp lệ: "));
  EXPECT_FALSE(app.GetStatus().DBReady);  // a failed attempt drops the old connection

  // A folder where the file belongs: the save fails and nothing reconnects.
  fs::remove_all(config::Dir());
  std::ofstream(config::Dir()) << "x";
  std::string next = velmora::testing::FreshDatabaseURL("savedsn2");
  int attempts = events_.CountOf("db:down") + events_.CountOf("db:ready");
  auto r = app.SaveDSN(next);
  EXPECT_FALSE(r);
  EXPECT_EQ(app.GetDSN(), config::MaskDSN(next));  // kept in memory all the same
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events_.CountOf("db:down") + events_.CountOf("db:ready"), attempts);
}

TEST_F(AppDBTest, TestDBCreatesAMissingDatabaseAndReportsTheVersion) {
  Options o;
  o.log = log_.get();
  App app(std::move(o));
  std::string url = velmora::testing::FreshDatabaseURL("testdb");
  auto v = app.TestDB("  " + url + "  ");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_TRUE(v->starts_with("PostgreSQL ")) << *v;
  // The database now exists: a second test connects without creating.
  EXPECT_TRUE(app.TestDB(url));
  EXPECT_FALSE(app.GetStatus().DBReady);  // the live connection is untouched
  auto bad = app.TestDB("postgresql://velmora@127.0.0.1:1/x?sslmode=disable&connect_timeout=2");
  EXPECT_FALSE(bad);
}

TEST_F(AppDBTest, SaveSettingsChecksInOrderAndStores) {
  WriteDSN(velmora::testing::FreshDatabaseURL("settings"));
  App& app = Start();
  ASSERT_TRUE(events_.WaitFor("db:ready", 1));
  auto got = app.GetSettings();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, model::Settings{});  // a new database holds the defaults

  using S = model::Settings;
  struct Case {
    const char* name;
    std::function<void(S&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"interval", [](S& s) { s.ScanIntervalMin = 4; s.VideosPerScan = 5; }, "chu kỳ quét tối thiểu 5 phút"},
      {"clock", [](S& s) { s.ReportAt = "24:00"; s.HookSeconds = 99; },
       "giờ gửi báo cáo phải dạng GIỜ:PHÚT, vd 22:00 (để trống = quét theo chu kỳ phút)"},
      {"videos before hook", [](S& s) { s.VideosPerScan = 5; s.HookSeconds = 99; },
       "số video mỗi lần quét: 0 = toàn kênh, hoặc từ 10 đến 20.000"},
      {"videos too many", [](S& s) { s.VideosPerScan = 20001; }, "số video mỗi lần quét: 0 = toàn kênh, hoặc từ 10 đến 20.000"},
      {"hook short", [](S& s) { s.HookSeconds = 0.5; }, "độ dài hook phải từ 1 đến 15 giây"},
      {"hook long", [](S& s) { s.HookSeconds = 15.5; }, "độ dài hook phải từ 1 đến 15 giây"},
      {"top n", [](S& s) { s.DigestTopN = 51; }, "bảng xếp hạng Telegram: top N phải từ 1 đến 50"},
      {"top zero", [](S& s) { s.DigestTopN = 0; }, "bảng xếp hạng Telegram: top N phải từ 1 đến 50"},
      {"gain", [](S& s) { s.InstantGain = -1; }, "ngưỡng báo ngay phải ≥ 0 (0 = tắt)"},
      {"disk floor negative", [](S& s) { s.MinFreeDiskMB = -1; },
       "dung lượng trống tối thiểu phải từ 0 đến 1.000.000 MB (0 = không kiểm tra)"},
      {"disk floor too high", [](S& s) { s.MinFreeDiskMB = 1000001; },
       "dung lượng trống tối thiểu phải từ 0 đến 1.000.000 MB (0 = không kiểm tra)"},
  };
  for (const auto& c : cases) {
    S s;
    s.TelegramChatID = "changed";
    c.change(s);
    auto r = app.SaveSettings(s);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    EXPECT_EQ(app.GetSettings()->TelegramChatID, "") << c.name << ": nothing may be stored";
  }

  S s;
  s.ScanIntervalMin = 5;
  s.VideosPerScan = 0;
  s.ReportAt = "  7:05 ";
  s.TelegramToken = " 123:abc ";
  s.TelegramChatID = " -100 ";
  s.TelegramAdminChatID = "   ";
  s.YtDlpPath = " /opt/yt-dlp ";
  s.HookSeconds = 1;
  s.DigestTopN = 50;
  s.InstantGain = 0;
  ASSERT_TRUE(app.SaveSettings(s));
  S want = s;
  want.ReportAt = "7:05";
  want.TelegramToken = "123:***";  // the page sees the token masked
  want.TelegramChatID = "-100";
  want.TelegramAdminChatID = "";
  EXPECT_EQ(*app.GetSettings(), want);  // tool paths are kept untrimmed
  EXPECT_EQ((*app.getDB())->GetSettings(Context())->TelegramToken, "123:abc");

  s.ReportAt = "";
  ASSERT_TRUE(app.SaveSettings(s));
  EXPECT_EQ(app.GetSettings()->ReportAt, "");
  EXPECT_EQ(app.GetSettings()->EffectiveIntervalMin(), 5);
}

}  // namespace
}  // namespace velmora::app
