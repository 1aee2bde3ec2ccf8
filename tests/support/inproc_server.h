// A whole server in the test process: sim desktop, recording UI, Core serving on loopback with
// free ports. Stops (and waits for every thread) when destroyed.
#pragma once

#include <memory>
#include <string>

#include "net/core.h"
#include "net/service.h"
#include "platform/sim/sim_desktop.h"
#include "tests/support/recording_ui.h"
#include "tests/support/server_process.h"

namespace zt::test {

class InProcessServer {
 public:
  // `configure` may change the options before the Core is made; `beforeStart` may write files
  // into the data folder (e.g. conf.dat).
  explicit InProcessServer(int loginTimeoutMs = 60000, int frameCompletionMs = 5000,
                           const std::string& simDesktopFile = "") {
    platform::SimOptions so;
    so.dataDir = dir.path();
    so.desktopFile = simDesktopFile;
    std::string error;
    desktop = platform::CreateSimDesktop(so, &error);
    net::CoreOptions o;
    o.dataDir = dir.path();
    o.discoveryPort = 0;
    o.servicePortOverride = 0;
    o.bindAddress = 0x7F000001;
    o.loginTimeoutMs = loginTimeoutMs;
    o.frameCompletionMs = frameCompletionMs;
    core = std::make_unique<net::Core>(*desktop, ui, o);
  }
  ~InProcessServer() {
    if (core) net::StopService(*core);
  }
  void Start() { net::StartService(*core); }

  uint16_t tcpPort() const { return core->boundServicePort; }
  uint16_t udpPort() const { return core->boundDiscoveryPort; }

  TempDir dir;
  std::unique_ptr<platform::Desktop> desktop;
  RecordingUi ui;
  std::unique_ptr<net::Core> core;
};

}  // namespace zt::test
