#pragma once
// The tray icon: the brand mark, its tooltip, a click that shows the window
// and the menu "Mở Velmora" / "Quét ngay" / "Thoát".
#include <functional>
#include <memory>

#include <QMenu>
#include <QSystemTrayIcon>

namespace velmora::shell {

class Tray {
 public:
  struct Actions {
    std::function<void()> show_window;
    std::function<void()> scan_now;
    std::function<void()> quit;
  };

  explicit Tray(Actions actions);
  ~Tray();

  // Shows the icon; false when the desktop has no tray.
  bool Start();
  // Removes the icon, at most once and only when it was shown.
  void Stop();
  bool Visible() const { return started_; }
  // A desktop notification through the tray (the notification service
  // where the desktop has one).
  void Notify(const QString& title, const QString& body);

 private:
  Actions actions_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  bool started_ = false;
};

}  // namespace velmora::shell
