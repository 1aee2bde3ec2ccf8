// Winsock twin of socket_posix.cpp: the same contract (net/socket.h), the same results.
//
// The event loop's watched set is capped at 64 sockets plus the waker's own; the default
// FD_SETSIZE of Winsock is exactly 64, so it is raised before the headers are read.
// winsock2.h must come before the headers that build on it.
// clang-format off
#define FD_SETSIZE 256
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <mswsock.h>
#include <mstcpip.h>
// clang-format on

#include <chrono>
#include <thread>

#include "net/socket.h"

namespace zt::net {
namespace {

sockaddr_in ToSockaddr(uint32_t address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

// TCP_KEEPCNT of newer SDK headers.
constexpr int kTcpKeepCount = 16;

SOCKET Native(SocketHandle s) {
  return static_cast<SOCKET>(s);
}

int SetBlocking(SocketHandle s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ioctlsocket(Native(s), FIONBIO, &nonBlocking) == 0 ? 0 : -1;
}

// Programs the service starts (ShellExecute) must not inherit its sockets: a child holding a
// copy of the listener would keep the port bound after the server has closed it.
SocketHandle NotInherited(SOCKET s) {
  if (s == INVALID_SOCKET) return kInvalidSocket;
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

// select over `fds` for reading (and, for a connect in progress, writing/exceptions).
// timeoutMs < 0 waits without limit.
int SelectWait(fd_set* readFds, fd_set* writeFds, fd_set* exceptFds, int timeoutMs) {
  timeval tv{};
  timeval* ptv = nullptr;
  if (timeoutMs >= 0) {
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    ptv = &tv;
  }
  // The first argument is ignored by Winsock.
  int r = select(0, readFds, writeFds, exceptFds, ptv);
  return r == SOCKET_ERROR ? -1 : r;
}

}  // namespace

int SocketLibraryStart() {
  WSADATA data{};
  int err = WSAStartup(MAKEWORD(2, 2), &data);
  return err;
}

void SocketLibraryRelease() {
  WSACleanup();
}

std::string LastSocketErrorText() {
  DWORD error = static_cast<DWORD>(WSAGetLastError());
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text, nullptr);
  // The system's texts end with a line break, which a status line does not show.
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  if (n == 0) return "Winsock error " + std::to_string(error);
  return std::string(text, n);
}

SocketHandle TcpSocket() {
  return NotInherited(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

SocketHandle UdpSocket() {
  SocketHandle s = NotInherited(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (s != kInvalidSocket) {
    // Without this, an ICMP "port unreachable" for an earlier reply (a phone that has gone)
    // makes the next receive on the discovery socket fail with WSAECONNRESET.
    BOOL report = FALSE;
    DWORD bytes = 0;
    WSAIoctl(Native(s), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr,
             nullptr);
  }
  return s;
}

void CloseSocket(SocketHandle s) {
  if (s != kInvalidSocket) closesocket(Native(s));
}

void ShutdownSocket(SocketHandle s) {
  if (s == kInvalidSocket) return;
  shutdown(Native(s), SD_BOTH);
  // Unlike POSIX, a shutdown does not end a receive already blocked on another thread; cancelling
  // the socket's pending I/O does. A receive that starts later fails at once (WSAESHUTDOWN).
  CancelIoEx(reinterpret_cast<HANDLE>(Native(s)), nullptr);
}

int BindSocket(SocketHandle s, uint16_t port, uint32_t address) {
  sockaddr_in sa = ToSockaddr(address, port);
  return bind(Native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int ListenSocket(SocketHandle s, int backlog) {
  return listen(Native(s), backlog) == 0 ? 0 : -1;
}

uint16_t LocalPort(SocketHandle s) {
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(Native(s), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

SocketHandle AcceptSocket(SocketHandle listener, Ipv4Endpoint* peer) {
  sockaddr_in sa{};
  int len = sizeof sa;
  SOCKET s = accept(Native(listener), reinterpret_cast<sockaddr*>(&sa), &len);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  if (peer) {
    peer->address = ntohl(sa.sin_addr.s_addr);
    peer->port = ntohs(sa.sin_port);
  }
  return NotInherited(s);
}

int ConnectSocket(SocketHandle s, const Ipv4Endpoint& to, int timeoutMs) {
  // Winsock cannot report whether a socket was non-blocking; the core only makes blocking ones,
  // so the socket is blocking again afterwards.
  if (SetBlocking(s, false) != 0) return -1;
  sockaddr_in sa = ToSockaddr(to.address, to.port);
  int r = connect(Native(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  int result = -1;
  if (r == 0) {
    result = 0;
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    fd_set writeFds, exceptFds;
    FD_ZERO(&writeFds);
    FD_ZERO(&exceptFds);
    FD_SET(Native(s), &writeFds);
    // A refused connection is reported in the exception set, not the write set.
    FD_SET(Native(s), &exceptFds);
    if (SelectWait(nullptr, &writeFds, &exceptFds, timeoutMs) > 0 &&
        FD_ISSET(Native(s), &writeFds)) {
      int err = 0;
      int len = sizeof err;
      if (getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
          err == 0) {
        result = 0;
      }
    }
  }
  SetBlocking(s, true);
  return result;
}

int AllowListenerRebind(SocketHandle) {
  // Windows binds a port again while connections of an earlier listener linger without any
  // option; SO_REUSEADDR would instead let another program bind the same port and take over
  // the service's connections.
  return 0;
}

int EnableBroadcast(SocketHandle s) {
  BOOL on = TRUE;
  return setsockopt(Native(s), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on),
                    sizeof on) == 0
             ? 0
             : -1;
}

// A non-blocking socket with nothing to do, or a blocking one whose time limit passed.
static int Failed() {
  int err = WSAGetLastError();
  return err == WSAEWOULDBLOCK || err == WSAETIMEDOUT ? kNothingYet : -1;
}

int Receive(SocketHandle s, void* buf, size_t len) {
  int n = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
  int r = recv(Native(s), static_cast<char*>(buf), n, 0);
  return r == SOCKET_ERROR ? Failed() : r;
}

int SetNonBlocking(SocketHandle s, bool nonBlocking) {
  return SetBlocking(s, !nonBlocking);
}

int SetKeepAlive(SocketHandle s, int idleMs, int intervalMs, int probes) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(idleMs);
  values.keepaliveinterval = static_cast<ULONG>(intervalMs);
  DWORD bytes = 0;
  if (WSAIoctl(Native(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &bytes, nullptr,
               nullptr) != 0) {
    return -1;
  }
  // The probe count is settable from Windows 10 1703 on; older systems use their own (10).
  DWORD count = static_cast<DWORD>(probes);
  setsockopt(Native(s), IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&count),
             sizeof count);
  return 0;
}

int SetIoTimeouts(SocketHandle s, int timeoutMs) {
  DWORD ms = static_cast<DWORD>(timeoutMs);
  if (setsockopt(Native(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                 sizeof ms) != 0 ||
      setsockopt(Native(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                 sizeof ms) != 0) {
    return -1;
  }
  return 0;
}

int ReceiveIfReady(SocketHandle s, void* buf, size_t len) {
  // Without a per-call non-blocking flag, the pending count decides; a closed connection shows
  // as nothing pending and is then seen by the caller's waiting receive.
  int pending = PendingBytes(s);
  if (pending < 0) return -1;
  if (pending == 0) return kNothingYet;
  return Receive(s, buf, len);
}

int Send(SocketHandle s, const void* buf, size_t len) {
  int n = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
  int r = send(Native(s), static_cast<const char*>(buf), n, 0);
  return r == SOCKET_ERROR ? Failed() : r;
}

int ReceiveFrom(SocketHandle s, void* buf, size_t len, Ipv4Endpoint* from) {
  sockaddr_in sa{};
  int slen = sizeof sa;
  int n = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
  // A datagram longer than the buffer fails with WSAEMSGSIZE (its tail is discarded): refused
  // like an over-long frame.
  int r =
      recvfrom(Native(s), static_cast<char*>(buf), n, 0, reinterpret_cast<sockaddr*>(&sa), &slen);
  if (r == SOCKET_ERROR) return -1;
  if (from) {
    from->address = ntohl(sa.sin_addr.s_addr);
    from->port = ntohs(sa.sin_port);
  }
  return r;
}

int SendTo(SocketHandle s, const void* buf, size_t len, const Ipv4Endpoint& to) {
  sockaddr_in sa = ToSockaddr(to.address, to.port);
  int n = len > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(len);
  int r = sendto(Native(s), static_cast<const char*>(buf), n, 0, reinterpret_cast<sockaddr*>(&sa),
                 sizeof sa);
  return r == SOCKET_ERROR ? -1 : r;
}

int PendingBytes(SocketHandle s) {
  u_long n = 0;
  if (ioctlsocket(Native(s), FIONREAD, &n) != 0) return -1;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

int WaitReadable(SocketHandle s, int timeoutMs) {
  fd_set readFds;
  FD_ZERO(&readFds);
  FD_SET(Native(s), &readFds);
  int r = SelectWait(&readFds, nullptr, nullptr, timeoutMs);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

int WaitWritable(SocketHandle s, int timeoutMs) {
  fd_set writeFds, exceptFds;
  FD_ZERO(&writeFds);
  FD_ZERO(&exceptFds);
  FD_SET(Native(s), &writeFds);
  FD_SET(Native(s), &exceptFds);
  int r = SelectWait(nullptr, &writeFds, &exceptFds, timeoutMs);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

// The wake-up handle is a connected loopback TCP pair: pair_[0] is watched, pair_[1] written.
Waker::Waker() : pair_{kInvalidSocket, kInvalidSocket} {
  // Works before SocketLibraryStart too: the library counts its starts.
  WSADATA data{};
  bool started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  SOCKET reader = INVALID_SOCKET;
  sockaddr_in sa = ToSockaddr(INADDR_LOOPBACK, 0);
  int len = sizeof sa;
  if (listener != INVALID_SOCKET && writer != INVALID_SOCKET &&
      bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      listen(listener, 1) == 0 &&
      getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
      connect(writer, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    sockaddr_in peer{}, mine{};
    int peerLen = sizeof peer, mineLen = sizeof mine;
    reader = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    // Another local program could have connected first: accept only our own writer.
    if (reader != INVALID_SOCKET &&
        (getsockname(writer, reinterpret_cast<sockaddr*>(&mine), &mineLen) != 0 ||
         peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr)) {
      closesocket(reader);
      reader = INVALID_SOCKET;
    }
  }
  if (listener != INVALID_SOCKET) closesocket(listener);
  if (reader == INVALID_SOCKET) {
    if (writer != INVALID_SOCKET) closesocket(writer);
    if (started) WSACleanup();
    return;
  }
  BOOL noDelay = TRUE;
  setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  pair_[0] = NotInherited(reader);
  pair_[1] = NotInherited(writer);
  // Neither end may block: a full pipe already guarantees a wake-up, and draining stops when
  // nothing is left.
  SetBlocking(pair_[0], false);
  SetBlocking(pair_[1], false);
}

Waker::~Waker() {
  if (pair_[0] == kInvalidSocket) return;
  closesocket(Native(pair_[0]));
  closesocket(Native(pair_[1]));
  WSACleanup();
}

void Waker::Signal() {
  if (pair_[1] == kInvalidSocket) return;
  char c = 1;
  send(Native(pair_[1]), &c, 1, 0);
}

void Waker::Drain() {
  char buf[64];
  while (pair_[0] != kInvalidSocket && recv(Native(pair_[0]), buf, sizeof buf, 0) > 0) {
  }
}

int Waker::Wait(const std::vector<SocketHandle>& sockets, int timeoutMs, std::vector<size_t>* ready,
                const std::vector<uint8_t>* wantWrite, std::vector<size_t>* writable) {
  if (ready) ready->clear();
  if (writable) writable->clear();
  if (sockets.size() + 1 > FD_SETSIZE) return -1;
  fd_set readFds, writeFds, exceptFds;
  FD_ZERO(&readFds);
  FD_ZERO(&writeFds);
  FD_ZERO(&exceptFds);
  if (pair_[0] != kInvalidSocket) FD_SET(Native(pair_[0]), &readFds);
  auto wants = [&](size_t i) { return wantWrite && i < wantWrite->size() && (*wantWrite)[i]; };
  for (size_t i = 0; i < sockets.size(); ++i) {
    if (!wants(i) || (*wantWrite)[i] != kWatchRoomOnly) FD_SET(Native(sockets[i]), &readFds);
    if (wants(i)) {
      FD_SET(Native(sockets[i]), &writeFds);
      // A failed connection is reported here, not in the write set.
      FD_SET(Native(sockets[i]), &exceptFds);
    }
  }
  if (readFds.fd_count == 0) {
    // Winsock refuses a select over no socket at all.
    if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return 0;
  }
  // A socket closed by another thread makes the whole call fail (WSAENOTSOCK): -1, and the
  // caller rebuilds its set.
  int r = SelectWait(&readFds, writeFds.fd_count ? &writeFds : nullptr,
                     exceptFds.fd_count ? &exceptFds : nullptr, timeoutMs);
  if (r < 0) return -1;
  if (pair_[0] != kInvalidSocket && FD_ISSET(Native(pair_[0]), &readFds)) Drain();
  int count = 0;
  for (size_t i = 0; i < sockets.size(); ++i) {
    bool any = false;
    if (FD_ISSET(Native(sockets[i]), &readFds)) {
      if (ready) ready->push_back(i);
      any = true;
    }
    if (wants(i) &&
        (FD_ISSET(Native(sockets[i]), &writeFds) || FD_ISSET(Native(sockets[i]), &exceptFds))) {
      if (writable) writable->push_back(i);
      any = true;
    }
    count += any;
  }
  return count;
}

std::vector<uint32_t> InterfaceAddresses() {
  std::vector<uint32_t> out;
  ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the size query and the call: a few attempts.
  for (int attempt = 0; attempt < 3 && r == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(size);
    r = GetAdaptersAddresses(AF_INET, flags, nullptr,
                             reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (r != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      uint32_t v = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      if ((v >> 24) == 127) continue;
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace zt::net
