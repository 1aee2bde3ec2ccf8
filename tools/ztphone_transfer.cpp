// File commands: `send` (phone -> PC on a connection of its own) and `serve` (the phone's own
// port: the PC's file and FTP requests).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>

#include "base/file_names.h"
#include "base/textconv.h"
#include "tools/ztphone_cli.h"

namespace zt::tools {

namespace {

namespace fs = std::filesystem;

// A received frame's head must fit the PC's 2048-byte reader with the envelope and the body's
// field overhead: 10 + 5 (head) + 9 (xseq and data tags) + data.
constexpr int kMaxChunk = 2024;
// The default stays below kMaxChunk, and --chunk is limited to 1..kMaxChunk.
constexpr int kDefaultChunk = 2020;
// How long `serve` waits for the PC's next frame and `send` for the PC to close.
constexpr int kPeerWaitMs = 30000;

// Converts UTF-8 text to a path through its wide form; every file name in this file passes through
// it.
fs::path Utf8Path(const std::string& utf8) {
  return fs::path(base::Utf8ToWide(utf8));
}

void SendFile(Session& s, const std::string& file, const std::string& nameOverride, int chunk) {
  std::ifstream in(Utf8Path(file), std::ios::binary);
  if (!in) throw Failure("cannot read " + file);
  std::error_code ec;
  auto length = fs::file_size(Utf8Path(file), ec);
  if (ec) throw Failure("cannot read " + file);
  // Files larger than the int32_t maximum are refused before connecting, since the size is sent as
  // an int32_t.
  if (length > static_cast<uintmax_t>(std::numeric_limits<int32_t>::max())) {
    throw Failure(file + " is too large (2 GiB and more)");
  }
  auto size = static_cast<int32_t>(length);
  // Without --name, the announced name is the final component of the path.
  std::string name = nameOverride.empty() ? base::FinalComponent(file) : nameOverride;

  PhoneClient c;
  // A fresh connection is used; the session's control connection is not involved.
  if (c.Connect(s.g.host, s.g.port, s.g.timeoutMs) != 0) throw Failure(c.error());
  XFileBody request;
  request.set_name(name);
  request.set_size(size);
  if (c.SendRequest(SVR_TYPE_XFILE, SVR_CMD_DEFAULT, request.SerializeAsString()) != 0) {
    throw Failure(c.error());
  }
  std::string head, body;
  int r = c.ReadReply(&head, &body, s.g.timeoutMs);
  if (r <= 0) throw Failure(r == 0 ? "the PC closed the connection" : c.error());
  RspHead rsp;
  if (!rsp.ParseFromString(head)) throw Failure("the reply is not an RspHead");
  std::cout << "retcode=" << rsp.retcode() << std::endl;
  // Only RET_CODE_SUCC lets data follow; the retcode is printed first either way.
  if (rsp.retcode() != RET_CODE_SUCC) {
    throw Failure("the PC refused the file: retcode " + std::to_string(rsp.retcode()));
  }

  std::string data(static_cast<size_t>(chunk), '\0');
  int64_t sent = 0;
  int32_t seq = 0;
  XFileHead h;
  XFileBody b;
  // A 5000-byte file with chunk 2020 goes as three frames of 2020, 2020 and 960 bytes, with xseq
  // 0, 1 and 2; each head's length equals its data size.
  while (sent < size) {
    auto want = std::min<int64_t>(chunk, size - sent);
    in.read(data.data(), static_cast<std::streamsize>(want));
    auto n = in.gcount();
    // A file that yields fewer bytes than its size stops with a failure instead of sending short
    // frames.
    if (n <= 0) throw Failure(file + " ended before its size");
    h.set_flags(XFILE_FLAGS_XDATA);
    h.set_length(static_cast<int32_t>(n));
    b.set_xseq(seq++);
    b.set_data(data.data(), static_cast<size_t>(n));
    if (c.SendRaw(h.SerializeAsString(), b.SerializeAsString()) != 0) {
      throw Failure(c.error() + " after " + std::to_string(sent) + " bytes");
    }
    sent += n;
  }
  // The PC says nothing more; it closes the connection once the whole file has arrived.
  for (;;) {
    // Frames the PC sends meanwhile are read and ignored; each wait lasts up to kPeerWaitMs, and
    // only a close (0) counts as success.
    r = c.ReadReply(&head, &body, kPeerWaitMs);
    if (r == 0) break;
    if (r < 0) throw Failure("the PC did not close the connection: " + c.error());
  }
  std::cout << "sent " << name << ' ' << sent << std::endl;
}

// For serve: ftpPort -1 answers FTP without a port, ftpRefuse and refuseFile 0 mean no refusal,
// and count 0 means serving without end.
struct ServeOptions {
  int xport = 0;
  std::string saveDir;
  int ftpPort = -1;
  int ftpRefuse = 0;
  int refuseFile = 0;
  int count = 0;
};

// Owns one socket.
class Socket {
 public:
  explicit Socket(net::SocketHandle s) : s_(s) {}
  // The handle is closed when the Socket leaves scope, which in Serve ends each connection at the
  // end of its loop pass.
  ~Socket() { net::CloseSocket(s_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  net::SocketHandle get() const { return s_; }

 private:
  net::SocketHandle s_;
};

// One frame within kPeerWaitMs: as ReadFrameFromSocket, -1 on time-out.
int NextFrame(net::FrameBuffer& fb, net::SocketHandle s) {
  // Anything but exactly 1 from WaitReadable, a time-out included, is reported as -1.
  if (net::WaitReadable(s, kPeerWaitMs) != 1) return -1;
  return net::ReadFrameFromSocket(fb, s);
}

void Reply(net::SocketHandle s, int retcode, const std::string& body) {
  RspHead rsp;
  // Every reply carries the fixed host and version set here; only the retcode and the body vary.
  rsp.set_retcode(static_cast<RetCode>(retcode));
  rsp.set_host("ztphone");
  rsp.set_version("1.0.0");
  std::string frame = net::EncodeFrame(rsp.SerializeAsString(), body);
  net::SendAll(s, frame.data(), frame.size());
}

// Lets the PC close first, so that it never writes into a closed connection.
void WaitForClose(net::FrameBuffer& fb, net::SocketHandle s) {
  // Frames are read and dropped until the PC closes, an error occurs, or kPeerWaitMs passes with
  // nothing.
  while (NextFrame(fb, s) > 0) {
  }
}

void ReceiveFromPc(const ServeOptions& o, net::FrameBuffer& fb, net::SocketHandle s) {
  XFileBody request;
  // fb still holds the request frame read by Serve; an empty or unparsable body ends the
  // connection without any reply.
  if (fb.bodyLength == 0 || !request.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) {
    std::cout << "bad-request" << std::endl;
    return;
  }
  // Only the final component is kept, so a name that carries directories is saved directly in the
  // save folder.
  std::string name = base::FinalComponent(request.name());
  // --refuse-file answers every file request with its retcode before the name is checked.
  if (o.refuseFile != 0) {
    Reply(s, o.refuseFile, "");
    std::cout << "refused " << name << std::endl;
    WaitForClose(fb, s);
    return;
  }
  // A name that fails IsCreatableName is refused with RET_CODE_ERR_PACK; one that cannot be opened
  // in saveDir gets RET_CODE_ERR_SERVER.
  if (!base::IsCreatableName(base::Utf8ToWide(name))) {
    Reply(s, RET_CODE_ERR_PACK, "");
    std::cout << "refused " << name << std::endl;
    WaitForClose(fb, s);
    return;
  }
  // An existing file of the same name is truncated.
  std::ofstream out(Utf8Path(o.saveDir) / Utf8Path(name), std::ios::binary | std::ios::trunc);
  if (!out) {
    Reply(s, RET_CODE_ERR_SERVER, "");
    std::cout << "refused " << name << std::endl;
    WaitForClose(fb, s);
    return;
  }
  Reply(s, RET_CODE_SUCC, "");
  // Only data frames follow on this connection: read them ahead, as a phone that keeps up would.
  net::FrameInput ahead(fb.capacity);
  // The read-ahead store is sized like fb, and each call waits up to kPeerWaitMs; a result of 0 or
  // less ends the loop below.
  auto nextData = [&]() -> int { return net::ReadFrameWaiting(ahead, fb, s, kPeerWaitMs); };
  int64_t received = 0;
  const int64_t size = request.size();
  // Reception stops at the announced size, at an XFINI or ABORT frame, or at a head that does not
  // parse: a size of 3000 sent as 2020 and 980 ends after the second frame.
  while (received < size) {
    if (nextData() <= 0) break;
    XFileHead head;
    if (!head.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) break;
    if (head.flags() == XFILE_FLAGS_XFINI || head.flags() == XFILE_FLAGS_ABORT) break;
    // Non-data frames, and frames with a length of 0 or less, are skipped without being counted.
    if (head.flags() != XFILE_FLAGS_XDATA || head.length() <= 0) continue;
    XFileBody data;
    if (!data.ParseFromArray(fb.body, static_cast<int>(fb.bodyLength))) continue;
    // The smaller of the head's length and the data size is written, so a head that claims more
    // than its data cannot inflate the count.
    size_t n = std::min(static_cast<size_t>(head.length()), data.data().size());
    out.write(data.data().data(), static_cast<std::streamsize>(n));
    received += static_cast<int64_t>(n);
  }
  out.close();
  WaitForClose(fb, s);
  // A zero-size request skips the loop and reports 0 bytes received with an empty file; a failed
  // write reports incomplete even when every byte arrived.
  if (received == size && out) {
    std::cout << "received " << name << ' ' << received << std::endl;
  } else {
    std::cout << "incomplete " << name << ' ' << received << '/' << size << std::endl;
  }
}

void AnswerFtp(const ServeOptions& o, net::FrameBuffer& fb, net::SocketHandle s) {
  std::cout << "ftp-request" << std::endl;
  // --ftp-refuse takes precedence over --ftp-port, which the command line already keeps apart;
  // with neither, success is sent with an empty body.
  if (o.ftpRefuse != 0) {
    Reply(s, o.ftpRefuse, "");
  } else if (o.ftpPort >= 0) {
    FtpBody body;
    body.set_port(o.ftpPort);
    Reply(s, RET_CODE_SUCC, body.SerializeAsString());
  } else {
    Reply(s, RET_CODE_SUCC, "");
  }
  WaitForClose(fb, s);
}

void Serve(const ServeOptions& o) {
  Socket listener(net::TcpSocket());
  // The listener binds to the loopback address only.
  if (listener.get() == net::kInvalidSocket ||
      net::BindSocket(listener.get(), static_cast<uint16_t>(o.xport), 0x7F000001) != 0 ||
      net::ListenSocket(listener.get(), 16) != 0) {
    throw Failure("cannot listen on 127.0.0.1:" + std::to_string(o.xport));
  }
  // With --xport 0, the printed port is the one the system chose.
  std::cout << "listening port=" << net::LocalPort(listener.get()) << std::endl;
  // One frame buffer serves every connection in turn.
  net::FrameBuffer fb(1 << 20);
  // Count 0 serves without end; otherwise exactly count connections are accepted, including ones
  // that send nothing, because continue still runs ++served.
  for (int served = 0; o.count == 0 || served < o.count; ++served) {
    net::Ipv4Endpoint peer;
    Socket conn(net::AcceptSocket(listener.get(), &peer));
    if (conn.get() == net::kInvalidSocket) throw Failure("accept failed");
    // The first frame decides what the connection is; a connection that closes or sends nothing
    // within kPeerWaitMs is logged as no-request.
    if (NextFrame(fb, conn.get()) <= 0) {
      std::cout << "no-request" << std::endl;
      continue;
    }
    ReqHead head;
    if (!head.ParseFromArray(fb.head, static_cast<int>(fb.headLength))) {
      std::cout << "bad-request" << std::endl;
    } else if (head.service() == SVR_TYPE_XFILE) {
      ReceiveFromPc(o, fb, conn.get());
    } else if (head.service() == SVR_TYPE_FTP) {
      AnswerFtp(o, fb, conn.get());
    } else {
      std::cout << "unknown-request service=" << head.service() << std::endl;
    }
  }
}

}  // namespace

void AddTransferCommands(CLI::App& app, Session& s, Actions& actions) {
  auto* send = app.add_subcommand("send", "send FILE to the PC on a connection of its own");
  auto file = std::make_shared<std::string>();
  auto name = std::make_shared<std::string>();
  auto chunk = std::make_shared<int>(kDefaultChunk);
  send->add_option("file", *file, "the file to send")->required();
  send->add_option("--name", *name, "announce this name instead of the file's own");
  // --chunk is range-checked at parse time, so a given value outside 1..kMaxChunk never reaches
  // SendFile.
  send->add_option("--chunk", *chunk, "file bytes per data frame")->check(CLI::Range(1, kMaxChunk));
  send->callback([&s, &actions, file, name, chunk] {
    std::string f = *file, n = *name;
    int c = *chunk;
    actions.push_back([&s, f, n, c] { SendFile(s, f, n, c); });
  });

  auto* serve = app.add_subcommand(
      "serve", "listen on 127.0.0.1:--xport and answer the PC's file and FTP requests");
  auto o = std::make_shared<ServeOptions>();
  // xport is range-checked to 0..65535 before Serve casts it to uint16_t.
  serve->add_option("--xport", o->xport, "port to listen on (0: a free port)")
      ->required()
      ->check(CLI::Range(0, 65535));
  serve->add_option("--save-dir", o->saveDir, "folder for received files")->required();
  auto* ftpPort = serve->add_option("--ftp-port", o->ftpPort, "answer FTP requests with this port");
  serve->add_option("--ftp-refuse", o->ftpRefuse, "answer FTP requests with this retcode")
      ->excludes(ftpPort);
  serve->add_option("--refuse-file", o->refuseFile, "answer file requests with this retcode");
  serve->add_option("--count", o->count, "end after this many connections");
  serve->callback([&actions, o] {
    // The options are copied at parse time; serve needs no Session, since it never touches the
    // control connection.
    ServeOptions copy = *o;
    actions.push_back([copy] { Serve(copy); });
  });
}

}  // namespace zt::tools
