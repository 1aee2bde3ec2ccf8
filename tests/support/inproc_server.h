// A whole server in the test process: sim desktop, recording UI, Core serving on loopback with
// free ports. Stops (and waits for every thread) when destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/core.h"
#include "platform/sim/sim_desktop.h"
#include "service/service.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace zt::test {

class InProcessServer {
 public:
  explicit InProcessServer(int loginTimeoutMs = 60000, int frameCompletionMs = 5000,
                           const std::string& simDesktopFile = "")
      : InProcessServer(
            [&](core::CoreOptions& o) {
              o.loginTimeoutMs = loginTimeoutMs;
              o.frameCompletionMs = frameCompletionMs;
            },
            simDesktopFile) {}
  // `configure` may change the options (loopback, free ports, this data folder) before the Core
  // is made.
  explicit InProcessServer(const std::function<void(core::CoreOptions&)>& configure,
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
    configure(o);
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
