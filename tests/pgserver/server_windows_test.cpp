// Real server starts on Windows from the build's bundle (bin/pg): address,
// a data folder with Vietnamese letters (taken by its short name),
// restarts, a killed server or supervisor, and the end of the program that
// started it (the supervisor's lifeline and job object).
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "base/path.h"
#include "pgserver/internal.h"
#include "pgserver/pgserver.h"
#include "platform/platform.h"
#include "support/helpers.h"
#include "support/locations.h"
#include "support/pg_cluster.h"
#include "support/temp_dir_test.h"

namespace velmora::pgserver {
namespace {

namespace fs = std::filesystem;
using velmora::testing::JoinNative;
using velmora::testing::ReadFile;
using namespace std::chrono_literals;

// The first value of the first row, or the error text prefixed by "ERROR: ".
std::string Query(const std::string& url, const std::string& sql, const std::vector<std::string>& params = {}) {
  // Each call opens and closes its own connection, so no session state carries from one Query to
  // the next. A failed connect still gives an object that PQfinish must free, and its message has
  // to be copied out first.
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string err = std::string("ERROR: ") + PQerrorMessage(conn);
    PQfinish(conn);
    return err;
  }
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  // Null types let the server infer each parameter's type, null lengths fit zero-terminated text,
  // and the last 0 asks for results as text. values only points into params, which outlives the
  // call.
  PGresult* res = PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0);
  std::string out;
  ExecStatusType st = PQresultStatus(res);
  // A command without rows, such as CREATE TABLE, leaves out empty, so callers compare with "" to
  // see that it succeeded. A SELECT that finds no row gives "" too.
  if (st == PGRES_TUPLES_OK) {
    out = PQntuples(res) > 0 ? PQgetvalue(res, 0, 0) : "";
  } else if (st != PGRES_COMMAND_OK) {
    out = std::string("ERROR: ") + PQresultErrorMessage(res);
  }
  PQclear(res);
  PQfinish(conn);
  return out;
}

// The 8 is the length of "velmora:". In "velmora:ab12@host" the password starts at 8 and '@' is at
// 12, so the four characters "ab12" come back.
std::string PasswordOf(const std::string& url) {
  size_t from = url.find("velmora:") + 8;
  return url.substr(from, url.find('@') - from);
}

// The first line of postmaster.pid is the server's process id; strtoul stops at the line's end and
// gives 0 when there are no digits. PostgreSQL removes the file on a clean stop, so read it while
// the server runs.
DWORD PostmasterPid(const std::string& data_dir) {
  return static_cast<DWORD>(std::strtoul(ReadFile(ToPath(data_dir) / "postmaster.pid").c_str(), nullptr, 10));
}

bool Running(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return false;
  // A process handle is signalled once its process has ended, and a wait of 0 only polls it.
  // Opening the process is not proof enough: an ended process can still be opened while someone
  // holds a handle to it.
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

// The process is looked at before the clock, so even a limit of 0 gets one check.
bool GoneWithin(DWORD pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (Running(pid)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The process that started `pid`; 0 when unknown.
DWORD ParentOf(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  e.dwSize = sizeof e;
  DWORD parent = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    if (e.th32ProcessID == pid) parent = e.th32ParentProcessID;
  }
  CloseHandle(snap);
  return parent;
}

// Ends a process at once with `code`, as Task Manager does.
bool Kill(DWORD pid, UINT code) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (h == nullptr) return false;
  // TerminateProcess only starts the ending and returns, so callers follow up with WaitDone or
  // GoneWithin. The code given here becomes the process's exit code.
  bool ok = TerminateProcess(h, code);
  CloseHandle(h);
  return ok;
}

// Returns bare names, not paths, so that sets taken before and after a restart can be compared
// directly.
std::set<std::string> RunFolders(const fs::path& work) {
  std::set<std::string> out;
  for (auto& e : fs::directory_iterator(work)) {
    std::string name = PathText(e.path().filename());
    if (isRunDirName(name)) out.insert(name);
  }
  return out;
}

// Set for a copy of this program that plays the program starting a server:
// the folder it keeps the cluster in and writes postgres's process id to.
constexpr const char* kStartAndDieVar = "VLMR_TEST_START_AND_DIE";

// Unless a test uses the shared cluster, it works with a cluster under its own temporary folder. A
// skip in SetUp keeps the test's body from running, so the bodies can rely on bundle_ being set.
class ServerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    bundle_ = FindBundle();
    if (bundle_.empty()) GTEST_SKIP() << "no PostgreSQL bundle beside the tests (bin/pg)";
  }
  // Builds a new set of options on each call, so a test can spoil or extend its copy without
  // touching later starts. An empty data_root means the fixture's own folder.
  Options Opts(const std::string& data_root = "") const {
    Options o = BundleOptions(bundle_);
    o.Supervisor = velmora::testing::ProgramPath("velmora-pgsup");
    o.DataRoot = data_root.empty() ? DataRoot() : data_root;
    return o;
  }
  std::string DataRoot() const { return JoinNative(temp_dir(), "POSTGRES"); }
  std::unique_ptr<Server> MustStart(const std::string& data_root = "") {
    auto s = Start(Context::Background(), Opts(data_root));
    if (!s) {
      // ASSERT macros cannot be used in a function that returns a value, so the failure is
      // recorded here and callers stop on the null pointer.
      ADD_FAILURE() << s.error().message;
      return nullptr;
    }
    return std::move(*s);
  }
  std::string bundle_;
};

