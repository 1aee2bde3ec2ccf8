// ztserver: the PC server. The desktop program when a display is reachable (and the build has
// it), else, or with --headless, the console runner.
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <iostream>
#include <thread>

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

namespace {

// The device menu's phone commands and the ".html" look-up, the same for every desktop program.
[[maybe_unused]] zt::ui::DeviceCommands DeviceMenuCommands() {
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

std::atomic<zt::app::HeadlessUi*> gUi{nullptr};
std::atomic<zt::core::Core*> gCore{nullptr};
[[maybe_unused]] std::atomic<bool> gDesktopProgram{false};

void OnTerminate() {
#if ZT_HAVE_QT
  if (gDesktopProgram.load()) {
    zt::qtui::CZTServerApp::RequestExit();
    return;
  }
#endif
#if ZT_HAVE_WIN32_UI
  if (gDesktopProgram.load()) {
    if (!zt::win32ui::RequestExit()) std::_Exit(0);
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

}  // namespace

int main(int argc, char** argv) {
  // Malformed input from the network must not fill the console with the library's complaints.
  google::protobuf::SetLogHandler(
      [](google::protobuf::LogLevel, const char*, int, const std::string&) {});

  CLI::App cli{"ztserver - the PC server of the phone remote control"};
  bool headless = false;
  bool version = false;
  std::string dataDir;
  int port = -1;
  int discoveryPort = zt::core::kDiscoveryPort;
  std::string backend = "auto";
  std::string simDesktop;
  std::string trace;
  std::string listenAddress;
  [[maybe_unused]] bool startInTray = false;  // read only by the Linux desktop program
  int webPort = -1;
  cli.add_flag("--headless", headless, "run without windows, driven from the console");
  cli.add_option("--data-dir", dataDir, "folder of the settings file");
  cli.add_option("--port", port, "TCP service port for this run (0: a free port)")
      ->check(CLI::Range(0, 65535));
  cli.add_option("--discovery-port", discoveryPort, "UDP discovery port (0: a free port)")
      ->check(CLI::Range(0, 65535));
  cli.add_option("--backend", backend, "desktop backend: auto, wayland, x11, win32 or sim")
      ->check(CLI::IsMember({"auto", "wayland", "x11", "win32", "sim"}));
  cli.add_option("--sim-desktop", simDesktop, "JSON file scripting the simulated desktop")
      ->check(CLI::ExistingFile);
  cli.add_option("--trace", trace, "append every desktop action to FILE as JSON lines");
  cli.add_option("--listen-address", listenAddress,
                 "local IPv4 address to serve on (default: all addresses)");
  // The autorun entry starts the program this way: serving from the tray, no window in the way.
  // Accepted by every build, so that the entry starts a build without windows too.
  cli.add_flag("--tray", startInTray,
               "desktop program: start with the window hidden in the tray (shown when there is "
               "no tray)");
  cli.add_option("--web-port", webPort,
                 "switch the browser remote on for this run on port N (0: a free port)")
      ->check(CLI::Range(0, 65535));
  cli.add_flag("--version", version, "print the version and exit");
  CLI11_PARSE(cli, argc, argv);

  if (version) {
    std::cout << "ztserver " << zt::core::kVersionText << std::endl;
    return 0;
  }

  zt::platform::OnTerminationRequest(OnTerminate);

  zt::core::CoreOptions options;
  options.dataDir = dataDir.empty() ? zt::platform::DefaultDataDir() : dataDir;
  options.discoveryPort = static_cast<uint16_t>(discoveryPort);
  options.servicePortOverride = port;
  if (!listenAddress.empty()) {
    auto a = zt::net::Ipv4FromText(listenAddress);
    if (!a) {
      std::cerr << "ztserver: --listen-address: not an IPv4 address: " << listenAddress << "\n";
      return 2;
    }
    options.bindAddress = *a;
  }

  zt::platform::BackendOptions bo;
  bo.name = backend;
  bo.simDesktopFile = simDesktop;
  bo.dataDir = options.dataDir;
  std::string chosen, error, reason;
  auto desktop = zt::platform::CreateBackend(bo, &chosen, &error, &reason);
  if (!desktop) {
    std::cerr << "ztserver: " << error << "\n";
    return 2;
  }
  // Once, on standard error: standard output carries the console protocol.
  std::cerr << "ztserver: desktop backend " << chosen << ": " << reason << std::endl;
  [[maybe_unused]] bool desktopProgram = false;  // read only by the desktop program build
  if (!headless) {
#if ZT_HAVE_QT
    desktopProgram = zt::platform::DisplayReachable();
    if (!desktopProgram) std::cerr << "ztserver: no display reachable; running headless\n";
#elif ZT_HAVE_WIN32_UI
    desktopProgram = true;
#else
    std::cerr << "ztserver: this build has no desktop program; running headless\n";
#endif
  }

  std::unique_ptr<zt::platform::TraceSink> sink;
  std::unique_ptr<zt::platform::TracingDesktop> tracing;
  zt::platform::Desktop* active = desktop.get();
  if (!trace.empty()) {
    sink = std::make_unique<zt::platform::TraceSink>(trace);
    if (!sink->ok()) {
      std::cerr << "ztserver: cannot open the trace file " << trace << "\n";
      return 2;
    }
    tracing = std::make_unique<zt::platform::TracingDesktop>(*desktop, *sink);
    active = tracing.get();
  }

#if ZT_HAVE_QT
  if (desktopProgram) {
    QApplication application(argc, argv);
    // Ties the windows to the installed desktop entry (its name and icon on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral(ZT_APP_ID));
    zt::qtui::DesktopRunOptions run;
    run.desktop = active;
    run.tracer = tracing.get();
    run.core = options;
    run.commands = DeviceMenuCommands();
    run.startInTray = startInTray;
    run.webPort = webPort;
    gDesktopProgram = true;
    int desktopStatus = zt::qtui::RunDesktopProgram(run);
    gDesktopProgram = false;
    google::protobuf::ShutdownProtobufLibrary();
    std::fflush(stdout);
    std::_Exit(desktopStatus);
  }
#endif

#if ZT_HAVE_WIN32_UI
  if (desktopProgram) {
    zt::win32ui::DesktopRunOptions run;
    run.desktop = active;
    run.tracer = tracing.get();
    run.core = options;
    run.commands = DeviceMenuCommands();
    run.webPort = webPort;
    // The ready line as in the console runner, for whoever started the program.
    run.started = [](zt::core::Core& c, zt::web::WebRemote& w) { zt::app::PrintReadyLine(c, &w); };
    // Started by a double click, the program would otherwise keep an empty console window open.
    zt::platform::ReleaseOwnConsole();
    gDesktopProgram = true;
    int desktopStatus = zt::win32ui::RunDesktopProgram(run);
    gDesktopProgram = false;
    google::protobuf::ShutdownProtobufLibrary();
    std::fflush(stdout);
    std::_Exit(desktopStatus);
  }
#endif

  zt::app::HeadlessUi ui;
  int status = 0;
  {
    zt::core::Core core(*active, ui, options);
    core.tracer = tracing.get();
    ui.Attach(&core);
    gCore = &core;
    gUi = &ui;
    zt::service::StartService(core);
    zt::web::WebRemote web(core, webPort);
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
  google::protobuf::ShutdownProtobufLibrary();
  std::fflush(stdout);
  // The console thread may still be blocked reading standard input.
  std::_Exit(status);
}
