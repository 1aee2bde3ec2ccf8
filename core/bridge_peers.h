// The browser remote's own connections to the service.
//
// Each page of the browser remote reaches the service through loopback connections that the web
// server makes on the page's behalf. Before it connects, the web server binds the connection's
// local end and records it here with the address of the page it serves; the service, accepting a
// connection from a recorded endpoint, treats it as coming from the page's address. So a page's
// login makes the page's own address one with a logged-in phone, never the loopback address: a
// local process without a recorded endpoint gains nothing from a page being logged in, and the
// phone protocol on the wire is unchanged.
//
// Thread-safe (the web server's thread records, the network thread looks up). An endpoint is
// recorded only while the socket bound to it is open, so no other socket can hold it meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "net/socket.h"

namespace zt::core {

class BridgePeers {
 public:
  void Add(const net::Ipv4Endpoint& local, uint32_t pageAddress);
  void Remove(const net::Ipv4Endpoint& local);
  // The page's address when `peer` is one of the web server's connections.
  std::optional<uint32_t> PageOf(const net::Ipv4Endpoint& peer) const;

 private:
  mutable std::mutex lock_;
  std::map<std::pair<uint32_t, uint16_t>, uint32_t> pages_;
};

}  // namespace zt::core
