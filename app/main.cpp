// ztserver: the PC server. The desktop program when a display is reachable (and the build has
// it), else, or with --headless, the console runner.
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "app/command_line.h"
#include "app/headless.h"
#include "control/phrases.h"
#include "platform/backends.h"
#include "platform/system.h"
#include "platform/trace.h"
#include "service/service.h"
#include "transfer/ftp.h"
#include "transfer/phone_link.h"
#include "transfer/send.h"
#include "ui/model/pages.h"
#include "web/remote.h"

#if ZT_HAVE_QT
#include <QApplication>

#include "ui/qt/ztserver_app.h"
#endif

#if ZT_HAVE_WIN32_UI
#include "ui/win32/ztserver_app.h"
#endif

#if ZT_HAVE_QT || ZT_HAVE_WIN32_UI
#define ZT_HAVE_DESKTOP_PROGRAM 1
#endif

namespace {

using zt::app::CommandLine;

// ---- the desktop program's toolkit: all that differs between the Qt and the Win32 build ----

#if ZT_HAVE_QT
namespace desktop_ui = zt::qtui;

// The application object every Qt window needs, tied to the installed desktop entry (its name
// and icon on Wayland).
class DesktopToolkit {
 public:
  DesktopToolkit(int& argc, char** argv) : application_(argc, argv) {
    QGuiApplication::setDesktopFileName(QStringLiteral(ZT_APP_ID));
  }
  static void Configure(desktop_ui::DesktopRunOptions& run, const CommandLine& cmd,
                        const std::string& backendNotice) {
    run.startInTray = cmd.startInTray;
    run.webPort = cmd.webPort;
    run.backendNotice = !backendNotice.empty();
  }
  // Any thread. false when no desktop program runs to take the request.
  static bool RequestExit() {
    zt::qtui::CZTServerApp::RequestExit();
    return true;
  }

