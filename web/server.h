// The HTTP + WebSocket server of the browser remote (Boost.Beast on one Asio thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/core.h"

namespace zt::web {

// Start, SetSecret, Stop and port are for one thread (the UI thread).
// Every request and the WebSocket handshake are refused (403) unless they carry the current
// secret, in the link's path or in the cookie the link's page sets; see access.h.
class WebServer {
 public:
  // `servicePort` is read whenever a session logs in. Both must outlive the server.
  WebServer(core::Core& core, const std::atomic<uint16_t>& servicePort);
  ~WebServer();  // Stop()
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds `port` (0: a free one) on `bindAddress` (0: every address) and starts the server's
  // thread. 0, or -1 with `error` set.
  int Start(uint32_t bindAddress, uint16_t port, const std::string& secret, std::string* error);
  // Takes a new secret: sessions of the old one are told and closed.
  void SetSecret(const std::string& secret);
  // Closes every session and ends the thread. Idempotent.
  void Stop();
  uint16_t port() const;

  struct Impl;

 private:
  core::Core& core_;
  const std::atomic<uint16_t>& servicePort_;
  std::unique_ptr<Impl> impl_;  // while running
};

}  // namespace zt::web
