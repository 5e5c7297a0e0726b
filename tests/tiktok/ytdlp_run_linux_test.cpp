// The runner: environment, separate streams, exit texts, deadlines and
// cancellation killing the whole tree; RunTool; a real yt-dlp if installed.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tiktok/fake_ytdlp.h"
#include "tiktok/ytdlp.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Gone, or a zombie nobody reaped yet: either way no longer running.
bool ProcessGone(int pid) {
  auto until = Clock::now() + 3s;
  for (;;) {
    if (kill(pid, 0) < 0 && errno == ESRCH) return true;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

class YtDlpRun : public testing::FakeYtDlpTest {
 protected:
  int ReadPid(const std::string& name) {
    std::string text = ReadText(TempPath(name));
    return text.empty() ? 0 : std::stoi(text);
  }
};

TEST_F(YtDlpRun, KeepsStreamsApartAndReportsExitStatus) {
  struct Case {
    const char* control;
    const char* out;
    const char* err;
    const char* error;  // nullptr: none
  } cases[] = {
      {"stdout=hello err=note exit=0", "hello\n", "note\n", nullptr},
      {"stdout=partial err=boom exit=2", "partial\n", "boom\n", "yt-dlp báo lỗi (exit status 2)"},
      {"exit=1", "", "", "yt-dlp báo lỗi (exit status 1)"},
  };
  for (const auto& c : cases) {
    Control(c.control);
    RunOutput r = run(Context().WithTimeout(60s), yt_dlp(), {"--whatever"});
    EXPECT_EQ(r.out, c.out) << c.control;
    EXPECT_EQ(r.err, c.err) << c.control;
    if (c.error == nullptr) {
      EXPECT_FALSE(r.error.has_value()) << c.control << ": " << r.error->message;
    } else {
      ASSERT_TRUE(r.error.has_value()) << c.control;
      EXPECT_EQ(r.error->message, c.error) << c.control;
    }
  }
  EXPECT_EQ(LastArgs(), std::vector<std::string>{"--whatever"});
}

TEST_F(YtDlpRun, NamesTheSignalThatEndedTheTool) {
  RunOutput r = run(Context().WithTimeout(60s), "/bin/sh", {"-c", "kill -KILL $$"});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "sh bị dừng giữa chừng (signal: killed)");
}

TEST_F(YtDlpRun, DeadlineKillsTheToolAndItsChild) {
  Control("sleep=30");
  auto start = Clock::now();
  // Long enough for the fake to start even on a busy machine.
  ScanResult r = ScanChannel(Context().WithTimeout(5s), "bepnhaminh", "", 0, tools());
  auto took = Clock::now() - start;
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "quá thời gian chờ (context deadline exceeded)");
  EXPECT_LT(took, 15s);
  int pid = ReadPid("pid");
  int child = ReadPid("child.pid");
  ASSERT_GT(pid, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_TRUE(ProcessGone(child)) << "the child sleep outlived the deadline";
}

TEST_F(YtDlpRun, CancellationKillsTheTool) {
  Control("err=halfway sleep=30");
  auto [ctx, cancel] = Context().WithTimeout(60s).WithCancel();
  std::jthread canceller([this, cancel = cancel] {
    WaitUntilHanging();
    cancel();
  });
  RunOutput r = run(ctx, yt_dlp(), {"x"});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "đã dừng vì chương trình tắt hoặc thao tác bị huỷ (context canceled)");
  EXPECT_EQ(r.err, "halfway\n");  // what was printed before the kill is kept
  EXPECT_TRUE(ProcessGone(ReadPid("child.pid")));
}

TEST_F(YtDlpRun, RunToolJoinsAndCutsTheOutput) {
  ToolOutput t = RunTool(Context(), yt_dlp(), {"-U"});
  EXPECT_FALSE(t.error.has_value());
  EXPECT_EQ(t.text,
            "Latest version: stable@2024.12.23 from yt-dlp/yt-dlp\n"
            "yt-dlp is up to date (stable@2024.12.23 from yt-dlp/yt-dlp)");

  // 2,000 bytes of output and "END" on standard error: the last 1,500
  // bytes of the joined text are kept, the run's error beside them.
  t = RunTool(Context(), "/bin/sh", {"-c", "printf '%2000s' '' | tr ' ' x; echo END >&2; exit 4"});
  ASSERT_TRUE(t.error.has_value());
  EXPECT_EQ(t.error->message, "sh báo lỗi (exit status 4)");
  EXPECT_EQ(t.text, "…" + std::string(1496, 'x') + "\nEND");

  t = RunTool(Context(), "/bin/sh", {"-c", "echo '  only stderr  ' >&2"});
  EXPECT_EQ(t.text, "only stderr");
}

// Debian's yt-dlp, run for real: on this machine it has no network (and an
// old one does not know --impersonate), so the listing must end, within its
// deadline, in one of the Vietnamese hint messages (or the deadline's own
// text) rather than English output, a crash or a hang.
TEST(RealYtDlp, ListingWithoutNetworkEndsInAHint) {
  const std::string path = "/usr/bin/yt-dlp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not installed";
  Tools tools{.YtDlp = path};
  auto start = Clock::now();
  ScanResult r = ScanChannel(Context().WithTimeout(120s), "velmora.no.such.channel", "", 1, tools);
  ASSERT_TRUE(r.error.has_value()) << "listed " << r.listing.videos.size() << " videos";
  bool hinted = r.error->message.starts_with("quá thời gian chờ (");
  for (const auto& h : errorHints()) hinted = hinted || r.error->message == h.message;
  EXPECT_TRUE(hinted) << r.error->message;
  EXPECT_TRUE(r.listing.videos.empty());
  EXPECT_LT(Clock::now() - start, 130s);
  RecordProperty("message", r.error->message);
  std::cout << "[ real yt-dlp ] " << r.error->message << "\n";
}

}  // namespace
}  // namespace velmora::tiktok
