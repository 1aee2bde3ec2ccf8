// CZTServerApp and the desktop program's run: the Core, the service, the main window, the exit
// command. The caller has created the QApplication; everything here runs on its thread.
#pragma once

#include <QObject>

#include "core/core.h"
#include "ui/model/pages.h"

namespace zt::platform {
class TracingDesktop;
}
namespace zt::web {
class WebRemote;
}

namespace zt::qtui {

class CZTServerDlg;
class QtUiSeam;

class CZTServerApp : public QObject {
  Q_OBJECT
 public:
  // `web` (may be null) must outlive the application object.
  CZTServerApp(core::Core& core, QtUiSeam& ui, const ui::DeviceCommands& commands,
               web::WebRemote* web = nullptr);
  ~CZTServerApp() override;

  // Creates the main window (devices page) and its tray icon and runs the event loop until the
  // exit command. The window is shown unless `startInTray` and the tray icon is there. Returns
  // the exit status. Call after StartService.
  // `notice`, when not empty, is shown as a balloon once the tray icon is there.
  int Run(bool startInTray = false, const QString& notice = {});
  CZTServerDlg* MainWindow() const { return window_; }

  // Stops the service, writes the autorun entry and the settings file, ends the event loop with
  // status 0. Runs once; later calls do nothing.
  void ExitCommand();
  // Posts the exit command to the UI thread. Any thread (the termination watcher).
  static void RequestExit();

 private:
  core::Core& core_;
  QtUiSeam& ui_;
  const ui::DeviceCommands& commands_;
  web::WebRemote* web_;
  CZTServerDlg* window_ = nullptr;
  bool exited_ = false;
};

struct DesktopRunOptions {
  platform::Desktop* desktop = nullptr;  // required; outlives the run
  platform::TracingDesktop* tracer = nullptr;
  core::CoreOptions core;
  ui::DeviceCommands commands;
  bool startInTray = false;  // --tray
  int webPort = -1;          // --web-port: the browser remote on for this run
  // The session's own desktop could not be driven (a Wayland session without a means for this
  // program): a balloon at start says so.
  bool backendNotice = false;
};

// The whole desktop program on the calling thread (the QApplication's). Returns the exit status.
int RunDesktopProgram(const DesktopRunOptions& options);

}  // namespace zt::qtui
