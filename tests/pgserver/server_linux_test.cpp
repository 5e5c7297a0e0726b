// Real server starts from the system's PostgreSQL installation: address,
// restarts, crashes and the death of the program that started it.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "pgserver/internal.h"
#include "pgserver/pgserver.h"
#include "support/helpers.h"
#include "support/pg_cluster.h"
#include "support/temp_dir_test.h"
#include "support/locations.h"

namespace velmora::pgserver {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;
using namespace std::chrono_literals;

// The first value of the first row, or the error text prefixed by "ERROR: ".
std::string Query(const std::string& url, const std::string& sql, const std::vector<std::string>& params = {}) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string err = std::string("ERROR: ") + PQerrorMessage(conn);
    PQfinish(conn);
    return err;
  }
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  PGresult* res = PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  std::string out;
  ExecStatusType st = PQresultStatus(res);
  if (st == PGRES_TUPLES_OK) {
    out = PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
  } else if (st != PGRES_COMMAND_OK) {
    out = std::string("ERROR: ") + PQresultErrorMessage(res);
  }
  PQclear(res);
  PQfinish(conn);
  return out;
}

std::string PasswordOf(const std::string& url) {
  size_t from = url.find("velmora:") + 8;
  return url.substr(from, url.find('@') - from);
}

pid_t PostmasterPid(const std::string& data_dir) {
  return static_cast<pid_t>(std::strtol(ReadFile(fs::path(data_dir) / "postmaster.pid").c_str(), nullptr, 10));
}

pid_t ParentOf(pid_t pid) {
  // /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold spaces.
  std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return -1;
  return static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::set<std::string> RunFolders(const fs::path& work) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(work)) {
    if (isRunDirName(e.path().filename().string())) out.insert(e.path().filename().string());
  }
  return out;
}

// A process of the server's account (postgres when we are root) that
// sleeps until the test ends.
struct Sleeper {
  pid_t pid = -1;
  Sleeper() {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (geteuid() == 0) {
      if (passwd* pw = getpwnam("postgres")) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
      }
    }
    pid = fork();
    if (pid == 0) {
      if ((getgid() != gid && setgid(gid) != 0) || (getuid() != uid && setuid(uid) != 0)) _exit(1);
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(1);
    }
  }
  ~Sleeper() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

class ServerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    bundle_ = FindBundle();
    if (bundle_.empty()) GTEST_SKIP() << "no PostgreSQL installation";
  }
  Options Opts() const {
    Options o = BundleOptions(bundle_);
    o.Supervisor = velmora::testing::ProgramPath("velmora-pgsup");
    o.DataRoot = DataRoot().string();
    return o;
  }
  fs::path DataRoot() const { return fs::path(temp_dir()) / "POSTGRES"; }
  std::unique_ptr<Server> MustStart() {
    auto s = Start(Context::Background(), Opts());
    if (!s) {
      ADD_FAILURE() << s.error().message;
      return nullptr;
    }
    return std::move(*s);
  }
  std::string bundle_;
};

// A deep scan writes tens of megabytes of log in a second or two; its
// connection should not have to write the log buffers out itself.
TEST_F(ServerTest, SharedClusterBuffersAScansLog) {
  const Server& server = testing::SharedCluster();
  EXPECT_EQ(Query(server.URL(), "SELECT current_setting('wal_buffers')"), "16MB");
}