TEST_F(ServerTest, SharedClusterAnswersOnLoopbackOnly) {
  const Server& server = testing::SharedCluster();
  EXPECT_EQ(server.URL(), serverURL(PasswordOf(server.URL()), server.Port(), "velmora"));
  EXPECT_EQ(PasswordOf(server.URL()).size(), 48u);
  EXPECT_EQ(Query(server.URL(), "SELECT current_user || '/' || current_database()"), "velmora/velmora");
  const std::pair<const char*, const char*> settings[] = {
      {"listen_addresses", "127.0.0.1"}, {"max_connections", "30"},  {"shared_buffers", "64MB"},
      {"log_min_messages", "warning"},   {"server_encoding", "UTF8"}, {"lc_collate", "C"},
      {"wal_buffers", "16MB"},
  };
  for (auto [name, want] : settings) {
    EXPECT_EQ(Query(server.URL(), "SELECT current_setting($1)", {name}), want) << name;
  }
  std::string wrong = server.URL();
  // Only the password changes, and its length stays 48, so the rest of the URL still leads to the
  // same server. A server that let loopback connections in without checking would answer 1 here.
  wrong.replace(wrong.find(PasswordOf(wrong)), 48, std::string(48, '0'));
  EXPECT_NE(Query(wrong, "SELECT 1").find("password authentication failed"), std::string::npos);

  EXPECT_TRUE(fs::exists(ToPath(server.DataDir()) / "PG_VERSION"));
  // Tools are asked for without an extension and come back with ".exe"; one that is not in the
  // bundle gives an empty string.
  EXPECT_EQ(server.Tool("postgres"), JoinNative(server.BinDir(), "postgres.exe"));
  EXPECT_EQ(server.Tool("pg_dump"), JoinNative(server.BinDir(), "pg_dump.exe"));
  EXPECT_EQ(server.Tool("no-such-tool"), "");
  std::string a = testing::FreshDatabaseURL("Pg Server");
  EXPECT_NE(a.find("/pg_server_" + std::to_string(GetCurrentProcessId()) + "_"), std::string::npos) << a;
}

TEST_F(ServerTest, LogsNeverShowThePassword) {
  auto& server = const_cast<Server&>(testing::SharedCluster());
  const std::string pw = PasswordOf(server.URL());
  // The cast to int fails and the server's error quotes the value, which is what brings the
  // password into the log.
  const std::string answer = Query(server.URL(), "SELECT $1::int", {pw});
  EXPECT_NE(answer.find("invalid input syntax"), std::string::npos) << answer;
  const std::string line = "invalid input syntax for type integer: \"[redacted]\"";
  std::string logs = server.Logs();
  // The client's answer and the log line travel separately, so allow up to 200 waits of 50 ms,
  // about 10 seconds.
  for (int i = 0; i < 200 && logs.find(line) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    logs = server.Logs();
  }
  EXPECT_NE(logs.find(line), std::string::npos) << logs;
  // Checked on the same text that holds the redacted line, so an empty or late log cannot make
  // this pass.
  EXPECT_EQ(logs.find(pw), std::string::npos);
  EXPECT_LE(logs.size(), 32768u);
}

