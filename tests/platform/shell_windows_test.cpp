// The Windows program's desktop shell under Wine (with a display): Edge
// found and started in app mode (a stand-in program records how), its
// window brought back or started anew and ended with us; the tray's click,
// menu and session end reaching their actions; the dialogs answering.
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/path.h"
#include "platform/shell.h"
#include "platform_test_util.h"
#include "support/locations.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::wstring W(const std::string& s) { return ToPath(s).wstring(); }

// Waits up to 15 s for `ok`.
template <class F>
bool Eventually(F ok) {
  for (auto until = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < until;) {
    if (ok()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ok();
}

constexpr const wchar_t* kAppPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The current user's App Paths entry of msedge.exe, removed afterwards.
class AppPathsEntry {
 public:
  explicit AppPathsEntry(const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kAppPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
    }
  }
  ~AppPathsEntry() { RegDeleteKeyW(HKEY_CURRENT_USER, kAppPath); }
};

void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "MZ";
}

TEST(WindowsEdge, FoundThroughAppPathsThenItsInstallFolders) {
  TempDir dir;
  fs::path root = ToPath(dir.path());
  testing::ScopedEnv x86("ProgramFiles(x86)", PathText(root / "pf86"));
  testing::ScopedEnv pf("ProgramFiles", PathText(root / "pf"));
  testing::ScopedEnv local("LOCALAPPDATA", PathText(root / "local"));
  const fs::path tail = fs::path("Microsoft") / "Edge" / "Application" / "msedge.exe";

  EXPECT_EQ(FindEdge(), "");

  Touch(root / "local" / tail);
  EXPECT_EQ(ToPath(FindEdge()), root / "local" / tail);
  Touch(root / "pf" / tail);
  EXPECT_EQ(ToPath(FindEdge()), root / "pf" / tail);
  Touch(root / "pf86" / tail);
  EXPECT_EQ(ToPath(FindEdge()), root / "pf86" / tail);

  // The registered path wins, written in quotes as installers often do,
  // in a folder with Vietnamese letters.
  fs::path registered = root / u8"Trình duyệt" / "msedge.exe";
  Touch(registered);
  {
    AppPathsEntry entry(L"\"" + registered.wstring() + L"\"");
    EXPECT_EQ(ToPath(FindEdge()), registered);
  }
  // An entry naming a file that is gone is passed over.
  {
    AppPathsEntry entry((root / "gone" / "msedge.exe").wstring());
    EXPECT_EQ(ToPath(FindEdge()), root / "pf86" / tail);
  }
}

// The stand-in browser copied into a folder of its own; its records.
class WindowsAppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_dir_ = ToPath(dir_.path()) / u8"Trình duyệt";
    fs::create_directories(browser_dir_);
    browser_ = browser_dir_ / "msedge.exe";
    fs::copy_file(ToPath(velmora::testing::ProgramPath("fake_browser")), browser_);
    profile_ = ToPath(dir_.path()) / u8"DỮ LIỆU" / "WEBVIEW";
  }

  std::vector<nlohmann::json> Calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(browser_dir_ / "calls.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  static bool Ended(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
  }

  TempDir dir_;
  fs::path browser_dir_;
  fs::path browser_;
  fs::path profile_;
};

TEST_F(WindowsAppWindow, StartsEdgeInAppModeOnceAndBringsItBack) {
  AppWindow window({.browser = PathText(browser_), .profile_dir = PathText(profile_)});
  int urls = 0;
  auto fresh = [&urls] { return "http://127.0.0.1:1/?k=token" + std::to_string(++urls); };

  ASSERT_TRUE(window.Show(fresh).has_value());
  ASSERT_TRUE(Eventually([&] { return window.IsOpen(); }));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json({"--app=http://127.0.0.1:1/?k=token1",
                                               "--user-data-dir=" + PathText(profile_), "--no-first-run"}));

  // Minimised and shown again: the same window comes back, nothing new
  // starts and no new address is made.
  auto hwnd = static_cast<HWND>(window.MainWindow());
  ASSERT_NE(hwnd, nullptr);
  ShowWindow(hwnd, SW_MINIMIZE);
  ASSERT_TRUE(Eventually([&] { return IsIconic(hwnd) != 0; }));
  ASSERT_TRUE(window.Show(fresh).has_value());
  EXPECT_TRUE(Eventually([&] { return IsIconic(hwnd) == 0; }));
  EXPECT_EQ(urls, 1);
  EXPECT_EQ(Calls().size(), 1u);

  // The user closed the window: the next show starts a new one on a new
  // one-time address.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Eventually([&] { return !window.IsOpen(); }));
  ASSERT_TRUE(window.Show(fresh).has_value());
  ASSERT_TRUE(Eventually([&] { return window.IsOpen(); }));
  calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["args"][0], "--app=http://127.0.0.1:1/?k=token2");

  // Quitting ends the window we started.
  const auto pid = calls[1]["pid"].get<DWORD>();
  window.Close(2s);
  EXPECT_TRUE(Eventually([&] { return Ended(pid); }));
  EXPECT_FALSE(window.IsOpen());
}

