// RunProcess against real programs: the shell and small inline scripts.
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform_test_util.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using testing::ProcessGone;
using testing::ScopedEnv;
using testing::TempDir;

// Entries of `extra` reach the script as $1 onwards, so a test can hand over a path without
// quoting it into the script text.
ProcessOptions Sh(const std::string& script, std::vector<std::string> extra = {}) {
  return velmora::testing::Sh<ProcessOptions>(script, std::move(extra));
}

// Every test runs under a deadline so a hang shows up as a failure.
Context Guard(std::chrono::seconds s = 60s) { return Context().WithTimeout(s); }

// A failure to start is recorded without stopping the test, and an empty result comes back so the
// caller's own checks still run. The error is read only when there is no value. Tests that expect
// a start failure call RunProcess directly.
ProcessResult MustRun(const Context& ctx, const ProcessOptions& o) {
  auto r = RunProcess(ctx, o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? *r : ProcessResult{};
}

// Parsing stops at the first character that is not a digit, so "4821\n" gives 4821. Empty or
// non-numeric text gives 0, which callers must reject before using it as a process id, because
// kill() takes 0 as the caller's own process group.
int FirstNumber(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (...) {
    return 0;
  }
}

// The two numbers exclude each other: a normal exit has term_signal 0, and a death by signal has
// exit_code -1.
struct ExitCase {
  const char* script;
  int exit_code;
  int term_signal;
};

TEST(RunProcess, ReportsExitStatus) {
  const ExitCase cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessResult r = MustRun(Guard(), Sh(c.script));
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.term_signal, c.term_signal);
    EXPECT_EQ(r.ok(), c.exit_code == 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.cancelled);
  }
}

TEST(RunProcess, KeepsStdoutAndStderrApart) {
  // Stdout is written in two pieces around the stderr write, so the result also shows that later
  // output is appended in order.
  ProcessResult r = MustRun(Guard(), Sh("printf 'to out'; printf 'to err' >&2; printf ' more'"));
  EXPECT_EQ(r.out, "to out more");
  EXPECT_EQ(r.err, "to err");
}

TEST(RunProcess, FindsBareNameOnPath) {
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "echo found"};
  ProcessResult r = MustRun(Guard(), o);
  EXPECT_EQ(r.out, "found\n");
}

TEST(RunProcess, GivesEndOfFileOnStdin) {
  ProcessOptions o;
  o.program = "cat";
  // Without arguments cat reads stdin until it ends. A stdin left open with no data would hold it
  // until the guard's deadline, and ok() would be false.
  ProcessResult r = MustRun(Guard(), o);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out, "");
}

// A reader that drains one stream before the other stalls when the child
// fills the other pipe first; both orders must finish.
TEST(RunProcess, ReadsMegabytesOnBothStreams) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"stdout first",
       "head -c 6000000 /dev/zero | tr '\\000' o; head -c 5000000 /dev/zero | tr '\\000' e >&2"},
      {"stderr first",
       "head -c 5000000 /dev/zero | tr '\\000' e >&2; head -c 6000000 /dev/zero | tr '\\000' o"},
      {"both at once",
       "head -c 5000000 /dev/zero | tr '\\000' e >&2 & head -c 6000000 /dev/zero | tr '\\000' o; wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = MustRun(Guard(), Sh(c.script));
    EXPECT_TRUE(r.ok());
    // Both amounts are far above what a pipe buffers, so the child blocks unless it is being read.
    // They differ so that swapped streams would show, and the letter counts below catch bytes that
    // landed in the wrong stream.
    EXPECT_EQ(r.out.size(), 6000000u);
    EXPECT_EQ(r.err.size(), 5000000u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 'o'), 6000000);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), 'e'), 5000000);
  }
}

TEST(RunProcess, KeepsOnlyOutputLimitButLetsChildFinish) {
  ProcessOptions o = Sh(
      "head -c 3000000 /dev/zero | tr '\\000' o; head -c 3000000 /dev/zero | tr '\\000' e >&2; exit 4");
  // The limit counts for each stream by itself: 1000 of 3000000 bytes are kept from both. The
  // script reaches exit 4 only after both pipelines end, so the surplus must not leave them
  // blocked on a full pipe.
  o.output_limit = 1000;
  ProcessResult r = MustRun(Guard(), o);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, std::string(1000, 'o'));
  EXPECT_EQ(r.err, std::string(1000, 'e'));
}