// The user's data folder may hold Vietnamese letters, which PostgreSQL
// cannot take: the cluster lives there all the same, by its short name.
TEST_F(ServerTest, RestartInAVietnameseFolderKeepsDataAndOnlyTheNewestRunFolder) {
  const std::string root = JoinNative(temp_dir(), "Dữ liệu của tôi/POSTGRES");
  auto first = MustStart(root);
  ASSERT_TRUE(first);
  const std::string data_dir = first->DataDir();
  // The two paths are spelled differently, so they are compared as folders on disk, not as text.
  EXPECT_TRUE(fs::equivalent(ToPath(data_dir), ToPath(root) / "data")) << data_dir;
  EXPECT_EQ(data_dir.find("Dữ"), std::string::npos) << data_dir;
  EXPECT_FALSE(fs::exists(ToPath(root) / "cluster-root.txt"));
  DWORD first_pid = PostmasterPid(data_dir);
  EXPECT_EQ(Query(first->URL(), "CREATE TABLE kept (v text)"), "");
  EXPECT_EQ(Query(first->URL(), "INSERT INTO kept VALUES ($1)", {"vẫn còn"}), "");

  // One cluster, one program.
  auto second = Start(Context::Background(), Opts(root));
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().message.find("đang được một chương trình Velmora khác dùng"), std::string::npos)
      << second.error().message;

  ASSERT_TRUE(first->Stop(10s).has_value());
  EXPECT_TRUE(first->Done());
  // A stop that was asked for leaves no error text, unlike the killed server in
  // KilledServerIsReportedAndStartsAgain.
  EXPECT_EQ(first->Err(), "");
  EXPECT_TRUE(GoneWithin(first_pid, 5s));

  const fs::path work = ToPath(root) / "work";
  std::set<std::string> before = RunFolders(work);
  ASSERT_EQ(before.size(), 1u);
  for (const char* name : {"run-old-1", "run-old-2"}) {
    fs::create_directories(work / name);
    // An hour back makes both folders older than the one the first start left, so it is the newest
    // when the next start tidies up.
    testing::MakeOlder(work / name, 1h);
  }

  Options with_copy = Opts(root);
  with_copy.LogFile = TempPath("copy.log");
  auto started = Start(Context::Background(), with_copy);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  std::unique_ptr<Server> again = std::move(*started);
  EXPECT_EQ(Query(again->URL(), "SELECT v FROM kept"), "vẫn còn");
  std::set<std::string> after = RunFolders(work);
  // Four folders in all: two made old, one from the first start and one from this start. The old
  // two go, which leaves 2.
  EXPECT_EQ(after.size(), 2u);
  EXPECT_TRUE(after.contains(*before.begin()));
  EXPECT_FALSE(after.contains("run-old-1"));
  EXPECT_FALSE(after.contains("run-old-2"));
  EXPECT_TRUE(again->Stop(10s).has_value());
  // Read only after Stop, since the shutdown line is written at the very end of the run.
  std::string copy = ReadFile(ToPath(with_copy.LogFile));
  EXPECT_NE(copy.find("ready to accept connections"), std::string::npos) << copy;
  EXPECT_NE(copy.find("database system is shut down"), std::string::npos) << copy;
}

TEST_F(ServerTest, ClusterOfAnotherMajorIsLeftAlone) {
  const fs::path data = ToPath(DataRoot()) / "data";
  fs::create_directories(data);
  // Two files are enough to pass for a foreign cluster; base.dat is there to show that its
  // contents stay untouched.
  testing::WriteFile(data / "PG_VERSION", "9.6\n");
  testing::WriteFile(data / "base.dat", "old");
  auto major = bundleMajorVersion(Context::Background(), JoinNative(Opts().DistDir, "bin"));
  ASSERT_TRUE(major.has_value()) << major.error().message;

  auto s = Start(Context::Background(), Opts());
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "thư mục dữ liệu " + PathText(data) + " thuộc PostgreSQL 9.6, còn bộ Postgres kèm app là bản " +
                                   *major + " — không mở được");
  std::set<std::string> names;
  for (auto& e : fs::directory_iterator(ToPath(DataRoot()))) names.insert(PathText(e.path().filename()));
  // A refused start must not even create its "work" folder beside the data.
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
  // Start from a full set again, so that the supervisor path that does not exist is the only thing
  // wrong.
  o = Opts();
  o.Supervisor = JoinNative(temp_dir(), "no-supervisor.exe");
  s = Start(Context::Background(), o);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, "thiếu " + o.Supervisor);
}

