/*
 * Wraps QSystemTrayIcon: the menu is rebuilt from ui::BuildTrayMenu each time it is about to show,
 * and every action re-emits its TrayCommand through the Command signal, while a double click emits
 * DoubleClicked. A notification goes to the tray balloon when the icon is up, else to the desktop
 * notification service over D-Bus, else to the owner's fallback.
 */
#include "ui/qt/system_icon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMenu>
#include <QSystemTrayIcon>

namespace zt::qtui {

CSystemIcon::CSystemIcon(core::Core& core, QObject* parent)
    : QObject(parent), core_(core), menu_(std::make_unique<QMenu>()) {
  connect(menu_.get(), &QMenu::aboutToShow, this, &CSystemIcon::RefreshMenu);
  // Fills the menu once so it has items before its first aboutToShow.
  RefreshMenu();
}

CSystemIcon::~CSystemIcon() {
  if (tray_) tray_->hide();
}

void CSystemIcon::RefreshMenu() {
  // clear deletes the actions the menu owns, and their connections with them.
  menu_->clear();
  for (const ui::TrayMenuItem& item : ui::BuildTrayMenu(core_, webRemote_)) {
    if (item.command == ui::TrayCommand::kSeparator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(QString::fromUtf8(item.text));
    action->setCheckable(item.checkable);
    action->setChecked(item.checked);
    if (item.isDefault) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
    }
    // Copied so that the lambda keeps the command after the item list is gone.
    const ui::TrayCommand command = item.command;
    connect(action, &QAction::triggered, this, [this, command] { emit Command(command); });
  }
}

bool CSystemIcon::CreateTrayIcon(const QIcon& icon) {
  // The assignment yields false, which is returned.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return enabled_ = false;
  tray_ = new QSystemTrayIcon(icon, this);
  tray_->setToolTip(QStringLiteral("ZtServer"));
  tray_->setContextMenu(menu_.get());
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // Only a double click reaches the owner; other activations are ignored here.
    if (r == QSystemTrayIcon::DoubleClick) emit DoubleClicked();
  });
  tray_->show();
  enabled_ = true;
  return true;
}

void CSystemIcon::ShowNotification(const QString& text) {
  const QString title = QString::fromUtf8(ui::kBalloonTitle);
  if (enabled_ && tray_) {
    tray_->showMessage(title, text, QSystemTrayIcon::Information, ui::kBalloonTimeoutMs);
    return;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString service = QStringLiteral("org.freedesktop.Notifications");
  if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service)) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                       service, QStringLiteral("Notify"));
    // Passing the last id as replaces_id makes the service replace the previous notification; 0,
    // before any reply, asks for a new one.
    call << QString::fromUtf8(ui::kAppTitle) << lastNotificationId_ << QString() << title << text
         << QStringList() << QVariantMap() << ui::kBalloonTimeoutMs;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
      QDBusPendingReply<uint> reply = *w;
      // A failed or invalid reply leaves the old id in place.
      if (reply.isValid()) lastNotificationId_ = reply.value();
      w->deleteLater();
    });
    return;
  }
  // With no fallback set, the text is dropped.
  if (fallback_) fallback_(text);
}

}  // namespace zt::qtui
