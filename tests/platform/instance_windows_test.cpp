// One running copy per data folder on Windows: the folder's mutex says a
// copy runs, and later launches hand their arguments to it over the
// folder's named pipe and get its answer back.
#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A data folder of this test's own (the claim is by name; nothing is
// written into it).
std::string FreshDir(const std::string& leaf = "dữ liệu") {
  static std::atomic<int> n{0};
  return "C:\\velmora-instance-test\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n) + "\\" +
         leaf;
}

// The answers the handler gave, and what it was given.
struct Recorder {
  std::mutex mu;
  std::vector<std::vector<std::string>> calls;
  InstanceHandler Handler() {
    return [this](const std::vector<std::string>& args) {
      std::lock_guard lock(mu);
      calls.push_back(args);
      std::string text = "đã nhận";
      for (const auto& a : args) text += " [" + a + "]";
      return text;
    };
  }
};

TEST(InstanceWindows, ASecondClaimOfTheSameFolderSeesTheFirstUntilItIsReleased) {
  const std::string dir = FreshDir();
  auto first = ClaimInstance(dir);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(*first);

  auto second = ClaimInstance(dir);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(*second) << "the folder is held by the first claim";
  EXPECT_FALSE(WaitInstanceGone(dir, 100ms));

  // Another folder is another copy.
  auto other = ClaimInstance(FreshDir());
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_TRUE(*other);

  first->reset();
  EXPECT_TRUE(WaitInstanceGone(dir, 2s));
  auto again = ClaimInstance(dir);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(*again);
}

TEST(InstanceWindows, ArgumentsReachTheRunningCopyAndItsAnswerComesBack) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* answer;
  };
  const Case cases[] = {
      {"no arguments", {}, "đã nhận"},
      {"quit", {"--quit"}, "đã nhận [--quit]"},
      {"Vietnamese text and spaces", {"--tray", "Thư mục thử nghiệm", "ấ ờ ữ ỵ"},
       "đã nhận [--tray] [Thư mục thử nghiệm] [ấ ờ ữ ỵ]"},
      {"an empty argument", {"", "x"}, "đã nhận [] [x]"},
  };
  // The data folder's own name has Vietnamese letters and a space.
  const std::string dir = FreshDir("Velmora thử nghiệm");
  auto claim = ClaimInstance(dir);
  ASSERT_TRUE(claim) << claim.error().message;
  ASSERT_TRUE(*claim);
  Recorder rec;
  auto listening = (*claim)->Listen(rec.Handler());
  ASSERT_TRUE(listening) << listening.error().message;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = SendToInstance(dir, c.args, 2s);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(*reply, c.answer);
    std::lock_guard lock(rec.mu);
    ASSERT_FALSE(rec.calls.empty());
    EXPECT_EQ(rec.calls.back(), c.args);
  }
  std::lock_guard lock(rec.mu);
  EXPECT_EQ(rec.calls.size(), std::size(cases));
}

TEST(InstanceWindows, ALaunchWaitsForACopyThatIsStillStartingAndGivesUpWhenNoneListens) {
  const std::string dir = FreshDir();
  // Nobody holds the folder: the launch gives up once its wait is over.
  auto start = Clock::now();
  auto none = SendToInstance(dir, {"--quit"}, 300ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "không liên lạc được với bản Velmora đang chạy");
  EXPECT_GE(Clock::now() - start, 300ms);

  // A copy that claimed the folder but listens only a moment later.
  auto claim = ClaimInstance(dir);
  ASSERT_TRUE(claim && *claim);
  Recorder rec;
  std::thread late([&] {
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE((*claim)->Listen(rec.Handler()));
  });
  auto reply = SendToInstance(dir, {"--tray"}, 10s);
  late.join();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "đã nhận [--tray]");
}

// The pipe a launch opens for `dir`: named after the folder the way the
// folder's mutex is, so every process of the user finds the same one.
std::wstring PipeOf(const std::string& dir) {
  wchar_t buf[96];
  swprintf(buf, 96, L"\\\\.\\pipe\\velmora-%016llx",
           static_cast<unsigned long long>(std::hash<std::string>{}(dir)));
  return buf;
}

// Opens the copy's pipe the way a launch does, without sending anything.
HANDLE OpenPipe(const std::string& dir, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  const std::wstring name = PipeOf(dir);
  for (int i = 0; i < 50; ++i) {
    HANDLE h = CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(name.c_str(), 2000);
    else Sleep(100);
  }
  return INVALID_HANDLE_VALUE;
}

TEST(InstanceWindows, AClientThatSendsNothingOrTooMuchDoesNotHoldTheListener) {
  const std::string dir = FreshDir();
  auto claim = ClaimInstance(dir);
  ASSERT_TRUE(claim && *claim);
  Recorder rec;
  ASSERT_TRUE((*claim)->Listen(rec.Handler()));

  // Over the size limit: no answer, and the handler never sees it.
  std::vector<std::string> huge(1, std::string(80 << 10, 'x'));
  auto too_much = SendToInstance(dir, huge, 2s);
  EXPECT_FALSE(too_much) << "a request over the limit got an answer";

  // Connected and silent, its end kept open: the listener drops it after a
  // while, and the launch waiting behind it is answered.
  HANDLE silent = OpenPipe(dir);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();
  auto reply = SendToInstance(dir, {"sau"}, 15s);
  CloseHandle(silent);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, "đã nhận [sau]");
  std::lock_guard lock(rec.mu);
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0], std::vector<std::string>{"sau"});
}

TEST(InstanceWindows, OnlyTheUserWhoRunsTheCopyMayOpenItsPipe) {
  const std::string dir = FreshDir();
  auto claim = ClaimInstance(dir);
  ASSERT_TRUE(claim && *claim);
  Recorder rec;
  ASSERT_TRUE((*claim)->Listen(rec.Handler()));

  HANDLE h = OpenPipe(dir, GENERIC_READ | GENERIC_WRITE | READ_CONTROL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD got = GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  CloseHandle(h);
  ASSERT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr) << "no access list: everyone may open the pipe";

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char buf[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buf, sizeof buf, &size));
  CloseHandle(token);
  PSID me = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;

  // One entry: an allowance for this user.
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), me));
  LocalFree(sd);
}

TEST(InstanceWindows, StopListeningEndsPromptlyEvenWithASilentClientConnected) {
  const std::string dir = FreshDir();
  auto claim = ClaimInstance(dir);
  ASSERT_TRUE(claim && *claim);
  Recorder rec;
  ASSERT_TRUE((*claim)->Listen(rec.Handler()));
  ASSERT_TRUE(SendToInstance(dir, {"một"}, 2s));
  HANDLE silent = OpenPipe(dir);
  ASSERT_NE(silent, INVALID_HANDLE_VALUE) << GetLastError();

  // Well before the silent client would be dropped.
  auto stopped = std::async(std::launch::async, [&] { (*claim)->StopListening(); });
  const bool ended = stopped.wait_for(3s) == std::future_status::ready;
  CloseHandle(silent);
  ASSERT_TRUE(ended) << "StopListening waited for the silent client";

  auto reply = SendToInstance(dir, {"hai"}, 300ms);
  EXPECT_FALSE(reply);
  // Still claimed until the copy is gone.
  auto second = ClaimInstance(dir);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
}

}  // namespace
}  // namespace velmora::platform

#endif  // _WIN32