TEST_F(ServerTest, SharedClusterAnswersOnLoopbackOnly) {
  const Server& server = testing::SharedCluster();
  EXPECT_EQ(server.URL(), serverURL(PasswordOf(server.URL()), server.Port(), "velmora"));
  EXPECT_EQ(PasswordOf(server.URL()).size(), 48u);
  EXPECT_EQ(Query(server.URL(), "SELECT current_user || '/' || current_database()"), "velmora/velmora");
  const std::pair<const char*, const char*> settings[] = {
      {"listen_addresses", "127.0.0.1"}, {"unix_socket_directories", ""}, {"max_connections", "30"},
      {"shared_buffers", "64MB"},        {"log_min_messages", "warning"}, {"server_encoding", "UTF8"},
      {"lc_collate", "C"},
  };
  for (auto [name, want] : settings) {
    EXPECT_EQ(Query(server.URL(), "SELECT current_setting($1)", {name}), want) << name;
  }
  // The password is required: host connections use scram-sha-256.
  std::string wrong = server.URL();
  wrong.replace(wrong.find(PasswordOf(wrong)), 48, std::string(48, '0'));
  EXPECT_NE(Query(wrong, "SELECT 1").find("password authentication failed"), std::string::npos);

  EXPECT_TRUE(fs::exists(fs::path(server.DataDir()) / "PG_VERSION"));
  EXPECT_EQ(server.Tool("postgres"), (fs::path(server.BinDir()) / "postgres").string());
  EXPECT_EQ(server.Tool("no-such-tool"), "");
  EXPECT_EQ(server.URLFor("other_db"), serverURL(PasswordOf(server.URL()), server.Port(), "other_db"));

  std::string a = testing::FreshDatabaseURL("Pg Server");
  std::string b = testing::FreshDatabaseURL("Pg Server");
  EXPECT_NE(a, b);
  EXPECT_NE(a.find("/pg_server_" + std::to_string(getpid()) + "_"), std::string::npos) << a;
}

TEST_F(ServerTest, LogsNeverShowThePassword) {
  auto& server = const_cast<Server&>(testing::SharedCluster());
  const std::string pw = PasswordOf(server.URL());
  // The server logs the failing value, which here is the password.
  const std::string answer = Query(server.URL(), "SELECT $1::int", {pw});
  EXPECT_NE(answer.find("invalid input syntax"), std::string::npos) << answer;
  // The client has its answer before the line reaches the file: postgres
  // writes to the supervisor's pipe and the supervisor copies it. Wait for
  // the line itself, not for any earlier redaction, and long enough for a
  // loaded machine.
  const std::string line = "invalid input syntax for type integer: \"[redacted]\"";
  std::string logs = server.Logs();
  for (int i = 0; i < 200 && logs.find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    logs = server.Logs();
  }
  EXPECT_NE(logs.find(line), std::string::npos) << logs;
  EXPECT_EQ(logs.find(pw), std::string::npos);
  EXPECT_LE(logs.size(), 32768u);
}

TEST_F(ServerTest, RestartKeepsDataAndOnlyTheNewestRunFolder) {
  auto first = MustStart();
  ASSERT_TRUE(first);
  const std::string data_dir = first->DataDir();
  EXPECT_EQ(data_dir, (DataRoot() / "data").string());
  pid_t first_pid = PostmasterPid(data_dir);
  EXPECT_EQ(Query(first->URL(), "CREATE TABLE kept (v text)"), "");
  EXPECT_EQ(Query(first->URL(), "INSERT INTO kept VALUES ($1)", {"vẫn còn"}), "");

  // One cluster, one program.
  auto second = Start(Context::Background(), Opts());
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find("đang được một chương trình Velmora khác dùng"), std::string::npos)
      << second.error().message;

  ASSERT_TRUE(first->Stop(4s).has_value());
  EXPECT_TRUE(first->Done());
  EXPECT_EQ(first->Err(), "");
  EXPECT_TRUE(GoneWithin(first_pid, 0ms));

  const fs::path work = DataRoot() / "work";
  std::set<std::string> before = RunFolders(work);
  ASSERT_EQ(before.size(), 1u);
  // Older run folders from earlier starts go; the newest stays.
  auto old = fs::file_time_type::clock::now() - 1h;
  for (const char* name : {"run-old-1", "run-old-2"}) {
    fs::create_directories(work / name);
    fs::last_write_time(work / name, old);
  }
  // A crash can leave postmaster.pid naming a process id that now belongs
  // to something else, here a process the server's account may signal (so
  // postgres itself takes it for a live server).
  Sleeper other;
  ASSERT_GT(other.pid, 0);
  std::ofstream(fs::path(data_dir) / "postmaster.pid") << other.pid << "\n" << data_dir << "\n";

  Options with_copy = Opts();
  with_copy.LogFile = TempPath("copy.log");
  auto started = Start(Context::Background(), with_copy);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  std::unique_ptr<Server> again = std::move(*started);
  EXPECT_NE(again->Port(), 0u);
  EXPECT_EQ(Query(again->URL(), "SELECT v FROM kept"), "vẫn còn");
  std::set<std::string> after = RunFolders(work);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_TRUE(after.contains(*before.begin()));
  EXPECT_FALSE(after.contains("run-old-1"));
  EXPECT_FALSE(after.contains("run-old-2"));
  EXPECT_TRUE(again->Stop(4s).has_value());
  // The copy of the server's output has the whole run.
  std::string copy = ReadFile(with_copy.LogFile);
  EXPECT_NE(copy.find("ready to accept connections"), std::string::npos) << copy;
  EXPECT_NE(copy.find("database system is shut down"), std::string::npos) << copy;
}

