// The server's process-wide state and its dependencies, passed to every operation above it.
//
// One Core exists per running server (tests make their own). It owns the records the system
// defines as process-wide: the channel table (through net::Network), the settings record
// `theConfig`, the window list, the host identity and the service state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Zentap.pb.h"
#include "ZtConfig.pb.h"
#include "base/thread_annotations.h"
#include "core/bridge_peers.h"
#include "core/desktop_actions.h"
#include "core/login_penalty.h"
#include "core/settings_record.h"
#include "core/ui_seam.h"
#include "net/channel.h"
#include "net/frame.h"
#include "net/loop.h"
#include "net/socket.h"
#include "platform/desktop.h"

namespace zt::platform {
class TracingDesktop;
}

namespace zt::core {

inline constexpr uint16_t kDiscoveryPort = 62600;
inline constexpr uint16_t kDefaultServicePort = 62601;
inline constexpr const char* kVersionText = "1.0.0";
inline constexpr const char* kWebsite = "http://www.zentap.example.com";
inline constexpr const char* kHelpPage = "http://www.zentap.example.com/help.html";
inline constexpr const char* kDownloadAddress = "http://www.zentap.example.com/download";

// How a run is set up (command line), fixed before StartService.
struct CoreOptions {
  std::string dataDir;                              // folder of conf.dat
  uint16_t discoveryPort = kDiscoveryPort;          // 0: a free port
  int servicePortOverride = -1;                     // >= 0: put into theConfig.port after load
  int loginTimeoutMs = 60000;                       // pre-login connections closed after this
  int frameCompletionMs = net::kFrameCompletionMs;  // rest of a started frame
  uint32_t bindAddress = 0;                         // 0: any local address
  // Replies a phone does not take: none of its queued bytes taken for outputStallMs, or more
  // than outputLimitBytes waiting, close it as a gone phone.
  int outputStallMs = net::kOutputStallMs;
  size_t outputLimitBytes = net::kOutputLimit;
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

// What the status line of the devices page tells.
enum class ServiceStatusCode {
  kRunning,
  kFailed,            // the listener or the network thread could not be started
  kNoOutgoingSocket,  // an outgoing connection's socket could not be made
};

struct ServiceStatus {
  ServiceStatusCode code = ServiceStatusCode::kRunning;
  std::string text;  // the failure as the user reads it (ANSI code page); empty when running
};

// One program of the window list: the LIST request builds the list (control/), SWITCH and the
// icon channel look programs up in it.
struct AppEntry {
  uint32_t processId = 0;
  platform::WindowHandle window = 0;
  std::string path;  // drive-letter form, ANSI, at most 259 bytes
  std::string name;  // file name cut at its first dot, at most 63 bytes
};

// The window list of the last LIST request. The desktop thread replaces it whole; icon channels
// look programs up from their own threads and get copies.
class WindowList {
 public:
  void Replace(std::vector<AppEntry> entries) ZT_EXCLUDES(lock_);
  // A copy of the first entry named exactly `name`.
  std::optional<AppEntry> Find(const std::string& name) const ZT_EXCLUDES(lock_);

 private:
  mutable base::Mutex lock_;
  std::vector<AppEntry> entries_ ZT_GUARDED_BY(lock_);
};

struct Core : net::Network {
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

  SettingsRecord theConfig;

  HostIdentity host;  // written once by FindHostIdentity, then read without a lock

  ServiceStatus Status() const;
  void SetStatus(ServiceStatusCode code, const std::string& text = {});

  bool serviceStarted = false;  // UI thread only
  std::thread networkThread;
  // The phones' desktop actions, carried out in order on a thread of their own (started and
  // stopped with the network thread).
  DesktopActions desktopActions{*this};
  // --port: the file's own port, written back at exit unless the user chose another meanwhile.
  uint32_t portFromFile = 0;
  uint32_t portForThisRun = 0;
  uint16_t boundServicePort = 0;    // what the listener really got
  uint16_t boundDiscoveryPort = 0;  // 0: no discovery socket

  // The network thread's two frame buffers (first frame 2048, control 1024): the frame being
  // served is copied here out of its channel's input.
  net::FrameBuffer firstFrameBuffer{2048};
  net::FrameBuffer controlBuffer{1024};

  // Refused logins per source address (network thread only); kept across restarts.
  LoginPenalties loginPenalties;

  WindowList windowList;

  // The browser remote's connections, each standing for its page's address.
  BridgePeers bridgePeers;

  // The system's ANSI code page, read once from the backend.
  int codePage = 65001;

  std::mutex notifyLock;

  // Worker threads (transfers, icon channels) are started through here so that the Core is not
  // destroyed while one still runs: the destructor closes every channel and then waits for them.
  // false when the thread could not be started.
  bool StartWorker(std::function<void()> body);
  void WaitForWorkers();

 private:
  mutable base::Mutex statusLock_;
  ServiceStatus status_ ZT_GUARDED_BY(statusLock_);

  base::Mutex workersLock_;
  std::condition_variable_any workersDone_;
  int workers_ ZT_GUARDED_BY(workersLock_) = 0;
};

// A balloon; serialised; recorded in the trace. `ansiText` is cut to 255 bytes.
void ShowNotification(Core& core, const std::string& ansiText);
// The same for a UTF-8 text of the program's own (converted to the ANSI code page first).
void ShowNotificationUtf8(Core& core, const std::string& utf8Text);
void PostDevicesChanged(Core& core);
void PostSettingsChanged(Core& core);

// Network thread, handing a connection over to a worker: detaches the channel (the loop no
// longer serves it) and starts a worker that runs `body` with its own share of the channel once
// FinishHandOff has been called. false when no worker could be started.
bool StartChannelWorker(Core& core, const std::shared_ptr<net::Channel>& channel,
                        std::function<void(const std::shared_ptr<net::Channel>&)> body);
// Network thread, after the hand-off's reply was queued: lets the worker go. Without a worker
// nobody would ever serve or close the channel: it is closed (its reply sent as far as the
// socket takes it now).
void FinishHandOff(Core& core, net::Channel& channel, bool started);

// Closes the channel that has this socket: removes it, shows the disconnect balloon for a
// logged-in phone, shuts the socket down and posts a device-list change. Nothing when absent.
void CloseChannel(Core& core, net::SocketHandle s);

}  // namespace zt::core
