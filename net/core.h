// The server's process-wide state and its dependencies, passed to every operation.
//
// One Core exists per running server (tests make their own). It owns the records the system
// defines as process-wide: the channel table, the settings record `theConfig`, the window list,
// the host identity and the service state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Zentap.pb.h"
#include "ZtConfig.pb.h"
#include "net/channel.h"
#include "net/frame.h"
#include "net/socket.h"
#include "platform/desktop.h"
#include "ui/model/ui_seam.h"

namespace zt::platform {
class TracingDesktop;
}

namespace zt::control {
struct WindowListState;
}

namespace zt::net {

inline constexpr uint16_t kDiscoveryPort = 62600;
inline constexpr uint16_t kDefaultServicePort = 62601;
inline constexpr const char* kVersionText = "1.0.0";
inline constexpr const char* kWebsite = "http://www.zentap.example.com";
inline constexpr const char* kHelpPage = "http://www.zentap.example.com/help.html";
inline constexpr const char* kDownloadAddress = "http://www.zentap.example.com/download";

// How a run is set up (command line), fixed before StartService.
struct CoreOptions {
  std::string dataDir;                         // folder of conf.dat
  uint16_t discoveryPort = kDiscoveryPort;     // 0: a free port
  int servicePortOverride = -1;                // >= 0: put into theConfig.port after load
  int loginTimeoutMs = 60000;                  // pre-login connections closed after this
  int frameCompletionMs = kFrameCompletionMs;  // rest of a started frame
  uint32_t bindAddress = 0;                    // 0: any local address
  int outputStallMs = kOutputStallMs;          // queued replies not taken: the phone is gone
  // TCP keepalive on accepted connections: a phone that vanished is noticed within about
  // idle + interval * probes.
  int keepAliveIdleMs = 30000;
  int keepAliveIntervalMs = 10000;
  int keepAliveProbes = 3;
  // Every wait of a worker (file reception, icon channel) for its phone.
  int workerWaitMs = 30000;
  // Worker threads at once; a hand-off beyond this is refused (RET_CODE_CREATE_CHANNEL).
  int maxWorkers = 128;
};

struct HostIdentity {
  std::string pcName;           // PcName
  std::string hostAddressText;  // HostAddressText
  std::string desktopFolder;    // DesktopFolder
};

struct ServiceStatus {
  int code = 0;  // 0 running, -1 failure with text, -2 outgoing socket failure
  std::string text;
};

struct Core {
  // Neither is owned; both outlive the Core.
  Core(platform::Desktop& desktop, ui::UiSeam& ui, CoreOptions options);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  platform::Desktop& desktop;
  ui::UiSeam& ui;
  const CoreOptions options;
  // Records notifications in the action trace when tracing; set before StartService.
  platform::TracingDesktop* tracer = nullptr;

  ChannelTable table;
  Waker waker;  // wakes the event loop whenever the watched set changes

  // theConfig and its settings lock: copy fields in or out under the lock, never hold it longer.
  std::mutex configLock;
  ZtConfig theConfig;
  ZtConfig ConfigSnapshot();

  HostIdentity host;  // written once by FindHostIdentity, then read without a lock

  std::mutex statusLock;
  ServiceStatus status;
  ServiceStatus Status();
  void SetStatus(int code, const std::string& text);
  void SetStatusCode(int code);

  bool serviceStarted = false;  // UI thread only
  std::atomic<int> loopState{LOOP_STOPPED};
  std::thread networkThread;
  // --port: the file's own port, written back at exit unless the user chose another meanwhile.
  uint32_t portFromFile = 0;
  uint32_t portForThisRun = 0;
  uint16_t boundServicePort = 0;    // what the listener really got
  uint16_t boundDiscoveryPort = 0;  // 0: no discovery socket

  // The network thread's two frame buffers (first frame 2048, control 1024): the frame being
  // served is copied here out of its channel's input.
  FrameBuffer firstFrameBuffer{2048};
  FrameBuffer controlBuffer{1024};
  uint8_t datagramBuffer[1024] = {};

  // The window list of the last LIST request (owned by control/).
  std::unique_ptr<control::WindowListState> windowList;

  // The system's ANSI code page, read once from the backend.
  int codePage = 65001;

  std::mutex notifyLock;
  std::atomic<uint64_t> nextTransferId{1};

  // Worker threads (transfers, icon channels) are started through here so that the Core is not
  // destroyed while one still runs: the destructor closes every channel and then waits for them.
  // false when the thread could not be started.
  bool StartWorker(std::function<void()> body);
  void WaitForWorkers();

 private:
  std::mutex workersLock_;
  std::condition_variable workersDone_;
  int workers_ = 0;
};

// A balloon; serialised; recorded in the trace. `ansiText` is cut to 255 bytes.
void ShowNotification(Core& core, const std::string& ansiText);
// The same for a UTF-8 text of the program's own (converted to the ANSI code page first).
void ShowNotificationUtf8(Core& core, const std::string& utf8Text);
void PostDevicesChanged(Core& core);
void PostSettingsChanged(Core& core);

// Seconds since 1970 UTC, and a steady millisecond clock.
int64_t NowSeconds();
int64_t SteadyMs();

// Cuts a formatted text as the fixed 128-byte buffers of the system do (127 bytes).
std::string CutTo(const std::string& text, size_t maxBytes);

}  // namespace zt::net
