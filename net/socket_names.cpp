// Addresses as text and the computer's name: the same BSD calls on both socket libraries.
// clang-format off
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
// clang-format on

#include "net/socket.h"

namespace zt::net {

int SendAll(SocketHandle s, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < len) {
    // On a socket with a send time limit, kNothingYet is that limit passing: a failure too.
    int r = Send(s, p + done, len - done);
    if (r <= 0) return -1;
    done += static_cast<size_t>(r);
  }
  return static_cast<int>(len);
}

std::string Ipv4ToText(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a, buf, sizeof buf)) return {};
  return buf;
}

std::optional<uint32_t> Ipv4FromText(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

std::string HostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::vector<uint32_t> HostNameAddresses(const std::string& name) {
  std::vector<uint32_t> out;
  if (name.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* p = res; p; p = p->ai_next) {
    uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
    bool seen = false;
    for (uint32_t b : out) seen = seen || a == b;
    if (!seen) out.push_back(a);
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace zt::net
