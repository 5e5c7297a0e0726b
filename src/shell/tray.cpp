#include "shell/tray.h"

#include "shell/brand_icon.h"

namespace velmora::shell {

Tray::Tray(Actions actions) : actions_(std::move(actions)) {}

Tray::~Tray() { Stop(); }

bool Tray::Start() {
  if (started_) return true;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
  menu_ = std::make_unique<QMenu>();
  menu_->setToolTipsVisible(true);
  auto add = [this](const QString& title, const QString& tip, std::function<void()> fn) {
    QAction* a = menu_->addAction(title);
    a->setToolTip(tip);
    QObject::connect(a, &QAction::triggered, a, [fn] {
      if (fn) fn();
    });
  };
  add(QStringLiteral("Mở Velmora"), QStringLiteral("Hiện cửa sổ"), actions_.show_window);
  add(QStringLiteral("Quét ngay"), QStringLiteral("Quét tất cả kênh đang bật"), actions_.scan_now);
  menu_->addSeparator();
  add(QStringLiteral("Thoát"), QStringLiteral("Dừng theo dõi và đóng app"), actions_.quit);

  icon_ = std::make_unique<QSystemTrayIcon>(BrandIcon());
  icon_->setToolTip(QStringLiteral("Velmora - Ostrind Group — đang theo dõi kênh TikTok"));
  icon_->setContextMenu(menu_.get());
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                   [this](QSystemTrayIcon::ActivationReason why) {
                     if ((why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) &&
                         actions_.show_window)
                       actions_.show_window();
                   });
  icon_->show();
  started_ = true;
  return true;
}

void Tray::Stop() {
  if (!started_) return;
  started_ = false;
  icon_->hide();
  icon_.reset();
  menu_.reset();
}

void Tray::Notify(const QString& title, const QString& body) {
  if (icon_) icon_->showMessage(title, body, QSystemTrayIcon::Information, 8000);
}

}  // namespace velmora::shell
