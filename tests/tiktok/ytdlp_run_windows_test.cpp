// The runner on Windows against the stand-in program: separate streams,
// exit texts naming the tool without its .exe ending, deadlines and
// cancellation ending the whole tree (the job object); RunTool.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/helpers.h"
#include "tiktok/fake_ytdlp.h"
#include "tiktok/ytdlp.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Running(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return false;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
}

// Ended within 3 s (a killed tree goes at once; the margin is for a busy
// machine).
bool ProcessGone(DWORD pid) {
  auto until = Clock::now() + 3s;
  while (Running(pid)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class YtDlpRun : public testing::FakeYtDlpTest {
 protected:
  DWORD ReadPid(const std::string& name) {
    std::string text = ReadText(TempPath(name));
    return text.empty() ? 0 : static_cast<DWORD>(std::stoul(text));
  }
  // An order naming a file of the test folder, with forward slashes, which
  // the stand-in's orders do not read as escapes.
  std::string FileWord(const std::string& name) const {
    std::string path = TempPath(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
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
      // The tool is named without its .exe ending.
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

TEST_F(YtDlpRun, DeadlineKillsTheToolAndItsChild) {
  Control("sleep=30");
  auto start = Clock::now();
  // Long enough for the stand-in to start even under a busy Wine.
  ScanResult r = ScanChannel(Context().WithTimeout(8s), "bepnhaminh", "", 0, tools());
  auto took = Clock::now() - start;
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "quá thời gian chờ (context deadline exceeded)");
  EXPECT_LT(took, 25s);  // not the child's 30 s
  DWORD pid = ReadPid("pid");
  DWORD child = ReadPid("child.pid");
  ASSERT_GT(pid, 0u);
  ASSERT_GT(child, 0u);
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_TRUE(ProcessGone(child)) << "the child outlived the deadline";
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
  testing::WriteFile(TempPath("long.txt"), std::string(2000, 'x'));
  Control("out=" + FileWord("long.txt") + " err=END exit=4");
  t = RunTool(Context(), yt_dlp(), {"-U"});
  ASSERT_TRUE(t.error.has_value());
  EXPECT_EQ(t.error->message, "yt-dlp báo lỗi (exit status 4)");
  EXPECT_EQ(t.text, "…" + std::string(1496, 'x') + "\nEND");

  Control("err='  only stderr  '");
  t = RunTool(Context(), yt_dlp(), {"-U"});
  EXPECT_EQ(t.text, "only stderr");
}

}  // namespace
}  // namespace velmora::tiktok
