#include "shell/main_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "shell/brand_icon.h"

namespace velmora::shell {
namespace {

const QColor kBackground(7, 13, 24);

bool SameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

bool IsWebLink(const QUrl& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// The page of the window: only the program's own origin loads in it.
class ShellPage : public QWebEnginePage {
 public:
  ShellPage(QWebEngineProfile* profile, const QUrl* origin, std::function<void(const QUrl&)> open_external,
            QObject* parent)
      : QWebEnginePage(profile, parent), origin_(origin), open_external_(std::move(open_external)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    if (SameOrigin(url, *origin_)) return true;
    // A link the user followed goes to the browser; anything else a page
    // tries on its own (redirects, frames) simply does not load.
    if (IsWebLink(url) && (type == NavigationTypeLinkClicked || main_frame)) open_external_(url);
    return false;
  }

  // A page asking for a new window (target=_blank, window.open) gets a
  // throw-away page: its first address is handed to the browser and no
  // window ever shows.
  QWebEnginePage* createWindow(WebWindowType) override;

 private:
  const QUrl* origin_;
  std::function<void(const QUrl&)> open_external_;
};

class PopupCatcher : public QWebEnginePage {
 public:
  PopupCatcher(QWebEngineProfile* profile, std::function<void(const QUrl&)> open_external, QObject* parent)
      : QWebEnginePage(profile, parent), open_external_(std::move(open_external)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!done_ && IsWebLink(url)) open_external_(url);
    done_ = true;
    deleteLater();
    return false;
  }

 private:
  std::function<void(const QUrl&)> open_external_;
  bool done_ = false;
};

QWebEnginePage* ShellPage::createWindow(WebWindowType) {
  return new PopupCatcher(profile(), open_external_, parent());
}

}  // namespace

MainWindow::MainWindow(Hooks hooks, QWidget* parent) : QMainWindow(parent), hooks_(std::move(hooks)) {
  setWindowTitle(QStringLiteral("Velmora - Ostrind Group"));
  setWindowIcon(BrandIcon());
  resize(1280, 820);
  setMinimumSize(1000, 640);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBackground);
  pal.setColor(QPalette::Base, kBackground);
  setPalette(pal);
  setAutoFillBackground(true);

  // Off the record: the session cookie lives only as long as this launch,
  // and nothing of the page lands on disk.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  connect(profile_, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* download) {
    QString suggested = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Lưu tệp"), suggested);
    if (path.isEmpty()) {
      download->cancel();
      return;
    }
    QFileInfo info(path);
    download->setDownloadDirectory(info.absolutePath());
    download->setDownloadFileName(info.fileName());
    download->accept();
  });

  view_ = new QWebEngineView(this);
  auto* page = new ShellPage(profile_, &origin_, hooks_.open_external, view_);
  page->setBackgroundColor(kBackground);
  view_->setPage(page);
  view_->setPalette(pal);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  setCentralWidget(view_);
}

MainWindow::~MainWindow() { ReleaseWeb(); }

void MainWindow::ReleaseWeb() {
  hide();
  delete view_;
  view_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

void MainWindow::Load(const QUrl& address) {
  if (!view_) return;
  origin_ = address.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
  view_->load(address);
}

void MainWindow::ShowWindow() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (hooks_.quitting && hooks_.quitting()) {
    event->accept();
    return;
  }
  event->ignore();
  if (hooks_.has_tray && hooks_.has_tray()) {
    hide();
  } else {
    // No tray to bring a hidden window back: keep it on the task bar.
    showMinimized();
  }
}

}  // namespace velmora::shell
