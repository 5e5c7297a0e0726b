#pragma once
// The program's one window: the front end in a web view that never leaves
// the program's own loopback address. Links to anywhere else go to the
// system browser, pages asking for a new window get none, and downloads go
// through the save dialog. Closing the window hides it (or minimises it
// where the desktop has no tray, so the program can always be found again).
#include <functional>
#include <string>

#include <QMainWindow>
#include <QUrl>

class QWebEngineView;
class QWebEngineProfile;

namespace velmora::shell {

class MainWindow : public QMainWindow {
 public:
  struct Hooks {
    // Opens a link in the system browser.
    std::function<void(const QUrl&)> open_external;
    // True once the program is on its way out: closing then really closes.
    std::function<bool()> quitting;
    // True while a tray icon exists to bring the window back.
    std::function<bool()> has_tray;
  };

  MainWindow(Hooks hooks, QWidget* parent = nullptr);
  // The pages go before their profile (the engine warns otherwise).
  ~MainWindow() override;

  // Loads the front end from its one-time address; the web view keeps to
  // that address's origin from then on.
  void Load(const QUrl& address);
  // Un-minimises, shows and raises the window.
  void ShowWindow();
  // Hides the window and ends its web engine page and profile, which
  // closes the page's connections to the loopback server (the server's
  // stop otherwise waits out their keep-alive).
  void ReleaseWeb();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Hooks hooks_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  QUrl origin_;
};

}  // namespace velmora::shell
