#ifdef _WIN32
// The tray icon: a hidden window on a thread of its own owns the
// notification-area icon, its menu (with a tooltip for the item under the
// mouse, which Windows menus lack) and its balloons.
#include "platform/windows/win.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/shell.h"

namespace velmora::platform {
namespace {

using namespace windows_impl;

constexpr const wchar_t* kClassName = L"VelmoraTray";
constexpr const wchar_t* kTooltip = L"Velmora - Ostrind Group \u2014 đang theo dõi kênh TikTok";
constexpr UINT kIconId = 1;
constexpr UINT kNotifyMessage = WM_APP + 2;  // lParam: a Balloon* we own from here on

struct MenuItem {
  UINT id;
  const wchar_t* title;
  const wchar_t* tip;
};
constexpr MenuItem kItems[] = {
    {kTrayOpen, L"Mở Velmora", L"Hiện cửa sổ"},
    {kTrayScan, L"Quét ngay", L"Quét tất cả kênh đang bật"},
    {kTrayQuit, L"Thoát", L"Dừng theo dõi và đóng app"},
};

struct Balloon {
  std::wstring title;
  std::wstring body;
};

void CopyWide(wchar_t* dst, size_t cap, const std::wstring& src) {
  size_t n = std::min(src.size(), cap - 1);
  std::copy_n(src.data(), n, dst);
  dst[n] = L'\0';
}

class WindowsTray final : public Tray {
 public:
  explicit WindowsTray(TrayActions actions) : actions_(std::move(actions)) {}

  ~WindowsTray() override {
    HWND hwnd = nullptr;
    {
      std::lock_guard lock(mu_);
      hwnd = hwnd_;
    }
    if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  Result<void> Start() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mu_);
    ready_cv_.wait(lock, [this] { return ready_; });
    if (!start_error_.empty()) {
      lock.unlock();
      thread_.join();
      return Fail("không tạo được biểu tượng khay: " + start_error_);
    }
    return {};
  }

  void Notify(const std::string& title, const std::string& body) override {
    auto* b = new Balloon{Widen(title), Widen(body)};
    std::lock_guard lock(mu_);
    if (!hwnd_ || !PostMessageW(hwnd_, kNotifyMessage, 0, reinterpret_cast<LPARAM>(b))) delete b;
  }

  void* Window() const override {
    std::lock_guard lock(mu_);
    return hwnd_;
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsTray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) return self->Handle(hwnd, msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void Run() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};  // the menu's tooltip
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = inst;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // a second tray in one process finds it registered
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window (not message-only): only such a window
    // hears Explorer's restart and can own the popup menu.
    HWND hwnd = CreateWindowExW(0, kClassName, L"Velmora", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, inst, this);
    DWORD err = GetLastError();
    icon_ = LoadProgramIcon(GetSystemMetrics(SM_CXSMICON));
    bool added = hwnd && AddIcon(hwnd);
    {
      std::lock_guard lock(mu_);
      if (!hwnd) {
        start_error_ = ErrorText(err);
      } else if (!added) {
        start_error_ = "vùng thông báo không nhận biểu tượng";
        DestroyWindow(hwnd);
        hwnd = nullptr;
      }
      hwnd_ = hwnd;
      ready_ = true;
    }
    ready_cv_.notify_all();
    if (!hwnd) return;

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Balloons posted after the window went are dropped with the queue.
    MSG left;
    while (PeekMessageW(&left, nullptr, kNotifyMessage, kNotifyMessage, PM_REMOVE)) {
      delete reinterpret_cast<Balloon*>(left.lParam);
    }
  }

  NOTIFYICONDATAW IconData(HWND hwnd) const {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = kIconId;
    return nid;
  }