TEST_F(ServerTest, KilledServerIsReportedAndStartsAgain) {
  auto first = MustStart();
  ASSERT_TRUE(first);
  DWORD pid = PostmasterPid(first->DataDir());
  ASSERT_GT(pid, 0u);
  EXPECT_FALSE(first->Done());
  ASSERT_TRUE(Kill(pid, 1));
  ASSERT_TRUE(first->WaitDone(20s));
  // The 1 is the exit code given to Kill above; Windows reports a code where Linux reports a
  // signal.
  EXPECT_EQ(first->Err(), "postgres dừng với mã 1");
  EXPECT_NE(first->Logs().find("postgres dừng với mã 1"), std::string::npos);

  // No stale lock: the same folder starts again while the old handle lives.
  auto again = MustStart();
  ASSERT_TRUE(again);
  EXPECT_EQ(Query(again->URL(), "SELECT 1"), "1");
  EXPECT_TRUE(first->Stop(1s).has_value());  // already ended: nothing to do

  // Ending the supervisor instead takes the server down with it (its job
  // object).
  DWORD postmaster = PostmasterPid(again->DataDir());
  // The supervisor is the process that started postgres, so it is found as its parent. Look it up
  // while postgres still runs, as the snapshot lists running processes.
  DWORD supervisor = ParentOf(postmaster);
  ASSERT_GT(supervisor, 0u);
  ASSERT_TRUE(Kill(supervisor, 1));
  ASSERT_TRUE(again->WaitDone(20s));
  EXPECT_NE(again->Err(), "");
  EXPECT_TRUE(GoneWithin(postmaster, 10s)) << "postgres " << postmaster << " outlived its supervisor";

  auto third = MustStart();
  ASSERT_TRUE(third);
  EXPECT_EQ(Query(third->URL(), "SELECT 1"), "1");
  EXPECT_TRUE(third->Stop(10s).has_value());
}

TEST_F(ServerTest, ServerEndsWithTheProgramThatStartedIt) {
  // This body runs in two processes: the variable is set only for the copy, which takes this
  // branch and never reaches the checks below.
  if (const char* folder = std::getenv(kStartAndDieVar)) {
    // The copy: start a server and end without stopping it.
    auto s = Start(Context::Background(), Opts(JoinNative(folder, "POSTGRES")));
    // Digits mean success and a leading 'E' an error, so the parent can tell them apart by the
    // first character.
    std::string msg = s ? std::to_string(PostmasterPid((*s)->DataDir())) : "E" + s.error().message;
    testing::WriteFile(ToPath(folder) / "pid.txt", msg);
    // ExitProcess does not unwind the stack, so the destructor of s never runs and nothing stops
    // the server in an orderly way.
    ExitProcess(0);
  }
  const std::string folder = TempPath("program");
  fs::create_directories(ToPath(folder));
  std::wstring exe = ToPath(platform::ExecutablePath()).wstring();
  std::wstring cmd = L"\"" + exe + L"\" --gtest_filter=ServerTest.ServerEndsWithTheProgramThatStartedIt";
  // The copy gets this process's environment, because CreateProcessW below is given no environment
  // block; the variable must be set before that call.
  ASSERT_EQ(_putenv_s(kStartAndDieVar, folder.c_str()), 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the modifiable buffer from cmd.data().
  BOOL made = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // An empty value removes the variable. This comes before the assertion, so a failed launch
  // cannot leave it set for later tests in this process.
  _putenv_s(kStartAndDieVar, "");
  ASSERT_TRUE(made) << GetLastError();
  // Three minutes at most, as the copy has to create a whole new cluster. Both handles are closed
  // before the result is asserted, so a timeout does not leak them.
  DWORD waited = WaitForSingleObject(pi.hProcess, 180000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the program did not end";
  std::string msg = ReadFile(ToPath(folder) / "pid.txt");
  ASSERT_FALSE(msg.empty());
  ASSERT_NE(msg[0], 'E') << msg;
  DWORD postmaster = static_cast<DWORD>(std::stoul(msg));
  EXPECT_TRUE(GoneWithin(postmaster, 15s)) << "postgres " << postmaster << " outlived its program";

  // Its folder opens again in another program.
  auto again = MustStart(JoinNative(folder, "POSTGRES"));
  ASSERT_TRUE(again);
  EXPECT_EQ(Query(again->URL(), "SELECT 1"), "1");
  EXPECT_TRUE(again->Stop(10s).has_value());
}

}  // namespace
}  // namespace velmora::pgserver
