// The Windows desktop program: the UI seam that posts to the windows, and the whole run (the
// application object lives in ztserver_app.cpp). Free of <windows.h>, so that its macros stay
// out of the program's own names. Everything runs on the calling thread (the UI thread) unless
// stated.
#pragma once

#include <functional>

#include "core/core.h"
#include "core/ui_seam.h"
#include "ui/model/pages.h"

namespace zt::platform {
class Desktop;
class TracingDesktop;
}  // namespace zt::platform

namespace zt::web {
class WebRemote;
}

namespace zt::win32ui {

// Hands every call over to the windows by posting; never waits for the UI thread.
class Win32UiSeam : public ui::UiSeam {
 public:
  void Attach(core::Core* core) { core_ = core; }
  void ShowNotification(const std::string& ansiText) override;
  void PostDevicesChanged() override;
  void PostSettingsChanged() override;
  void ShowMessage(const std::string& ansiText, const std::string& ansiCaption) override;
  void TransferChanged(const ui::TransferProgress& progress) override;

 private:
  core::Core* core_ = nullptr;
};

struct DesktopRunOptions {
  platform::Desktop* desktop = nullptr;  // required; outlives the run
  platform::TracingDesktop* tracer = nullptr;
  core::CoreOptions core;
  ui::DeviceCommands commands;
  int webPort = -1;  // --web-port: the browser remote on for this run
  // Once the service and the browser remote are up, before the main window (the ready line).
  std::function<void(core::Core&, web::WebRemote&)> started;
};

// The whole desktop program on the calling thread: the application object's start-up, the
// service, the main window run modally until the exit command. Returns the exit status.
int RunDesktopProgram(const DesktopRunOptions& options);

// Runs the exit command on the UI thread (posted). Any thread (the termination handler). false
// when no main window runs.
bool RequestExit();

}  // namespace zt::win32ui
