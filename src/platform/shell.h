#pragma once
// The Windows program's desktop shell: the window (Microsoft Edge in app
// mode on the program's loopback address), the tray icon with its menu and
// balloon notifications, and the folder and save dialogs. On Linux the Qt
// window program (src/shell) does all of this; these exist on Windows only.
#ifdef _WIN32

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/platform.h"

namespace velmora::platform {

// ---- The window ------------------------------------------------------------

// Microsoft Edge's program: the App Paths entry of msedge.exe (the
// current user's, then the machine's in both registry views), then Edge's
// usual install folders (Program Files, Program Files (x86), the user's
// local programs). Empty when there is none.
std::string FindEdge();

// Edge's arguments for an app window on `url` with its own profile folder.
std::vector<std::string> AppWindowArgs(const std::string& url, const std::string& profile_dir);

// The program's window: Edge in app mode, started by us and ended with us.
// Where Edge is missing the default browser opens the address instead
// (a tab we cannot bring back or close).
class AppWindow {
 public:
  struct Options {
    std::string browser;      // Edge's path; empty: the default browser
    std::string profile_dir;  // Edge's profile (user data) folder
  };
  explicit AppWindow(Options opts);
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Brings the open window to the front (restored when minimised); with
  // none open starts a new one on `fresh_url()`, which is called only then
  // (a one-time address is made only when it is used).
  Result<void> Show(const std::function<std::string()>& fresh_url);
  // True while a browser we started still shows a window.
  bool IsOpen();
  // That window (the owner of our dialogs), or null.
  void* MainWindow();
  // Asks the browsers we started to close their windows, and ends their
  // process trees after `grace`.
  void Close(std::chrono::milliseconds grace);

 private:
  void PruneLocked();
  Options opts_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Child>> browsers_;
};

// The top-level visible windows of a process.
std::vector<void*> VisibleWindowsOf(int pid);

// ---- The tray icon -----------------------------------------------------------

struct TrayActions {
  std::function<void()> show_window;  // a click on the icon, "Mở Velmora"
  std::function<void()> scan_now;     // "Quét ngay"
  std::function<void()> quit;         // "Thoát"
  // The user logs off or Windows shuts down: returns once the program has
  // stopped, for Windows ends the process as soon as the tray's window
  // answers.
  std::function<void()> session_end;
};

// The tray icon on a thread of its own with its message loop: the
// program's icon, the tooltip "Velmora - Ostrind Group — đang theo dõi kênh
// TikTok", a click that shows the window, and the menu "Mở Velmora" /
// "Quét ngay" / separator / "Thoát" with each item's tooltip. It comes back
// when Explorer restarts. Actions run on the tray's thread.
class Tray {
 public:
  virtual ~Tray() = default;  // removes the icon and ends the thread
  // A balloon notification from the icon (shown as a toast by Windows
  // 10/11), handed over without waiting.
  virtual void Notify(const std::string& title, const std::string& body) = 0;
  // The tray's hidden window, for tests that play the user's clicks.
  virtual void* Window() const = 0;
};

Result<std::unique_ptr<Tray>> StartTray(TrayActions actions);

// Menu command identifiers of the tray (WM_COMMAND to its window).
enum TrayCommand : unsigned { kTrayOpen = 1, kTrayScan = 2, kTrayQuit = 3 };
// The callback message the icon sends its window (lParam: the mouse event).
inline constexpr unsigned kTrayCallback = 0x8000 + 1;  // WM_APP + 1

// ---- Dialogs -------------------------------------------------------------------

// The dialogs run on a thread of their own and belong to `owner` (the
// program's window, so they open in front of it and keep it waiting), or
// stand alone when it is null.

// The system's folder picker: the chosen folder, "" when cancelled.
Result<std::string> PickFolderDialog(const std::string& title, const std::string& start, void* owner);

struct SaveFileOptions {
  std::string title;
  std::string folder;          // starting folder
  std::string name;            // suggested file name
  std::string filter_name;     // e.g. "CSV"
  std::string filter_pattern;  // e.g. "*.csv"
};
// The system's save dialog (asking before replacing a file): the chosen
// path, "" when cancelled.
Result<std::string> SaveFileDialog(const SaveFileOptions& opts, void* owner);

}  // namespace velmora::platform

#endif  // _WIN32