 private:
  QApplication application_;
};
#elif ZT_HAVE_WIN32_UI
namespace desktop_ui = zt::win32ui;

class DesktopToolkit {
 public:
  DesktopToolkit(int&, char**) {
    // Started by a double click, the program would otherwise keep an empty console window open.
    zt::platform::ReleaseOwnConsole();
  }
  static void Configure(desktop_ui::DesktopRunOptions& run, const CommandLine& cmd,
                        const std::string&) {
    run.webPort = cmd.webPort;
    // The ready line as in the console runner, for whoever started the program.
    run.started = [](zt::core::Core& c, zt::web::WebRemote& w) { zt::app::PrintReadyLine(c, &w); };
  }
  static bool RequestExit() { return zt::win32ui::RequestExit(); }
};
#endif

// ---- process-wide state for the termination handler ----

std::atomic<zt::app::HeadlessUi*> gUi{nullptr};
std::atomic<zt::core::Core*> gCore{nullptr};
[[maybe_unused]] std::atomic<bool> gDesktopProgram{false};

void OnTerminate() {
#if ZT_HAVE_DESKTOP_PROGRAM
  if (gDesktopProgram.load()) {
    if (!DesktopToolkit::RequestExit()) std::_Exit(0);
    return;
  }
#endif
  zt::app::HeadlessUi* ui = gUi.load();
  zt::core::Core* core = gCore.load();
  if (!ui || !core) std::_Exit(0);
  ui->Post([ui, core] {
    if (ui->Web()) ui->Web()->Stop();
    zt::service::RunExitCommand(*core);
    ui->Quit(0);
  });
}

// Ends the process with `status`. Threads that may still be blocked (reading the console, in a
// toolkit) are not waited for.
[[noreturn]] void Finish(int status) {
  google::protobuf::ShutdownProtobufLibrary();
  std::fflush(stdout);
  std::_Exit(status);
}

// ---- backend choice ----

// The desktop the server drives: the chosen backend, wrapped in the trace decorator with --trace.
struct ActiveDesktop {
  std::unique_ptr<zt::platform::Desktop> backend;
  std::unique_ptr<zt::platform::TraceSink> sink;
  std::unique_ptr<zt::platform::TracingDesktop> tracing;
  zt::platform::Desktop* active = nullptr;  // tracing, else backend
  std::string notice;  // the session's own desktop was passed over: why, and what to do
};

// The server's options from the command line; false (with the reason on standard error) when
// one is malformed.
bool MakeCoreOptions(const CommandLine& cmd, zt::core::CoreOptions& options) {
  options.dataDir = cmd.dataDir.empty() ? zt::platform::DefaultDataDir() : cmd.dataDir;
  options.discoveryPort = static_cast<uint16_t>(cmd.discoveryPort);
  options.servicePortOverride = cmd.port;
  if (!cmd.listenAddress.empty()) {
    auto a = zt::net::Ipv4FromText(cmd.listenAddress);
    if (!a) {
      std::cerr << "ztserver: --listen-address: not an IPv4 address: " << cmd.listenAddress << "\n";
      return false;
    }
    options.bindAddress = *a;
  }
  return true;
}

// Creates the backend --backend names (auto: the first that works here) and says which on
// standard error; false, with the reason there, when none can be had.
bool ChooseBackend(const CommandLine& cmd, const std::string& dataDir, ActiveDesktop& out) {
  zt::platform::BackendOptions bo;
  bo.name = cmd.backend;
  bo.simDesktopFile = cmd.simDesktop;
  bo.dataDir = dataDir;
  std::string chosen, error, reason;
  out.backend = zt::platform::CreateBackend(bo, &chosen, &error, &reason, &out.notice);
  if (!out.backend) {
    std::cerr << "ztserver: " << error << "\n";
    return false;
  }
  out.active = out.backend.get();
  // Once, on standard error: standard output carries the console protocol.
  std::cerr << "ztserver: desktop backend " << chosen << ": " << reason << std::endl;
  if (!out.notice.empty()) std::cerr << "ztserver: warning: " << out.notice << std::endl;
  return true;
}

// Wraps the desktop in the trace decorator when --trace names a file; false when it cannot be
// opened.
bool OpenTrace(const std::string& file, ActiveDesktop& desktop) {
  if (file.empty()) return true;
  desktop.sink = std::make_unique<zt::platform::TraceSink>(file);
  if (!desktop.sink->ok()) {
    std::cerr << "ztserver: cannot open the trace file " << file << "\n";
    return false;
  }
  desktop.tracing = std::make_unique<zt::platform::TracingDesktop>(*desktop.backend, *desktop.sink);
  desktop.active = desktop.tracing.get();
  return true;
}

// Whether to run the desktop program: asked for (no --headless), built in, and on Linux a
// display to show it on. Says on standard error when the console runner is taken instead.
bool WantDesktopProgram(const CommandLine& cmd) {
  if (cmd.headless) return false;
#if ZT_HAVE_QT
  bool reachable = zt::platform::DisplayReachable();
  if (!reachable) std::cerr << "ztserver: no display reachable; running headless\n";
  return reachable;
#elif ZT_HAVE_WIN32_UI
  return true;
#else
  std::cerr << "ztserver: this build has no desktop program; running headless\n";
  return false;
#endif
}

// ---- the two ways of running ----

#if ZT_HAVE_DESKTOP_PROGRAM
// The device menu's phone commands and the ".html" look-up, the same for every desktop program.
zt::ui::DeviceCommands DeviceMenuCommands() {
  zt::ui::DeviceCommands commands;
  commands.sendFile = [](zt::core::Core& c, const std::string& code, const std::string& ansiPath) {
    auto target = zt::transfer::FindPhone(c, code);
    if (target.device) zt::transfer::SendFileToPhone(c, target.peerText, target.device, ansiPath);
  };
  commands.openPhone = [](zt::core::Core& c, const std::string& code) {
    zt::transfer::OpenPhoneFtp(c, code);
  };
  commands.findAssociatedProgram = [](zt::core::Core& c, const std::string& ext) {
    return zt::control::FindAssociatedProgram(c, ext);
  };
  return commands;
}

// The desktop program, windows and tray, until the exit command. The process ends inside the
// toolkit's lifetime: its application object is never torn down.
[[noreturn]] void RunDesktopProgram(int& argc, char** argv, const CommandLine& cmd,
                                    const zt::core::CoreOptions& options,
                                    const ActiveDesktop& desktop) {
  DesktopToolkit toolkit(argc, argv);
  desktop_ui::DesktopRunOptions run;
  run.desktop = desktop.active;
  run.tracer = desktop.tracing.get();
  run.core = options;
  run.commands = DeviceMenuCommands();
  DesktopToolkit::Configure(run, cmd, desktop.notice);
  gDesktopProgram = true;
  int status = desktop_ui::RunDesktopProgram(run);
  gDesktopProgram = false;
  Finish(status);
}
#endif

// The console runner: events as lines on standard output, commands from standard input, the
// main thread as the UI thread, until "quit" or the exit command.
[[noreturn]] void RunHeadless(const CommandLine& cmd, const zt::core::CoreOptions& options,
                              const ActiveDesktop& desktop) {
  zt::app::HeadlessUi ui;
  int status = 0;
  {
    zt::core::Core core(*desktop.active, ui, options);
    core.tracer = desktop.tracing.get();
    ui.Attach(&core);
    gCore = &core;
    gUi = &ui;
    zt::service::StartService(core);
    zt::web::WebRemote web(core, cmd.webPort);
    web.SetServicePort(core.boundServicePort);
    web.Start();
    ui.AttachWeb(&web);
    zt::app::PrintReadyLine(core, &web);
    if (web.enabled() && web.port() == 0) {
      zt::app::HeadlessUi::PrintLine("web: failed: " + web.error());
    }

    // Standard input: console commands. Its end does not stop the server.
    std::thread([&ui, &core] {
      std::string line;
      while (std::getline(std::cin, line)) {
        ui.Post([&core, &ui, line] { zt::app::RunConsoleCommand(core, ui, line); });
      }
    }).detach();

    status = ui.Run();
    gCore = nullptr;
    gUi = nullptr;
    web.Stop();
    ui.AttachWeb(nullptr);
  }
  // The console thread may still be blocked reading standard input.
  Finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Malformed input from the network must not fill the console with the library's complaints.
  google::protobuf::SetLogHandler(
      [](google::protobuf::LogLevel, const char*, int, const std::string&) {});

  CommandLine cmd;
  if (auto exitStatus = zt::app::ParseCommandLine(argc, argv, cmd)) return *exitStatus;
  if (cmd.version) {
    std::cout << "ztserver " << zt::core::kVersionText << std::endl;
    return 0;
  }

  zt::platform::OnTerminationRequest(OnTerminate);

  zt::core::CoreOptions options;
  if (!MakeCoreOptions(cmd, options)) return 2;
  ActiveDesktop desktop;
  if (!ChooseBackend(cmd, options.dataDir, desktop)) return 2;
  bool desktopProgram = WantDesktopProgram(cmd);
  if (!OpenTrace(cmd.trace, desktop)) return 2;

#if ZT_HAVE_DESKTOP_PROGRAM
  if (desktopProgram) RunDesktopProgram(argc, argv, cmd, options, desktop);
#else
  (void)desktopProgram;
#endif
  RunHeadless(cmd, options, desktop);
}
