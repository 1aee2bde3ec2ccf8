#include "core/bridge_peers.h"

namespace zt::core {

void BridgePeers::Add(const net::Ipv4Endpoint& local, uint32_t pageAddress) {
  std::lock_guard<std::mutex> g(lock_);
  pages_[{local.address, local.port}] = pageAddress;
}

void BridgePeers::Remove(const net::Ipv4Endpoint& local) {
  std::lock_guard<std::mutex> g(lock_);
  pages_.erase({local.address, local.port});
}

std::optional<uint32_t> BridgePeers::PageOf(const net::Ipv4Endpoint& peer) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = pages_.find({peer.address, peer.port});
  if (it == pages_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zt::core
