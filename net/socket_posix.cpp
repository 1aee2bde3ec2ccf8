/*
 * POSIX side of the socket layer: thin wrappers over the BSD calls that turn their results into
 * the core's 0, -1, length or kNothingYet and repeat a call a signal cut short. ConnectSocket
 * bounds a connect by making the socket non-blocking for its duration and polling for completion.
 * Waker pairs a non-blocking pipe with poll so that another thread can end a wait; Wait puts the
 * pipe's read end first, so each socket's index in `ready` and `writable` is its poll slot minus
 * one.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "net/socket.h"

namespace zt::net {
namespace {

// Host order in, network order out: port 8080 is stored through htons, address 0 becomes
// INADDR_ANY.
sockaddr_in ToSockaddr(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

// A poll interrupted by a signal is started again with the same timeout; every other result, 0 for
// a time-out included, goes back to the caller.
int PollRetry(pollfd* fds, nfds_t n, int timeoutMs) {
  for (;;) {
    int r = poll(fds, n, timeoutMs);
    if (r >= 0 || errno != EINTR) return r;
  }
}

}  // namespace

int SocketLibraryStart() {
  return 0;
}
void SocketLibraryRelease() {}

// SOCK_CLOEXEC keeps the descriptor out of programs this process starts with exec.
SocketHandle TcpSocket() {
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}
SocketHandle UdpSocket() {
  return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

std::string LastSocketErrorText() {
  // strerror's own text, without strerror's shared buffer.
  return std::generic_category().message(errno);
}

void CloseSocket(SocketHandle s) {
  if (s != kInvalidSocket) close(s);
}

void ShutdownSocket(SocketHandle s) {
  if (s != kInvalidSocket) shutdown(s, SHUT_RDWR);
}

int BindSocket(SocketHandle s, uint16_t port, uint32_t address) {
  sockaddr_in sa = ToSockaddr(address, port);
  return bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int ListenSocket(SocketHandle s, int backlog) {
  return listen(s, backlog) == 0 ? 0 : -1;
}

uint16_t LocalPort(SocketHandle s) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

SocketHandle AcceptSocket(SocketHandle listener, Ipv4Endpoint* peer) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  SocketHandle s;
  do {
    // accept4 without SOCK_NONBLOCK gives a blocking socket on Linux whatever the listener's
    // flags, so a caller that wants non-blocking sets it afterwards.
    s = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  } while (s < 0 && errno == EINTR);
  if (s < 0) return kInvalidSocket;
  if (peer) {
    peer->address = ntohl(sa.sin_addr.s_addr);
    peer->port = ntohs(sa.sin_port);
  }
  return s;
}

int ConnectSocket(SocketHandle s, const Ipv4Endpoint& to, int timeoutMs) {
  // The socket is made non-blocking only so that poll can bound the wait; its earlier flags are
  // put back on every path, so a blocking socket stays blocking.
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  sockaddr_in sa = ToSockaddr(to.address, to.port);
  int r = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int result = -1;
  if (r == 0) {
    result = 0;
  } else if (errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    // Writability after EINPROGRESS only says the attempt finished; SO_ERROR tells success from
    // refusal. A time-out or poll failure leaves result at -1.
    if (PollRetry(&p, 1, timeoutMs) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) result = 0;
    }
  }
  fcntl(s, F_SETFL, flags);
  return result;
}

int AllowListenerRebind(SocketHandle s) {
  int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : -1;
}

int EnableBroadcast(SocketHandle s) {
  int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? 0 : -1;
}

int SetNonBlocking(SocketHandle s, bool nonBlocking) {
  int flags = fcntl(s, F_GETFL, 0);
  if (flags < 0) return -1;
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(s, F_SETFL, flags) == 0 ? 0 : -1;
}

int SetKeepAlive(SocketHandle s, int idleMs, int intervalMs, int probes) {
  int on = 1;
  // The kernel options take whole seconds: anything below 1000 ms becomes 1, the rest is
  // truncated, so 2500 ms gives 2 s.
  int idle = idleMs < 1000 ? 1 : idleMs / 1000;
  int interval = intervalMs < 1000 ? 1 : intervalMs / 1000;
  if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
    return -1;
  }
  return 0;
}

int SetIoTimeouts(SocketHandle s, int timeoutMs) {
  timeval tv{};
  // 2500 ms becomes 2 s and 500000 us; 0 leaves both directions without a limit.
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = (timeoutMs % 1000) * 1000;
  if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return -1;
  }
  return 0;
}

int Receive(SocketHandle s, void* buf, size_t len) {
  for (;;) {
    ssize_t r = recv(s, buf, len, 0);
    if (r >= 0) return static_cast<int>(r);
    // On a blocking socket with SO_RCVTIMEO this is also the limit passing, which is why it maps
    // to kNothingYet rather than -1.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingYet;
    if (errno != EINTR) return -1;
  }
}

int ReceiveIfReady(SocketHandle s, void* buf, size_t len) {
  for (;;) {
    // MSG_DONTWAIT makes just this call non-blocking, leaving the socket's own flags alone.
    ssize_t r = recv(s, buf, len, MSG_DONTWAIT);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingYet;
    if (errno != EINTR) return -1;
  }
}

int Send(SocketHandle s, const void* buf, size_t len) {
  for (;;) {
    // MSG_NOSIGNAL turns a send on a connection the peer has closed into -1 with EPIPE instead of
    // a SIGPIPE that would end the process.
    ssize_t r = send(s, buf, len, MSG_NOSIGNAL);
    if (r >= 0) return static_cast<int>(r);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingYet;
    if (errno != EINTR) return -1;
  }
}

int ReceiveFrom(SocketHandle s, void* buf, size_t len, Ipv4Endpoint* from) {
  sockaddr_in sa{};
  socklen_t slen = sizeof sa;
  for (;;) {
    // MSG_TRUNC makes an over-long datagram report its real length, so the caller can refuse it.
    ssize_t r = recvfrom(s, buf, len, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &slen);
    if (r >= 0) {
      if (from) {
        from->address = ntohl(sa.sin_addr.s_addr);
        from->port = ntohs(sa.sin_port);
      }
      // With MSG_TRUNC r is the datagram's real length: a 1500-byte datagram into a 1024-byte
      // buffer returns 1500, so this gives -1, though `from` is already filled.
      if (static_cast<size_t>(r) > len) return -1;
      return static_cast<int>(r);
    }
    if (errno != EINTR) return -1;
  }
}

int SendTo(SocketHandle s, const void* buf, size_t len, const Ipv4Endpoint& to) {
  sockaddr_in sa = ToSockaddr(to.address, to.port);
  ssize_t r = sendto(s, buf, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  return r < 0 ? -1 : static_cast<int>(r);
}

int PendingBytes(SocketHandle s) {
  int n = 0;
  // FIONREAD reports the bytes in the receive queue without taking any.
  if (ioctl(s, FIONREAD, &n) != 0) return -1;
  return n;
}

int WaitReadable(SocketHandle s, int timeoutMs) {
  pollfd p{s, POLLIN, 0};
  int r = PollRetry(&p, 1, timeoutMs);
  if (r < 0) return -1;
  // Hang-up and error count as readable too, so the caller's next receive sees the close or the
  // failure.
  return r > 0 ? 1 : 0;
}

int WaitWritable(SocketHandle s, int timeoutMs) {
  pollfd p{s, POLLOUT, 0};
  int r = PollRetry(&p, 1, timeoutMs);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

Waker::Waker() {
  // On failure both ends are -1: Signal does nothing and Wait's poll ignores the negative
  // descriptor, leaving only timeouts and sockets to end a wait.
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

Waker::~Waker() {
  if (fds_[0] >= 0) close(fds_[0]);
  if (fds_[1] >= 0) close(fds_[1]);
}

void Waker::Signal() {
  if (fds_[1] < 0) return;
  char c = 1;
  // A full pipe already guarantees a wake-up; the result does not matter.
  [[maybe_unused]] ssize_t r = write(fds_[1], &c, 1);
}

void Waker::Drain() {
  char buf[64];
  // The pipe is non-blocking, so the loop stops at empty instead of blocking; emptying it folds
  // any number of Signals into one wake-up.
  while (fds_[0] >= 0 && read(fds_[0], buf, sizeof buf) > 0) {
  }
}

int Waker::Wait(const std::vector<SocketHandle>& sockets, int timeoutMs, std::vector<size_t>* ready,
                const std::vector<uint8_t>* wantWrite, std::vector<size_t>* writable) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size() + 1);
  fds.push_back({fds_[0], POLLIN, 0});
  for (size_t i = 0; i < sockets.size(); ++i) {
    uint8_t want = wantWrite && i < wantWrite->size() ? (*wantWrite)[i] : 0;
    // A room-only entry asks for POLLOUT alone, but poll reports hang-up and error regardless,
    // which can put it in `ready`.
    short events = want == kWatchRoomOnly ? 0 : POLLIN;
    if (want) events |= POLLOUT;
    fds.push_back({sockets[i], events, 0});
  }
  int r = PollRetry(fds.data(), fds.size(), timeoutMs);
  if (ready) ready->clear();
  if (writable) writable->clear();
  if (r < 0) return -1;
  if (fds[0].revents) Drain();
  int count = 0;
  for (size_t i = 1; i < fds.size(); ++i) {
    // POLLNVAL: a socket closed under us; it is not readable, and the caller rebuilds its set.
    bool any = false;
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (ready) ready->push_back(i - 1);
      any = true;
    }
    // Writability is reported only where it was asked for; an error counts so that the next send
    // reports the failure.
    if ((fds[i].events & POLLOUT) && (fds[i].revents & (POLLOUT | POLLERR))) {
      if (writable) writable->push_back(i - 1);
      any = true;
    }
    // A socket in both lists is counted once.
    count += any;
  }
  return count;
}

std::vector<uint32_t> InterfaceAddresses() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    if (!(p->ifa_flags & IFF_UP) || (p->ifa_flags & IFF_LOOPBACK)) continue;
    out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace zt::net