TEST(RunProcess, AddsAndReplacesEnvironment) {
  ScopedEnv keep("VLMR_PLATFORM_KEEP", "kept");
  ScopedEnv over("VLMR_PLATFORM_OVER", "old");
  ProcessOptions o = Sh(
      "printf '%s|%s|%s|' \"$VLMR_PLATFORM_KEEP\" \"$VLMR_PLATFORM_OVER\" \"$VLMR_PLATFORM_ADD\";"
      "env | grep -c '^VLMR_PLATFORM_OVER='");
  // KEEP is only inherited, OVER replaces an inherited value and ADD is new. The last field is
  // grep's count of OVER lines in the child's environment, so an old entry left beside the new one
  // would give 2.
  o.env = {{"VLMR_PLATFORM_OVER", "new"}, {"VLMR_PLATFORM_ADD", "added value"}};
  ProcessResult r = MustRun(Guard(), o);
  EXPECT_EQ(r.out, "kept|new|added value|1\n");
}

TEST(RunProcess, RunsInWorkDir) {
  TempDir dir;
  ProcessOptions o = Sh("pwd -P");
  o.work_dir = dir.path();
  ProcessResult r = MustRun(Guard(), o);
  // Both sides resolve symbolic links, so the paths agree even where /tmp is itself a link.
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, FailsToStartWithReason) {
  TempDir dir;
  // With no execute bit set at all, even root is refused, so this case gives the same error under
  // any account.
  testing::WriteFile(dir / "not-executable", "#!/bin/sh\necho no\n", 0644);
  struct Case {
    std::string program;
    std::string work_dir;
    std::string want;
  };
  const Case cases[] = {
      {"/nonexistent/velmora-prog", "",
       "không chạy được /nonexistent/velmora-prog: không tìm thấy file hoặc thư mục"},
      {"velmora-no-such-program", "", "không chạy được velmora-no-such-program: không tìm thấy trên PATH"},
      {dir / "not-executable", "", "không chạy được " + (dir / "not-executable") + ": không có quyền"},
      {"/bin/sh", dir / "missing", "không chạy được /bin/sh: không vào được thư mục " + (dir / "missing")},
      {"", "", "không chạy được : thiếu tên chương trình"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ProcessOptions o;
    o.program = c.program;
    o.work_dir = c.work_dir;
    auto r = RunProcess(Guard(), o);
    ASSERT_FALSE(r.has_value());
    // Only the beginning is compared, because a system reason may follow, as it can after the
    // folder name in the missing work_dir case.
    EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
  }
}

// The shell starts a grandchild and waits for it; the deadline must take
// both, not only the shell.
TEST(RunProcess, DeadlineKillsTheWholeTree) {
  // The script prints the id of the background sleep first, and wait then keeps the shell alive
  // past the deadline. Output read before the kill must survive in the result, or the grandchild
  // could not be looked up.
  ProcessResult r = MustRun(Context().WithTimeout(700ms), Sh("sleep 30 & echo $!; wait"));
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.cancelled);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.term_signal, SIGKILL);
  int grandchild = FirstNumber(r.out);
  ASSERT_GT(grandchild, 0) << r.out;
  EXPECT_TRUE(ProcessGone(grandchild));
}

// The shell ends at once but its background grandchild still holds the
// output pipes; the run must still end, and take the grandchild with it.
TEST(RunProcess, EndsWhenGrandchildKeepsPipesOpen) {
  ProcessResult r = MustRun(Guard(), Sh("sleep 30 & echo $!; exit 5"));
  // The shell's own status is kept, even though the grandchild is killed afterwards.
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_FALSE(r.timed_out);
  int grandchild = FirstNumber(r.out);
  ASSERT_GT(grandchild, 0) << r.out;
  EXPECT_TRUE(ProcessGone(grandchild));
}

