// Socket compatibility layer: the only place besides platform/ that calls the operating system.
// POSIX sockets here; Winsock in the Windows build (same functions, same results).
//
// All functions are thread-safe in the sense of the underlying calls. Results follow the core's
// convention: 0 or a length for success, -1 for failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt::net {

#if defined(_WIN32)
using SocketHandle = uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~static_cast<uintptr_t>(0);
#else
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;
#endif

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
};

// Starts the socket library (WSAStartup on Windows). Returns 0, or the library's error number.
int SocketLibraryStart();
void SocketLibraryRelease();

SocketHandle TcpSocket();
// The system's own text for why the last socket call of this thread failed (errno, or the
// Winsock error on Windows), in the system's ANSI code page. Call right after the failure.
std::string LastSocketErrorText();
SocketHandle UdpSocket();
void CloseSocket(SocketHandle s);
// Ends both directions so that a thread blocked in a receive on `s` returns at once; the handle
// stays allocated (no other socket can take its number) until CloseSocket.
void ShutdownSocket(SocketHandle s);

// Bind to any local address (or `address`) and `port` (0: a free port). 0 or -1.
int BindSocket(SocketHandle s, uint16_t port, uint32_t address = 0);
int ListenSocket(SocketHandle s, int backlog);
// The port the socket is bound to, 0 when unknown.
uint16_t LocalPort(SocketHandle s);
SocketHandle AcceptSocket(SocketHandle listener, Ipv4Endpoint* peer);
// Connects, waiting at most timeoutMs. 0 or -1.
int ConnectSocket(SocketHandle s, const Ipv4Endpoint& to, int timeoutMs);

// Lets a listener bind its port again while connections of an earlier listener on it linger
// (a service restart). Never lets two listeners share a port. 0 or -1.
int AllowListenerRebind(SocketHandle s);
// Allows sending datagrams to a broadcast address. 0 or -1.
int EnableBroadcast(SocketHandle s);
// Non-blocking: receives, sends and accepts give kNothingYet / the invalid socket instead of
// waiting. 0 or -1.
int SetNonBlocking(SocketHandle s, bool nonBlocking);
// TCP keepalive: the first probe after idleMs without traffic, then one every intervalMs, the
// connection failing after `probes` unanswered ones (whole seconds on POSIX). 0 or -1.
int SetKeepAlive(SocketHandle s, int idleMs, int intervalMs, int probes);
// Bounds every later blocking receive and send on `s` (kNothingYet / -1 once it passes). 0 or -1.
int SetIoTimeouts(SocketHandle s, int timeoutMs);

// A non-blocking socket had nothing to give or no room to take (also a receive or send whose
// time limit ran out on a blocking socket).
inline constexpr int kNothingYet = -2;
// One receive / send call. recv: >0 bytes, 0 closed, -1 error. send: bytes sent or -1. On a
// non-blocking socket both give kNothingYet instead of waiting.
int Receive(SocketHandle s, void* buf, size_t len);
// A receive that never waits: bytes received, 0 closed, -1 error, kNothingYet when nothing has
// arrived (or, on some platforms, when the connection's end is only seen by a waiting receive).
int ReceiveIfReady(SocketHandle s, void* buf, size_t len);
int Send(SocketHandle s, const void* buf, size_t len);
// Sends all `len` bytes (looping over partial sends); len or -1.
int SendAll(SocketHandle s, const void* buf, size_t len);
int ReceiveFrom(SocketHandle s, void* buf, size_t len, Ipv4Endpoint* from);
int SendTo(SocketHandle s, const void* buf, size_t len, const Ipv4Endpoint& to);
// Bytes already waiting in the receive queue without blocking (>= 0), -1 on error.
int PendingBytes(SocketHandle s);

// Waits until `s` is readable: 1 readable (or closed/failed), 0 time-out, -1 error.
int WaitReadable(SocketHandle s, int timeoutMs);
// Waits until `s` can take bytes: 1 writable (or failed), 0 time-out, -1 error.
int WaitWritable(SocketHandle s, int timeoutMs);

// Readiness wait over many sockets plus a wake-up handle (poll on POSIX, select on Windows).
// timeoutMs < 0 waits without limit. Fills `ready` with the indices of readable sockets in the
// order of `sockets`, and `writable` (when given) with those of the sockets whose `wantWrite`
// entry is non-zero and that can take bytes; a socket whose entry is kWatchRoomOnly is watched
// for room alone, its input left unread (an error on it may still list it in `ready`). Returns the
// number of sockets in either (0 on time-out or a wake-up alone) or -1.
inline constexpr uint8_t kWatchRoomOnly = 2;
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  // Makes the current or next Wait return. Callable from any thread.
  void Signal();
  int Wait(const std::vector<SocketHandle>& sockets, int timeoutMs, std::vector<size_t>* ready,
           const std::vector<uint8_t>* wantWrite = nullptr,
           std::vector<size_t>* writable = nullptr);

 private:
  void Drain();
#if defined(_WIN32)
  SocketHandle pair_[2];
#else
  int fds_[2];
#endif
};

// Dotted decimal of an address in host byte order; parse returns nullopt for anything else.
std::string Ipv4ToText(uint32_t address);
std::optional<uint32_t> Ipv4FromText(const std::string& text);

// The computer's name (gethostname), and the IPv4 addresses of that name in the order of the
// look-up (gethostbyname). Empty on failure.
std::string HostName();
std::vector<uint32_t> HostNameAddresses(const std::string& name);
// Every IPv4 address of the machine's interfaces that is up, loopback excluded, in system order.
std::vector<uint32_t> InterfaceAddresses();

}  // namespace zt::net
