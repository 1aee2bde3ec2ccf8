// A whole server in the test process: sim desktop, recording UI, Core serving on loopback with
// free ports. Stops (and waits for every thread) when destroyed.
#pragma once

#include <memory>
#include <string>

#include "core/core.h"
#include "platform/sim/sim_desktop.h"
#include "service/service.h"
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
    core::CoreOptions o;
    o.dataDir = dir.path();
    o.discoveryPort = 0;
    o.servicePortOverride = 0;
    o.bindAddress = 0x7F000001;
    o.loginTimeoutMs = loginTimeoutMs;
    o.frameCompletionMs = frameCompletionMs;
    core = std::make_unique<core::Core>(*desktop, ui, o);
  }
  ~InProcessServer() {
    if (core) service::StopService(*core);
  }
  void Start() { service::StartService(*core); }

  uint16_t tcpPort() const { return core->boundServicePort; }
  uint16_t udpPort() const { return core->boundDiscoveryPort; }

  TempDir dir;
  std::unique_ptr<platform::Desktop> desktop;
  RecordingUi ui;
  std::unique_ptr<core::Core> core;
};

}  // namespace zt::test
