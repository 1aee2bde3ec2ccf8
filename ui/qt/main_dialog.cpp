/*
 * Builds the main window: three tabs, a corner with the address and help dialogs, a notice line
 * and the tray icon. Tray commands are routed to pages, restart, the web remote and exit. Whether
 * the tray icon is shown decides what closing, Escape and minimising do: with the icon they hide
 * the window, and without it a close becomes the exit command and Escape minimises. exiting_ is
 * set only by the exit command, after which a close event is accepted. The web remote is optional
 * and attached later through SetWebRemote.
 */
#include "ui/qt/main_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "service/service.h"
#include "ui/qt/aux_dialogs.h"
#include "ui/qt/home_dialog.h"
#include "ui/qt/option_dialog.h"
#include "ui/qt/pictures.h"
#include "ui/qt/system_icon.h"
#include "ui/qt/web_remote_dialog.h"
#include "web/remote.h"

namespace zt::qtui {
namespace {

// A flat, link-coloured button that never takes the keyboard focus, so clicking it leaves the
// focus where it was.
QPushButton* TextButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  b->setToolTip(text);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: #1a5fb4; }"));
  return b;
}

}  // namespace

CZTServerDlg::CZTServerDlg(core::Core& core, const ui::DeviceCommands& commands, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      core_(core),
      commands_(commands) {
  setWindowTitle(QString::fromUtf8(ui::kMainWindowTitle));
  setWindowIcon(AppIcon());

  tabs_ = new QTabWidget(this);
  home_ = new CHomeDlg(core_, commands_, tabs_);
  // The options page calls back into RestartCommand, so its restart asks the same question as the
  // tray, with the page as the message box's owner.
  options_ = new COptionDlg(
      core_, [this](QWidget* owner) { RestartCommand(owner); }, tabs_);
  about_ = new CAboutDlg(core_, tabs_);
  tabs_->addTab(home_, QStringLiteral("主  页"));
  tabs_->addTab(options_, QStringLiteral("选  项"));
  tabs_->addTab(about_, QStringLiteral("关  于"));
  tabs_->setCurrentIndex(0);

  auto* corner = new QWidget(tabs_);
  auto* cornerLayout = new QHBoxLayout(corner);
  cornerLayout->setContentsMargins(0, 0, 4, 0);
  cornerLayout->setSpacing(0);
  addresses_ = TextButton(QStringLiteral("所有IP地址|"), corner);
  help_ = TextButton(QStringLiteral("帮助"), corner);
  cornerLayout->addWidget(addresses_);
  cornerLayout->addWidget(help_);
  tabs_->setCornerWidget(corner, Qt::TopRightCorner);
  connect(addresses_, &QPushButton::clicked, this, [this] {
    // Each click builds a fresh modal dialog on the stack, so the address list is looked up again
    // every time.
    CIpaddrDlg dialog(this);
    dialog.exec();
  });
  connect(help_, &QPushButton::clicked, this, [this] {
    CHelpDlg dialog(this);
    dialog.exec();
  });

  notice_ = new QLabel(this);
  notice_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(tabs_, 1);
  layout->addWidget(notice_);
  resize(520, 360);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    if (TrayShown()) {
      HideInsteadOfClose();
    } else {
      showMinimized();
    }
  });

  tray_ = new CSystemIcon(core_, this);
  // When the tray cannot show a balloon, the text appears instead in the notice line under the
  // tabs.
  tray_->SetFallback([this](const QString& text) {
    notice_->setText(QString::fromUtf8(ui::kBalloonTitle) + QStringLiteral("：") + text);
    notice_->show();
  });
  connect(tray_, &CSystemIcon::Command, this, &CZTServerDlg::RunTrayCommand);
  connect(tray_, &CSystemIcon::DoubleClicked, this, &CZTServerDlg::ShowNormalWindow);
  // TrayShown goes through this function and treats it as no tray while it is unset.
  trayShown_ = [this] { return tray_->enabled(); };
}

CZTServerDlg::~CZTServerDlg() = default;

bool CZTServerDlg::CreateTrayIcon() {
  return tray_->CreateTrayIcon(windowIcon());
}

