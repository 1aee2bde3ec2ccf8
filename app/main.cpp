// ztserver: the PC server. Headless (console) runner; the desktop program comes with the UI.
#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <iostream>
#include <thread>

#include "app/headless.h"
#include "net/service.h"
#include "platform/backends.h"
#include "platform/system.h"
#include "platform/trace.h"

namespace {

std::atomic<zt::app::HeadlessUi*> gUi{nullptr};
std::atomic<zt::net::Core*> gCore{nullptr};

void OnTerminate() {
  zt::app::HeadlessUi* ui = gUi.load();
  zt::net::Core* core = gCore.load();
  if (!ui || !core) std::_Exit(0);
  ui->Post([ui, core] {
    zt::net::RunExitCommand(*core);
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
  int discoveryPort = zt::net::kDiscoveryPort;
  std::string backend = "auto";
  std::string simDesktop;
  std::string trace;
  std::string listenAddress;
  cli.add_flag("--headless", headless, "run without windows, driven from the console");
  cli.add_option("--data-dir", dataDir, "folder of the settings file");
  cli.add_option("--port", port, "TCP service port for this run (0: a free port)")
      ->check(CLI::Range(0, 65535));
  cli.add_option("--discovery-port", discoveryPort, "UDP discovery port (0: a free port)")
      ->check(CLI::Range(0, 65535));
  cli.add_option("--backend", backend, "desktop backend: auto, x11 or sim")
      ->check(CLI::IsMember({"auto", "x11", "sim"}));
  cli.add_option("--sim-desktop", simDesktop, "JSON file scripting the simulated desktop")
      ->check(CLI::ExistingFile);
  cli.add_option("--trace", trace, "append every desktop action to FILE as JSON lines");
  cli.add_option("--listen-address", listenAddress,
                 "local IPv4 address to serve on (default: all addresses)");
  cli.add_flag("--version", version, "print the version and exit");
  CLI11_PARSE(cli, argc, argv);

  if (version) {
    std::cout << "ztserver " << zt::net::kVersionText << std::endl;
    return 0;
  }

  zt::platform::OnTerminationRequest(OnTerminate);

  zt::net::CoreOptions options;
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
  std::string chosen, error;
  auto desktop = zt::platform::CreateBackend(bo, &chosen, &error);
  if (!desktop) {
    std::cerr << "ztserver: " << error << "\n";
    return 2;
  }
  if (!headless) {
    std::cerr << "ztserver: this build has no desktop program; running headless\n";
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

  zt::app::HeadlessUi ui;
  int status = 0;
  {
    zt::net::Core core(*active, ui, options);
    core.tracer = tracing.get();
    ui.Attach(&core);
    gCore = &core;
    gUi = &ui;
    zt::net::StartService(core);
    zt::app::PrintReadyLine(core);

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
  }
  google::protobuf::ShutdownProtobufLibrary();
  std::fflush(stdout);
  // The console thread may still be blocked reading standard input.
  std::_Exit(status);
}