  bool AddIcon(HWND hwnd) {
    NOTIFYICONDATAW nid = IconData(hwnd);
    nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_SHOWTIP;
    nid.uCallbackMessage = kTrayCallback;
    nid.hIcon = icon_;
    CopyWide(nid.szTip, std::size(nid.szTip), kTooltip);
    if (!Shell_NotifyIconW(NIM_ADD, &nid)) return false;
    nid.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &nid);
    return true;
  }

  void ShowBalloon(HWND hwnd, const Balloon& b) {
    NOTIFYICONDATAW nid = IconData(hwnd);
    nid.uFlags = NIF_INFO;
    CopyWide(nid.szInfoTitle, std::size(nid.szInfoTitle), b.title);
    CopyWide(nid.szInfo, std::size(nid.szInfo), b.body);
    // The program's own icon in the toast, large where Windows can.
    nid.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    nid.hBalloonIcon = LoadProgramIcon(GetSystemMetrics(SM_CXICON));
    Shell_NotifyIconW(NIM_MODIFY, &nid);
  }

  void ShowMenu(HWND hwnd, POINT at) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kTrayOpen, kItems[0].title);
    AppendMenuW(menu, MF_STRING, kTrayScan, kItems[1].title);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kTrayQuit, kItems[2].title);
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(hwnd);
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, hwnd, nullptr);
    PostMessageW(hwnd, WM_NULL, 0, 0);
    HideTip();
    DestroyMenu(menu);
  }

  void ShowTip(HWND hwnd, HMENU menu, UINT id) {
    const MenuItem* item = nullptr;
    for (const auto& i : kItems)
      if (i.id == id) item = &i;
    if (!item) {
      HideTip();
      return;
    }
    if (!tip_) {
      tip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0,
                             0, 0, 0, hwnd, nullptr, GetModuleHandleW(nullptr), nullptr);
      if (!tip_) return;
      TTTOOLINFOW ti{};
      ti.cbSize = sizeof ti;
      ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
      ti.hwnd = hwnd;
      ti.lpszText = const_cast<wchar_t*>(L"");
      SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = hwnd;
    ti.lpszText = const_cast<wchar_t*>(item->tip);
    SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    // Beside the item: its position in the menu, separators counted.
    int count = GetMenuItemCount(menu);
    for (int pos = 0; pos < count; ++pos) {
      RECT r{};
      if (GetMenuItemID(menu, pos) == id && GetMenuItemRect(hwnd, menu, static_cast<UINT>(pos), &r)) {
        SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(r.right + 4, r.top));
        break;
      }
    }
    SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
  }

  void HideTip() {
    if (!tip_) return;
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = hwnd_;
    SendMessageW(tip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
  }

  static void Call(const std::function<void()>& fn) {
    if (fn) fn();
  }

  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == taskbar_created_ && taskbar_created_ != 0) {
      AddIcon(hwnd);  // Explorer restarted: its notification area is new
      return 0;
    }
    switch (msg) {
      case kTrayCallback:
        // With NOTIFYICON_VERSION_4 the event is in the low word.
        switch (LOWORD(lp)) {
          case WM_LBUTTONUP:
          case NIN_SELECT:
          case NIN_KEYSELECT:
            Call(actions_.show_window);
            return 0;
          case WM_CONTEXTMENU:
          case WM_RBUTTONUP: {
            POINT at{static_cast<short>(LOWORD(wp)), static_cast<short>(HIWORD(wp))};
            if (LOWORD(lp) == WM_RBUTTONUP) GetCursorPos(&at);
            ShowMenu(hwnd, at);
            return 0;
          }
          default:
            return 0;
        }
      case WM_MENUSELECT:
        if (HIWORD(wp) == 0xFFFF && lp == 0) HideTip();  // the menu closed
        else if (!(HIWORD(wp) & (MF_POPUP | MF_SEPARATOR))) ShowTip(hwnd, reinterpret_cast<HMENU>(lp), LOWORD(wp));
        else HideTip();
        return 0;
      case WM_COMMAND:
        switch (LOWORD(wp)) {
          case kTrayOpen:
            Call(actions_.show_window);
            break;
          case kTrayScan:
            Call(actions_.scan_now);
            break;
          case kTrayQuit:
            Call(actions_.quit);
            break;
          default:
            break;
        }
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        if (wp) Call(actions_.session_end);
        return 0;
      case kNotifyMessage: {
        std::unique_ptr<Balloon> b(reinterpret_cast<Balloon*>(lp));
        ShowBalloon(hwnd, *b);
        return 0;
      }
      case WM_CLOSE: {
        NOTIFYICONDATAW nid = IconData(hwnd);
        Shell_NotifyIconW(NIM_DELETE, &nid);
        if (tip_) DestroyWindow(tip_);
        tip_ = nullptr;
        {
          std::lock_guard lock(mu_);
          hwnd_ = nullptr;
        }
        DestroyWindow(hwnd);
        return 0;
      }
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  TrayActions actions_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::string start_error_;
  HWND hwnd_ = nullptr;
  HWND tip_ = nullptr;
  HICON icon_ = nullptr;
  UINT taskbar_created_ = 0;
};

}  // namespace

Result<std::unique_ptr<Tray>> StartTray(TrayActions actions) {
  auto tray = std::make_unique<WindowsTray>(std::move(actions));
  if (auto r = tray->Start(); !r) return Fail(r.error());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace velmora::platform

#endif  // _WIN32