TEST_F(ServerTest, ClusterOfAnotherMajorIsLeftAlone) {
  const fs::path data = DataRoot() / "data";
  fs::create_directories(data);
  std::ofstream(data / "PG_VERSION") << "9.6\n";
  std::ofstream(data / "base.dat") << "old";
  auto major = bundleMajorVersion(Context::Background(), (fs::path(Opts().DistDir) / "bin").string());
  ASSERT_TRUE(major.has_value()) << major.error().message;

  auto s = Start(Context::Background(), Opts());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "thư mục dữ liệu " + data.string() + " thuộc PostgreSQL 9.6, còn bộ Postgres kèm app là bản " +
                                   *major + " — không mở được");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(DataRoot())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"data"});
  EXPECT_EQ(ReadFile(data / "PG_VERSION"), "9.6\n");
  EXPECT_EQ(ReadFile(data / "base.dat"), "old");
}

TEST_F(ServerTest, MissingOptionsAreRefused) {
  Options o = Opts();
  o.Supervisor.clear();
  auto s = Start(Context::Background(), o);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "pgserver: thiếu DataRoot/DistDir/Supervisor");
  o = Opts();
  o.Supervisor = (fs::path(temp_dir()) / "no-supervisor").string();
  s = Start(Context::Background(), o);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "thiếu " + o.Supervisor);
}

TEST_F(ServerTest, KilledServerIsReportedAndStartsAgain) {
  auto first = MustStart();
  ASSERT_TRUE(first);
  pid_t pid = PostmasterPid(first->DataDir());
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(first->Done());
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(first->WaitDone(10s));
  EXPECT_EQ(first->Err(), "postgres dừng vì tín hiệu 9");
  EXPECT_NE(first->Logs().find("postgres dừng vì tín hiệu 9"), std::string::npos);

  // No stale lock: the same folder starts again while the old handle lives.
  auto again = MustStart();
  ASSERT_TRUE(again);
  EXPECT_EQ(Query(again->URL(), "SELECT 1"), "1");
  EXPECT_TRUE(first->Stop(1s).has_value());  // already ended: nothing to do

  // Killing the supervisor instead takes the server down with it.
  pid_t postmaster = PostmasterPid(again->DataDir());
  pid_t supervisor = ParentOf(postmaster);
  ASSERT_GT(supervisor, 1);
  ASSERT_EQ(kill(supervisor, SIGKILL), 0);
  ASSERT_TRUE(again->WaitDone(10s));
  EXPECT_EQ(again->Err(), "tiến trình giám sát Postgres bị dừng đột ngột");
  EXPECT_TRUE(GoneWithin(postmaster, 10s));

  auto third = MustStart();
  ASSERT_TRUE(third);
  EXPECT_EQ(Query(third->URL(), "SELECT 1"), "1");
  EXPECT_TRUE(third->Stop(4s).has_value());
}

