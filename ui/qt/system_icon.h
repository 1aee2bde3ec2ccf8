// CSystemIcon: the tray icon, its menu and the balloons. UI thread only.
//
// When no tray host is running, the icon is not added (enabled() false) and balloons go to the
// desktop notification service over D-Bus when one is registered, else to the fallback the
// owner installs (the main window's status line).
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/core.h"
#include "ui/model/pages.h"

class QMenu;
class QSystemTrayIcon;

namespace zt::qtui {

class CSystemIcon : public QObject {
  Q_OBJECT
 public:
  CSystemIcon(core::Core& core, QObject* parent = nullptr);
  ~CSystemIcon() override;

  // Adds the icon with the tray menu when a tray host is there. Returns enabled().
  bool CreateTrayIcon(const QIcon& icon);
  bool enabled() const { return enabled_; }
  // The menu shown on a right click (rebuilt from the model each time it opens). Owned here.
  QMenu* Menu() const { return menu_.get(); }

  // A balloon titled "Zentap提示" for 2000 ms; replaces one still showing.
  void ShowNotification(const QString& text);
  // Whether the menu offers "网页遥控…".
  void SetWebRemote(bool present) { webRemote_ = present; }
  // Where balloons go when there is neither a tray icon nor a notification service.
  void SetFallback(std::function<void(const QString&)> fallback) {
    fallback_ = std::move(fallback);
  }

 signals:
  void Command(zt::ui::TrayCommand command);
  void DoubleClicked();

 private:
  void RefreshMenu();

  core::Core& core_;
  bool enabled_ = false;
  bool webRemote_ = false;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* tray_ = nullptr;  // child of this
  std::function<void(const QString&)> fallback_;
  uint lastNotificationId_ = 0;
};

}  // namespace zt::qtui