// A background process that let go of the pipes still ends with the run.
TEST(RunProcess, LeftoversEndWithTheRun) {
  // With both streams sent to /dev/null the pipes close when the shell exits, so they give no sign
  // that the sleep is still running.
  ProcessResult r = MustRun(Guard(), Sh("sleep 30 >/dev/null 2>&1 & echo $!"));
  EXPECT_TRUE(r.ok());
  int grandchild = FirstNumber(r.out);
  ASSERT_GT(grandchild, 0) << r.out;
  EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(RunProcess, CancelFromAnotherThreadKillsChild) {
  auto [ctx, cancel] = Guard().WithCancel();
  // The delay lets the shell print the sleep's id before the cancel. The thread holds its own copy
  // of `cancel` and is joined when the test ends.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  ProcessResult r = MustRun(ctx, Sh("sleep 30 & echo $!; wait"));
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  int grandchild = FirstNumber(r.out);
  ASSERT_GT(grandchild, 0) << r.out;
  EXPECT_TRUE(ProcessGone(grandchild));
}

// A kill -9 of our process leaves no chance to kill the group; the
// program's tree must still end with it instead of living on under init.
TEST(RunProcess, TreeEndsWhenOurProcessIsKilled) {
  TempDir dir;
  const std::string pids = dir / "pids";
  // A forked copy plays our process, so it can be killed while the test itself lives on to look at
  // the tree.
  pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    // The ids go to a file because output captured by the runner is lost with it. Both are on one
    // line, and WaitForFileText returns early only on a closing newline, so neither number is cut
    // off.
    auto r = RunProcess(Guard(), Sh("sleep 30 & echo $$ $! > \"$1\"; wait", {pids}));
    // _exit skips destructors, so the copy does not remove the folder the parent still uses.
    _exit(r ? 0 : 1);
  }
  std::string text = testing::WaitForFileText(pids);
  kill(runner, SIGKILL);
  int status = 0;
  // Reaps the runner so it does not stay behind as a zombie.
  waitpid(runner, &status, 0);
  std::istringstream in(text);
  int shell = 0;
  int sleeper = 0;
  in >> shell >> sleeper;
  ASSERT_GT(shell, 0) << text;
  ASSERT_GT(sleeper, 0) << text;
  bool shell_gone = ProcessGone(shell);
  bool sleeper_gone = ProcessGone(sleeper);
  // Survivors are killed only after both answers are stored, so the cleanup cannot change the
  // verdict. The checks for ids above 0 matter here too: kill(0, SIGKILL) would hit the test's own
  // group.
  if (!shell_gone) kill(shell, SIGKILL);
  if (!sleeper_gone) kill(sleeper, SIGKILL);
  EXPECT_TRUE(shell_gone);
  EXPECT_TRUE(sleeper_gone);
}

TEST(RunProcess, EndedContextStartsNothing) {
  TempDir dir;
  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  // An already cancelled context counts as a result with `cancelled` set, not as a start error, so
  // MustRun accepts it. The missing file proves the script never ran.
  ProcessResult r = MustRun(ctx, Sh("touch \"$1\"", {dir / "ran"}));
  EXPECT_TRUE(r.cancelled);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

// Switching accounts needs root and an existing account. A skip in SetUp also skips the test body,
// so the bodies can use pw_ without a null check.
class RunAsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    pw_ = getpwnam("postgres");
    if (pw_ == nullptr) GTEST_SKIP() << "no postgres account";
  }
  // Points into storage owned by the C library: it must not be freed, and a later account lookup
  // may overwrite it.
  struct passwd* pw_ = nullptr;
};

TEST_F(RunAsUser, DropsToTheUser) {
  ProcessOptions o = Sh("id -u; id -g");
  o.run_as_user = "postgres";
  ProcessResult r = MustRun(Guard(), o);
  // Both ids are compared, so changing the user but keeping root's group would fail.
  EXPECT_EQ(r.out, std::to_string(pw_->pw_uid) + "\n" + std::to_string(pw_->pw_gid) + "\n");
}

TEST_F(RunAsUser, FailsForUnknownUser) {
  ProcessOptions o = Sh("id -u");
  o.run_as_user = "velmora-no-such-user";
  auto r = RunProcess(Guard(), o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "không chạy được /bin/sh: không có người dùng hệ thống velmora-no-such-user");
}

TEST_F(RunAsUser, WorkDirMustBeEnterableByTheUser) {
  TempDir dir;
  std::filesystem::create_directory(dir / "private");
  // The folder belongs to root and shuts out everyone else, while its parent is 0755, so the
  // refusal comes from this folder alone. Root could enter it, so the error shows that the folder
  // is entered with the target user's rights.
  chmod((dir / "private").c_str(), 0700);
  ProcessOptions o = Sh("pwd");
  o.run_as_user = "postgres";
  o.work_dir = dir / "private";
  auto r = RunProcess(Guard(), o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message,
            "không chạy được /bin/sh: không vào được thư mục " + (dir / "private") + ": không có quyền");
}

}  // namespace
}  // namespace velmora::platform