// The disk-full text looks only at what the server wrote since its latest
// start: an old incident higher up in the same log is not this stop.
TEST(DiskFullText, ReadsTheLatestStartOfTheLog) {
  const std::string root = ::testing::TempDir();  // a disk with room
  const std::string panic =
      "2026-01-01 10:00:01 PANIC:  could not write to file \"pg_wal/xlogtemp.77\": No space left on device";
  const std::string extend =
      "2026-01-01 10:00:01 ERROR:  could not extend file \"base/16384/16390\": wrote only 4096 of 8192 bytes";
  struct Case {
    std::string name, log, cause;  // cause empty: not a full disk
  };
  const std::vector<Case> cases = {
      {"panic after the start", "LOG:  starting PostgreSQL 15.8\nLOG:  ready\n" + panic + "\nLOG:  shut down\n", panic},
      {"extension refused", "LOG:  starting PostgreSQL 15.8\n" + extend + "\n", extend},
      {"initdb output without a start", "creating directories ... ok\n" + panic + "\n", panic},
      {"an old incident before the latest start", panic + "\nLOG:  starting PostgreSQL 15.8\nFATAL:  bad config\n", ""},
      {"another failure", "LOG:  starting PostgreSQL 15.8\nFATAL:  could not load server certificate\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = DiskFullText(root, c.log);
    if (c.cause.empty()) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_TRUE(text.starts_with("ổ đĩa chứa dữ liệu đã đầy, còn ")) << text;
    EXPECT_TRUE(text.ends_with(" nên Postgres kèm app không chạy được — giải phóng dung lượng ở ổ chứa " + root +
                               ", chương trình tự mở lại database khi đủ chỗ (" + c.cause + ")"))
        << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
}

// A small disk of its own, unmounted at the end; empty when this machine
// does not allow mounting one.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, const std::string& size) : at_(at) {
    fs::create_directories(at_);
    std::string cmd = "mount -t tmpfs -o size=" + size + ",mode=0755 tmpfs '" + at_.string() + "' 2>/dev/null";
    mounted_ = std::system(cmd.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) (void)std::system(("umount -l '" + at_.string() + "'").c_str());
  }
  bool mounted() const { return mounted_; }
  // Writes `path` until the disk refuses more.
  static void Fill(const fs::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(1 << 20, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    std::string small(4096, 'x');
    while (::write(fd, small.data(), small.size()) > 0) {
    }
    ::close(fd);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// With its disk full the server cannot start again after a crash: the
// user reads one Vietnamese line, the cause after it. Freeing the space is
// all a new start needs.
TEST_F(ServerTest, AFullDiskIsToldInOneLineAndFreeingSpaceIsEnough) {
  SmallDisk disk(fs::path(temp_dir()) / "small", "128m");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  Options o = Opts();
  o.DataRoot = (fs::path(temp_dir()) / "small" / "POSTGRES").string();
  auto first = Start(Context::Background(), o);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(Query((*first)->URL(), "SELECT 1"), "1");

  const fs::path filler = fs::path(temp_dir()) / "small" / "filler";
  SmallDisk::Fill(filler);
  // The server dies while the disk is full (as it does when a write of its
  // log of changes is refused).
  pid_t pid = PostmasterPid((*first)->DataDir());
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE((*first)->WaitDone(10s));

  auto full = Start(Context::Background(), o);
  ASSERT_FALSE(full);
  const std::string& text = full.error().message;
  EXPECT_TRUE(text.starts_with("ổ đĩa chứa dữ liệu đã đầy, còn 0 MB nên Postgres kèm app không chạy được — giải "
                               "phóng dung lượng ở ổ chứa " + o.DataRoot + ", chương trình tự mở lại database khi đủ "
                               "chỗ ("))
      << text;
  EXPECT_TRUE(text.ends_with(")")) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_LT(text.size(), 700u) << text;

  fs::remove(filler);
  auto again = Start(Context::Background(), o);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(Query((*again)->URL(), "SELECT 1"), "1");
  EXPECT_TRUE((*again)->Stop(4s).has_value());
}

TEST_F(ServerTest, ServerEndsWithTheProgramThatStartedIt) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The "program": starts a server and dies without stopping it.
    close(fds[0]);
    auto s = Start(Context::Background(), Opts());
    std::string msg = s ? std::to_string(PostmasterPid((*s)->DataDir())) : "E" + s.error().message;
    (void)!write(fds[1], msg.data(), msg.size());
    _exit(0);
  }
  close(fds[1]);
  std::string msg;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_FALSE(msg.empty());
  ASSERT_NE(msg[0], 'E') << msg;
  pid_t postmaster = static_cast<pid_t>(std::stol(msg));
  EXPECT_TRUE(GoneWithin(postmaster, 10s)) << "postgres " << postmaster << " outlived its program";

  auto again = MustStart();
  ASSERT_TRUE(again);
  EXPECT_EQ(Query(again->URL(), "SELECT 1"), "1");
  EXPECT_TRUE(again->Stop(4s).has_value());
}

}  // namespace
}  // namespace velmora::pgserver