void CZTServerDlg::ShowAtStart(bool inTray, int trayWaitMs) {
  if (!inTray) {
    show();
    return;
  }
  // The icon is already in the tray, so the window stays hidden.
  if (TrayShown()) return;
  // Polls every 250 ms, retrying the icon until it appears or the wait runs out. With trayWaitMs
  // 1000 that is at most four attempts, and the window is shown only if none of them worked; a
  // wait of 0 or less gives a single attempt.
  constexpr int kPollMs = 250;
  auto* poll = new QTimer(this);
  connect(poll, &QTimer::timeout, this, [this, poll, left = trayWaitMs]() mutable {
    if (!tray_->enabled()) CreateTrayIcon();
    left -= kPollMs;
    if (!TrayShown() && left > 0) return;
    if (!TrayShown()) show();
    poll->stop();
    // The timer deletes itself after its last tick, whether or not the icon appeared.
    poll->deleteLater();
  });
  poll->start(kPollMs);
}

bool CZTServerDlg::TrayShown() const {
  return trayShown_ && trayShown_();
}

void CZTServerDlg::ShowNormalWindow() {
  showNormal();
  raise();
  activateWindow();
}

void CZTServerDlg::ShowPage(int index) {
  tabs_->setCurrentIndex(index);
  ShowNormalWindow();
}

void CZTServerDlg::ShowNotification(const QString& text) {
  tray_->ShowNotification(text);
}

void CZTServerDlg::RestartCommand(QWidget* owner) {
  auto answer = QMessageBox::warning(owner, QString::fromUtf8(ui::kRestartCaption),
                                     QString::fromUtf8(ui::kRestartQuestion),
                                     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
  if (answer != QMessageBox::Ok) return;
  service::RestartService(core_);
  // The browser sessions log in to the service again, on its new port.
  if (web_) web_->SetServicePort(core_.boundServicePort);
}

void CZTServerDlg::SetWebRemote(web::WebRemote* remote) {
  web_ = remote;
  // Tells the tray whether to offer its web-remote item.
  if (tray_) tray_->SetWebRemote(remote != nullptr);
}

CWebRemoteDlg* CZTServerDlg::ShowWebRemote() {
  if (!web_) return nullptr;
  // One dialog is made on first use and reused afterwards; the Qt::Window flag makes this child a
  // separate top-level window.
  if (!webDialog_) webDialog_ = new CWebRemoteDlg(*web_, this);
  webDialog_->setWindowFlag(Qt::Window);
  webDialog_->show();
  webDialog_->raise();
  webDialog_->activateWindow();
  return webDialog_;
}

void CZTServerDlg::RunTrayCommand(ui::TrayCommand command) {
  switch (command) {
    case ui::TrayCommand::kToggleAutoRun:
      ui::ToggleAutoRun(core_);
      break;
    case ui::TrayCommand::kRestart:
      RestartCommand(this);
      break;
    case ui::TrayCommand::kOpenPanel:
      ShowPage(0);
      break;
    case ui::TrayCommand::kAbout:
      ShowPage(2);
      break;
    case ui::TrayCommand::kWebsite:
    case ui::TrayCommand::kHelpPage:
      ui::OpenProductAddress(core_, command, commands_);
      break;
    case ui::TrayCommand::kWebRemote:
      ShowWebRemote();
      break;
    case ui::TrayCommand::kExit:
      exiting_ = true;
      // exiting_ is set before the signal, so a close that follows from the exit is accepted
      // instead of being turned back into a hide.
      emit ExitRequested();
      break;
    case ui::TrayCommand::kSeparator:
      break;
  }
}

void CZTServerDlg::HideInsteadOfClose() {
  // Leaving the minimised state first lets the window come back in its normal state.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  hide();
}

void CZTServerDlg::closeEvent(QCloseEvent* event) {
  if (exiting_) {
    event->accept();
    return;
  }
  // The event is ignored either way: with the tray the window only hides, and without it the close
  // becomes the exit command.
  event->ignore();
  if (TrayShown()) {
    HideInsteadOfClose();
  } else {
    RunTrayCommand(ui::TrayCommand::kExit);
  }
}

void CZTServerDlg::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Minimising while the tray icon is shown sends the window into the tray.
  if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayShown()) {
    // Not inside the state change itself: the window system is still finishing it.
    QTimer::singleShot(0, this, [this] {
      // Checked again because the window may have been restored before this deferred call runs.
      if (isMinimized()) HideInsteadOfClose();
    });
  }
}

}  // namespace zt::qtui
