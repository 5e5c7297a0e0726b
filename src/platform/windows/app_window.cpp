#ifdef _WIN32
// The program's window on Windows: Microsoft Edge in app mode, started by
// us with a profile of our own, brought back to the front or started anew.
#include <algorithm>
#include <vector>

#include "platform/shell.h"
#include "platform/windows/win.h"

namespace velmora::platform {
namespace {

using namespace windows_impl;

constexpr const wchar_t* kEdgeAppPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

bool IsFile(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The default value of the App Paths key: the program's full path, at
// times written in quotes.
std::optional<std::wstring> AppPathValue(HKEY root, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kEdgeAppPath, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return std::nullopt;
  std::vector<wchar_t> buf(MAX_PATH * 2, L'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
  LSTATUS st = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  std::wstring v(buf.data());
  if (type == REG_EXPAND_SZ) {
    std::vector<wchar_t> out(MAX_PATH * 2);
    DWORD n = ExpandEnvironmentStringsW(v.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0 || n > out.size()) return std::nullopt;
    v.assign(out.data());
  }
  if (v.size() >= 2 && v.front() == L'"' && v.back() == L'"') v = v.substr(1, v.size() - 2);
  return v;
}

struct WindowSearch {
  DWORD pid;
  std::vector<void*> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<WindowSearch*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  // Top-level, shown, not a tool window nor one owned by another.
  if (pid == search->pid && IsWindowVisible(hwnd) && GetWindow(hwnd, GW_OWNER) == nullptr &&
      !(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) {
    search->found.push_back(hwnd);
  }
  return TRUE;
}

void BringToFront(HWND hwnd) {
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  else ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
}

}  // namespace

std::string FindEdge() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      if (auto v = AppPathValue(root, view); v && IsFile(*v)) return Narrow(*v);
    }
  }
  for (const wchar_t* var : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    auto base = GetEnvW(var);
    if (!base || base->empty()) continue;
    std::wstring path = *base + L"\\Microsoft\\Edge\\Application\\msedge.exe";
    if (IsFile(path)) return Narrow(path);
  }
  return {};
}

std::vector<std::string> AppWindowArgs(const std::string& url, const std::string& profile_dir) {
  return {"--app=" + url, "--user-data-dir=" + profile_dir, "--no-first-run"};
}

std::vector<void*> VisibleWindowsOf(int pid) {
  WindowSearch search{static_cast<DWORD>(pid), {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return std::move(search.found);
}

AppWindow::AppWindow(Options opts) : opts_(std::move(opts)) {}

AppWindow::~AppWindow() { Close(std::chrono::seconds(2)); }

void AppWindow::PruneLocked() {
  std::erase_if(browsers_, [](const std::unique_ptr<Child>& c) { return c->ExitCode().has_value(); });
}

bool AppWindow::IsOpen() { return MainWindow() != nullptr; }

void* AppWindow::MainWindow() {
  std::lock_guard lock(mu_);
  PruneLocked();
  for (const auto& c : browsers_) {
    auto windows = VisibleWindowsOf(c->Pid());
    if (!windows.empty()) return windows.front();
  }
  return nullptr;
}

Result<void> AppWindow::Show(const std::function<std::string()>& fresh_url) {
  std::lock_guard lock(mu_);
  PruneLocked();
  for (const auto& c : browsers_) {
    auto windows = VisibleWindowsOf(c->Pid());
    if (!windows.empty()) {
      BringToFront(static_cast<HWND>(windows.front()));
      return {};
    }
  }
  const std::string url = fresh_url();
  if (opts_.browser.empty()) return OpenLink(url);
  // A browser of ours still running without a window (Edge lingers a
  // moment after its last window closed) takes the new window over from
  // the process started here, which then ends by itself.
  SpawnOptions so;
  so.program = opts_.browser;
  so.args = AppWindowArgs(url, opts_.profile_dir);
  so.lifeline = true;  // the window ends with the program, however it ends
  so.show_window = true;
  auto child = Spawn(so);
  if (!child) return Fail(child.error());
  AllowSetForegroundWindow(static_cast<DWORD>((*child)->Pid()));
  browsers_.push_back(std::move(*child));
  return {};
}

void AppWindow::Close(std::chrono::milliseconds grace) {
  std::vector<std::unique_ptr<Child>> browsers;
  {
    std::lock_guard lock(mu_);
    browsers.swap(browsers_);
  }
  // WM_CLOSE first, as the window's own close button does, so the browser
  // writes its profile out; what still runs after the grace is ended.
  for (const auto& c : browsers) {
    for (void* w : VisibleWindowsOf(c->Pid())) PostMessageW(static_cast<HWND>(w), WM_CLOSE, 0, 0);
  }
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (const auto& c : browsers) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!c->Wait(std::max(left, std::chrono::milliseconds(0)))) c->Kill();
  }
}

}  // namespace velmora::platform

#endif  // _WIN32
