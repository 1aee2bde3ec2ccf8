/*
 * Runs the desktop program: RunDesktopProgram builds the seam, core, service and web remote on its
 * stack in that order, and CZTServerApp creates the main window, connects it to the seam and runs
 * the event loop. Exit goes through ExitCommand, reached from the window's ExitRequested signal or
 * posted by RequestExit from another thread through gRunning.
 */
#include "ui/qt/ztserver_app.h"

#include <QApplication>
#include <QPointer>
#include <atomic>
#include <cstdlib>

#include "service/service.h"
#include "ui/qt/home_dialog.h"
#include "ui/qt/main_dialog.h"
#include "ui/qt/qt_ui_seam.h"
#include "web/remote.h"

namespace zt::qtui {
namespace {

// The running application object, for the termination watcher's thread.
std::atomic<CZTServerApp*> gRunning{nullptr};

}  // namespace

CZTServerApp::CZTServerApp(core::Core& core, QtUiSeam& ui, const ui::DeviceCommands& commands,
                           web::WebRemote* web)
    : core_(core), ui_(ui), commands_(commands), web_(web) {}

CZTServerApp::~CZTServerApp() {
  // Detached first, so posts still queued find no window instead of a deleted one.
  ui_.SetMainWindow(nullptr);
  delete window_;
}

int CZTServerApp::Run(bool startInTray, const QString& notice) {
  // A window hidden to the tray must not end the event loop.
  QApplication::setQuitOnLastWindowClosed(false);
  window_ = new CZTServerDlg(core_, commands_);
  connect(window_, &CZTServerDlg::ExitRequested, this, &CZTServerApp::ExitCommand);
  // Set before CreateTrayIcon, so the tray menu knows about the remote.
  window_->SetWebRemote(web_);
  ui_.SetMainWindow(window_);
  window_->CreateTrayIcon();
  window_->ShowAtStart(startInTray);
  if (!notice.isEmpty()) window_->ShowNotification(notice);
  // Anything that changed between the page's first refresh and now.
  window_->Home()->RefreshDeviceList();
  // gRunning is set only while the event loop runs, so RequestExit posts only into a live loop.
  gRunning = this;
  int status = QApplication::exec();
  gRunning = nullptr;
  return status;
}

void CZTServerApp::ExitCommand() {
  // A second request, for example from both the window and the watcher, does nothing.
  if (exited_) return;
  exited_ = true;
  if (web_) web_->Stop();
  service::RunExitCommand(core_);
  QApplication::exit(0);
}

void CZTServerApp::RequestExit() {
  CZTServerApp* app = gRunning.load();
  // With no loop running, the process ends at once without the exit command and without running
  // exit handlers.
  if (!app) std::_Exit(0);
  // Queued, so the exit command runs on the application object's thread.
  QMetaObject::invokeMethod(app, &CZTServerApp::ExitCommand, Qt::QueuedConnection);
}

int RunDesktopProgram(const DesktopRunOptions& options) {
  QtUiSeam ui;
  core::Core core(*options.desktop, ui, options.core);
  core.tracer = options.tracer;
  ui.Attach(&core);
  service::StartService(core);
  web::WebRemote web(core, options.webPort);
  web.SetServicePort(core.boundServicePort);
  web.Start();
  // Destroyed in reverse order: the application object goes first, then the web remote and the
  // core, and the seam last, so it outlives the core.
  CZTServerApp app(core, ui, options.commands, &web);
  // The phone's input would reach only the session's X programs (or nothing); the console says
  // why in detail.
  const QString notice = options.backendNotice
                             ? QStringLiteral(
                                   "此Wayland桌面未允许本程序控制键盘和鼠标，手机只能控制X11程序。"
                                   "请用安装包启动本程序，或登录X11会话。")
                             : QString();
  return app.Run(options.startInTray, notice);
}

}  // namespace zt::qtui
