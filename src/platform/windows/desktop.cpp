#ifdef _WIN32
// Opening a folder in Explorer and a link in the default browser, neither
// waited for.
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win.h"

namespace velmora::platform {
namespace {

using namespace windows_impl;

Error OpenError(const std::string& target, const std::string& reason) {
  return Error("không mở được " + target + ": " + reason);
}

}  // namespace

Result<void> OpenFolder(const std::string& path) {
  std::wstring folder = Widen(path);
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  // Explorer reads its command line itself: no quotes inside, and no
  // trailing backslash that would sit against the closing quote ("C:\" stays).
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.empty() || folder.find(L'"') != std::wstring::npos) {
    return Fail(OpenError(path, "đường dẫn không hợp lệ"));
  }

  std::vector<wchar_t> windir(MAX_PATH);
  UINT n = GetWindowsDirectoryW(windir.data(), static_cast<UINT>(windir.size()));
  if (n == 0 || n >= windir.size()) return Fail(OpenError(path, ErrorText(GetLastError())));
  std::wstring explorer = std::wstring(windir.data(), n) + L"\\explorer.exe";
  std::wstring cmd = L"explorer.exe \"" + folder + L"\"";

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(explorer.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return Fail(OpenError(path, ErrorText(GetLastError())));
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

// Only web links: ShellExecute runs whatever it is handed, programs included.
Result<void> OpenLink(const std::string& url) {
  std::string lower = url.substr(0, 8);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    return Fail(OpenError(url, "địa chỉ không hợp lệ"));
  }
  // Shell handlers may need COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  std::wstring wide = Widen(url);
  SetLastError(ERROR_SUCCESS);
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  DWORD err = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (rc <= 32) return Fail(OpenError(url, ErrorText(err != ERROR_SUCCESS ? err : static_cast<DWORD>(rc))));
  return {};
}

namespace {

// The notification-area icon that carries balloons when the program has no
// window of its own: added once on a message-only window and kept.
struct BalloonIcon {
  std::mutex mu;
  HWND hwnd = nullptr;
  bool added = false;
};

BalloonIcon& Balloon() {
  static BalloonIcon b;
  return b;
}

void CopyWide(wchar_t* dst, size_t cap, const std::wstring& src) {
  size_t n = std::min(src.size(), cap - 1);
  std::copy_n(src.data(), n, dst);
  dst[n] = L'\0';
}

}  // namespace

Result<void> ShowNotification(const Context&, const std::string& title, const std::string& body) {
  BalloonIcon& b = Balloon();
  std::lock_guard lock(b.mu);
  if (!b.hwnd) {
    b.hwnd = CreateWindowExW(0, L"STATIC", L"Velmora", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!b.hwnd) return Fail("không hiện được thông báo: " + ErrorText(GetLastError()));
  }
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = b.hwnd;
  nid.uID = 1;
  nid.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  nid.hIcon = LoadProgramIcon(GetSystemMetrics(SM_CXSMICON));
  CopyWide(nid.szTip, std::size(nid.szTip), L"Velmora");
  CopyWide(nid.szInfoTitle, std::size(nid.szInfoTitle), Widen(title));
  CopyWide(nid.szInfo, std::size(nid.szInfo), Widen(body));
  nid.dwInfoFlags = NIIF_INFO;
  BOOL ok = Shell_NotifyIconW(b.added ? NIM_MODIFY : NIM_ADD, &nid);
  if (!ok) return Fail("không hiện được thông báo: Shell_NotifyIcon lỗi");
  b.added = true;
  return {};
}

}  // namespace velmora::platform

#endif  // _WIN32