TEST_F(WindowsAppWindow, CloseEndsABrowserThatDoesNotCloseItsWindow) {
  std::ofstream(browser_dir_ / "ignore-close") << "";
  AppWindow window({.browser = PathText(browser_), .profile_dir = PathText(profile_)});
  ASSERT_TRUE(window.Show([] { return std::string("http://127.0.0.1:1/?k=x"); }).has_value());
  ASSERT_TRUE(Eventually([&] { return window.IsOpen(); }));
  const auto pid = Calls().at(0)["pid"].get<DWORD>();
  window.Close(300ms);
  EXPECT_TRUE(Eventually([&] { return Ended(pid); }));
}

TEST_F(WindowsAppWindow, AMissingBrowserIsAStartError) {
  AppWindow window({.browser = PathText(browser_dir_ / "absent.exe"), .profile_dir = PathText(profile_)});
  auto shown = window.Show([] { return std::string("http://127.0.0.1:1/?k=x"); });
  ASSERT_FALSE(shown.has_value());
  EXPECT_NE(shown.error().message.find("không chạy được"), std::string::npos) << shown.error().message;
}

// Whether the notification area holds the tray's icon.
bool IconShown(HWND hwnd) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = 1;
  nid.uFlags = NIF_TIP;
  wcscpy(nid.szTip, L"Velmora");
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

TEST(WindowsTray, ClickMenuAndSessionEndReachTheirActions) {
  std::atomic<int> shown{0}, scans{0}, quits{0}, ends{0};
  auto tray = StartTray({
      .show_window = [&] { ++shown; },
      .scan_now = [&] { ++scans; },
      .quit = [&] { ++quits; },
      .session_end = [&] { ++ends; },
  });
  ASSERT_TRUE(tray.has_value()) << tray.error().message;
  auto hwnd = static_cast<HWND>((*tray)->Window());
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(IconShown(hwnd));

  // The icon's own messages (a left click), then each menu item.
  SendMessageW(hwnd, kTrayCallback, 0, MAKELPARAM(WM_LBUTTONUP, 1));
  EXPECT_EQ(shown, 1);
  struct Case {
    unsigned command;
    std::atomic<int>* counter;
  } cases[] = {{kTrayOpen, &shown}, {kTrayScan, &scans}, {kTrayQuit, &quits}};
  for (const auto& c : cases) {
    int before = *c.counter;
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(c.command, 0), 0);
    EXPECT_EQ(*c.counter, before + 1) << "command " << c.command;
  }
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(quits, 1);

  // Windows asks before ending the session, then ends it.
  EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, 0), TRUE);
  SendMessageW(hwnd, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(ends, 1);

  (*tray)->Notify("Velmora", "Video mới đang lên");
  tray->reset();
  EXPECT_FALSE(IconShown(hwnd));
}

// The first top-level window of this process with `title`.
HWND FindOurWindow(const std::wstring& title) {
  struct Search {
    std::wstring title;
    HWND found = nullptr;
  } search{title};
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        wchar_t text[256] = {};
        GetWindowTextW(hwnd, text, 256);
        if (pid == GetCurrentProcessId() && s->title == text) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Opens a dialog on its own thread, waits for its window, presses a button.
template <class F>
Result<std::string> Answer(const std::string& title, int button, F open) {
  auto result = std::async(std::launch::async, open);
  HWND dialog = nullptr;
  if (!Eventually([&] { return (dialog = FindOurWindow(W(title))) != nullptr; })) {
    ADD_FAILURE() << "no dialog titled " << title;
    return Fail("no dialog");
  }
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
  if (result.wait_for(15s) != std::future_status::ready) {
    ADD_FAILURE() << "the dialog did not close";
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  }
  return result.get();
}

TEST(WindowsDialogs, SaveDialogGivesTheChosenPathAndCancelGivesNothing) {
  TempDir dir;
  fs::path folder = ToPath(dir.path()) / u8"Xuất file";
  fs::create_directories(folder);
  SaveFileOptions opts{.title = "Lưu danh sách hook",
                       .folder = PathText(folder),
                       .name = "hook kênh abc.csv",
                       .filter_name = "CSV",
                       .filter_pattern = "*.csv"};

  auto saved = Answer(opts.title, IDOK, [&] { return SaveFileDialog(opts, nullptr); });
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(ToPath(*saved), folder / u8"hook kênh abc.csv");

  auto cancelled = Answer(opts.title, IDCANCEL, [&] { return SaveFileDialog(opts, nullptr); });
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
  EXPECT_EQ(*cancelled, "");
}

TEST(WindowsDialogs, FolderPickerOpensWithItsTitleAndCancelGivesNothing) {
  TempDir dir;
  const std::string title = "Chọn thư mục sao lưu";
  auto cancelled = Answer(title, IDCANCEL, [&] { return PickFolderDialog(title, dir.path(), nullptr); });
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error().message;
  EXPECT_EQ(*cancelled, "");
}

}  // namespace
}  // namespace velmora::platform
