// The reference programs of the benchmarks: the least a server or sender must do for the same
// exchange, built from the same frame codec and socket calls as ztserver, so that the ratio
// shows what the server's own work costs.
//
//   zt_bench_reference serve --save-dir DIR --list-head H --list-body B
//       Listens on 127.0.0.1 (a free port, printed as "listening port=N"). Serves one connection
//       at a time, as a read-ahead sink: one receive takes in everything that has arrived and
//       every whole frame in it is decoded (head and body, with the generated classes) and
//       handled: a login gets a reply, a window-list request gets a frame with an H-byte head
//       and a B-byte body (the size of ztserver's answer), other control frames are dropped; a
//       file request is answered and its data frames (with what was read ahead of them) are
//       written to DIR, like the server's receiver. Runs until killed.
//   zt_bench_reference send HOST PORT FILE
//       Sends FILE to a phone listening at HOST:PORT in 512-byte pieces, as the server does.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Zentap.pb.h"
#include "net/frame.h"
#include "net/socket.h"

namespace {

using namespace zt;

void Reply(net::SocketHandle s, const std::string& head, const std::string& body) {
  std::string frame = net::EncodeFrame(head, body);
  net::Send(s, frame.data(), frame.size());
}

std::string LoginReply() {
  RspHead rsp;
  rsp.set_retcode(RET_CODE_SUCC);
  rsp.set_host("reference");
  rsp.set_version("1.0.0");
  return rsp.SerializeAsString();
}

void ReceiveFile(net::SocketHandle s, net::FrameInput& in, const net::FrameBuffer& request,
                 const std::string& dir) {
  XFileBody body;
  body.ParseFromArray(request.body, static_cast<int>(request.bodyLength));
  std::ofstream out(dir + "/" + body.name() + ".part", std::ios::binary | std::ios::trunc);
  Reply(s, LoginReply(), "");
  net::FrameBuffer fb(2048);
  int64_t received = 0;
  while (received < body.size()) {
    if (net::ReadFrameWaiting(in, fb, s, -1) <= 0) break;
    XFileHead h;
    XFileBody d;
    if (!h.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) break;
    if (h.flags() != XFILE_FLAGS_XDATA) break;
    if (!d.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) break;
    out.write(d.data().data(), static_cast<std::streamsize>(d.data().size()));
    received += static_cast<int64_t>(d.data().size());
  }
  out.close();
  std::rename((dir + "/" + body.name() + ".part").c_str(), (dir + "/" + body.name()).c_str());
}

int Serve(const std::string& dir, size_t listHead, size_t listBody) {
  net::SocketHandle listener = net::TcpSocket();
  if (net::BindSocket(listener, 0, 0x7F000001) != 0 || net::ListenSocket(listener, 128) != 0) {
    std::cerr << "cannot listen\n";
    return 1;
  }
  std::cout << "listening port=" << net::LocalPort(listener) << std::endl;
  const std::string listHeadBytes(listHead, 'h'), listBodyBytes(listBody, 'b');
  net::FrameBuffer first(2048), control(1024);
  std::vector<net::SocketHandle> idle;  // logged-in connections kept open (memory benchmark)
  for (;;) {
    net::Ipv4Endpoint peer;
    net::SocketHandle s = net::AcceptSocket(listener, &peer);
    if (s == net::kInvalidSocket) continue;
    bool loggedIn = false;
    net::FrameInput in(64 * 1024);
    for (;;) {
      net::FrameBuffer& fb = loggedIn ? control : first;
      if (net::ReadFrameWaiting(in, fb, s, -1) <= 0) break;
      ReqHead head;
      if (!head.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) continue;
      if (!loggedIn && head.service() == SVR_TYPE_LOGIN) {
        LoginBody login;
        login.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength));
        Reply(s, LoginReply(), "");
        loggedIn = true;
        // A phone that only logs in is kept (memory benchmark); the next connection is served.
        if (login.code().rfind("idle", 0) == 0) {
          idle.push_back(s);
          s = net::kInvalidSocket;
          break;
        }
      } else if (!loggedIn && head.service() == SVR_TYPE_XFILE) {
        ReceiveFile(s, in, fb, dir);
        break;
      } else if (head.command() == SVR_CMD_LIST) {
        Reply(s, listHeadBytes, listBodyBytes);
      } else {
        OperBody op;
        op.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength));
      }
    }
    if (s != net::kInvalidSocket) net::CloseSocket(s);
  }
}

int SendFile(const std::string& host, uint16_t port, const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return 1;
  auto size = static_cast<int32_t>(in.tellg());
  in.seekg(0);
  net::SocketHandle s = net::TcpSocket();
  if (net::ConnectSocket(s, {*net::Ipv4FromText(host), port}, 3000) != 0) return 1;
  ReqHead req;
  req.set_service(SVR_TYPE_XFILE);
  req.set_command(SVR_CMD_DEFAULT);
  XFileBody request;
  request.set_name(path.substr(path.find_last_of('/') + 1));
  request.set_size(size);
  std::string frame = net::EncodeFrame(req.SerializeAsString(), request.SerializeAsString());
  net::SendAll(s, frame.data(), frame.size());
  net::FrameBuffer fb(1024);
  if (net::ReadFrameFromSocket(fb, s) <= 0) return 1;
  char chunk[512];
  int32_t seq = 0;
  int64_t total = 0;
  std::string head, body;
  XFileHead h;
  XFileBody b;
  while (total < size) {
    in.read(chunk, std::min<int64_t>(sizeof chunk, size - total));
    auto n = static_cast<int32_t>(in.gcount());
    if (n <= 0) break;
    total += n;
    h.set_flags(XFILE_FLAGS_XDATA);
    h.set_length(n);
    b.set_xseq(seq++);
    b.set_data(chunk, static_cast<size_t>(n));
    h.SerializeToString(&head);
    b.SerializeToString(&body);
    fb.SetHead(head);
    fb.SetBody(body);
    if (net::BuildFrame(fb) != 0 || net::SendAll(s, fb.data.get(), fb.total) <= 0) return 1;
  }
  net::CloseSocket(s);
  return total == size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (net::SocketLibraryStart() != 0) return 1;
  if (!a.empty() && a[0] == "serve") {
    std::string dir = "/tmp";
    size_t listHead = 16, listBody = 64;
    for (size_t i = 1; i + 1 < a.size(); i += 2) {
      if (a[i] == "--save-dir") dir = a[i + 1];
      if (a[i] == "--list-head") listHead = std::stoul(a[i + 1]);
      if (a[i] == "--list-body") listBody = std::stoul(a[i + 1]);
    }
    return Serve(dir, listHead, listBody);
  }
  if (a.size() == 4 && a[0] == "send") {
    return SendFile(a[1], static_cast<uint16_t>(std::stoi(a[2])), a[3]);
  }
  std::cerr << "usage: zt_bench_reference serve [--save-dir DIR] [--list-head H] [--list-body B]\n"
               "       zt_bench_reference send HOST PORT FILE\n";
  return 2;
}
