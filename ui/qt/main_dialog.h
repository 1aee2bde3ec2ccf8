// CZTServerDlg: the main window "Zentap服务器" with its three pages, the two text buttons at the
// top right, and the tray icon. UI thread only.
//
// Closing or minimising only hides the window while a tray icon can bring it back. Without a
// tray icon the window never hides: minimising keeps its taskbar button, and closing it asks for
// the exit command (settings saved), so the program never runs on unreachable. Escape hides the
// window like the close button (without a tray icon it minimises); Enter does nothing. Neither
// ends the program.
#pragma once

#include <QWidget>
#include <functional>

#include "core/core.h"
#include "ui/model/pages.h"

namespace zt::web {
class WebRemote;
}

class QLabel;
class QPushButton;
class QTabWidget;

namespace zt::qtui {

class CAboutDlg;
class CHomeDlg;
class COptionDlg;
class CSystemIcon;
class CWebRemoteDlg;

class CZTServerDlg : public QWidget {
  Q_OBJECT
 public:
  // `commands` must outlive the window.
  CZTServerDlg(core::Core& core, const ui::DeviceCommands& commands, QWidget* parent = nullptr);
  ~CZTServerDlg() override;

  // Adds the tray icon (last step of the window's set-up). Returns whether it is shown.
  bool CreateTrayIcon();
  // The first showing, after CreateTrayIcon: the window opens unless `inTray` asks for a quiet
  // start and a tray icon is there to bring it back. At log-in the panel that holds the tray may
  // come up after the program, so a quiet start waits up to `trayWaitMs` for a tray (adding the
  // icon when it comes) before it opens the window after all.
  static constexpr int kTrayWaitMs = 15000;
  void ShowAtStart(bool inTray, int trayWaitMs = kTrayWaitMs);
  // Whether a tray icon is there to bring the window back (default: the tray icon object's
  // answer). Lets a host without a tray still be told apart from one with it.
  void SetTrayShownQuery(std::function<bool()> trayShown) { trayShown_ = std::move(trayShown); }

  CHomeDlg* Home() const { return home_; }
  COptionDlg* Options() const { return options_; }
  CAboutDlg* About() const { return about_; }
  QTabWidget* Tabs() const { return tabs_; }
  CSystemIcon* Tray() const { return tray_; }
  QPushButton* AddressesButton() const { return addresses_; }
  QPushButton* HelpButton() const { return help_; }
  QLabel* NoticeLine() const { return notice_; }

  // Shows the page with this index (0 devices, 1 options, 2 about) in a normal window.
  void ShowPage(int index);
  void ShowNormalWindow();
  void ShowNotification(const QString& text);
  // The tray menu's commands; kExit is passed on to the application object (ExitRequested).
  void RunTrayCommand(ui::TrayCommand command);
  // "重启服务": asks first, in a box owned by `owner`.
  void RestartCommand(QWidget* owner);
  // The browser remote behind "网页遥控…" (none: the menu has no such item). Set before
  // CreateTrayIcon; it must outlive the window.
  void SetWebRemote(web::WebRemote* remote);
  // Opens (or raises) the "网页遥控" dialog.
  CWebRemoteDlg* ShowWebRemote();

 signals:
  void ExitRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool TrayShown() const;
  void HideInsteadOfClose();

  core::Core& core_;
  const ui::DeviceCommands& commands_;
  QTabWidget* tabs_;
  CHomeDlg* home_;
  COptionDlg* options_;
  CAboutDlg* about_;
  QPushButton* addresses_;
  QPushButton* help_;
  QLabel* notice_;
  CSystemIcon* tray_;
  std::function<bool()> trayShown_;
  bool exiting_ = false;
  web::WebRemote* web_ = nullptr;
  CWebRemoteDlg* webDialog_ = nullptr;
};

}  // namespace zt::qtui
