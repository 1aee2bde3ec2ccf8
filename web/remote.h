// The browser remote: an HTTP + WebSocket server inside ztserver that serves the remote-control
// page and turns the page's events into the phone protocol's control frames.
//
// Each page (a WebSocket session) logs in to the PC's own TCP service over loopback as a phone
// named "浏览器": its events then reach the desktop through the same admission, login check and
// control dispatcher as a phone's, serialised with every phone's frames on the network thread,
// and the session is a row of the devices page that "断开连接" ends. Uploads go the same way
// through a file connection, so that they are written as NAME.part and renamed when complete,
// with the PC's progress and balloons.
//
// Threads: the public functions are for the UI thread (the console runner's main thread, the
// desktop program's UI thread). The server runs on one thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/core.h"
#include "web/web_settings.h"

namespace zt::web {

class WebServer;

class WebRemote {
 public:
  // `portOverride` >= 0: --web-port for this run (switches the remote on; 0 picks a free port);
  // the settings file keeps its own port. The Core must outlive the WebRemote.
  WebRemote(core::Core& core, int portOverride);
  ~WebRemote();
  WebRemote(const WebRemote&) = delete;
  WebRemote& operator=(const WebRemote&) = delete;

  // After StartService: loads web.json and starts the server when it is on (or overridden).
  void Start();
  // The service's TCP port, whenever it was (re)bound: the sessions log in there.
  void SetServicePort(uint16_t port) { servicePort_ = port; }

  // Switches the remote on or off and records it in web.json. false when the server could not
  // be started (error() says why).
  bool SetEnabled(bool on);
  // A new secret: the old link stops working at once and its sessions are closed.
  bool NewLink();
  // Stops the server and closes its sessions (exit command).
  void Stop();

  bool enabled() const { return settings_.enabled; }
  // The port the server listens on; 0 while it is off.
  uint16_t port() const;
  // http://ADDR:PORT/r/SECRET; empty while the remote is off.
  std::string Link() const;
  const std::string& error() const { return error_; }

 private:
  bool StartServer();
  bool EnsureSecret();
  bool Save();

  core::Core& core_;
  const int portOverride_;
  WebSettings settings_;        // what this run uses
  bool storedEnabled_ = false;  // the file's state (--web-port does not change it)
  std::string error_;
  std::atomic<uint16_t> servicePort_{0};
  std::unique_ptr<WebServer> server_;
};

}  // namespace zt::web
