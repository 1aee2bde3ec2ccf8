// The browser remote against the phone protocol, on one ztserver run (sim desktop, --trace):
// - moves/s: N pipelined moves then a list request, done when its answer arrives, once as
//   WebSocket messages of the page and once as a phone's control frames;
// - input latency: one move at a time, from the send until its mouse event is in the trace
//   (inotify on the trace file), p50 and p99.
// Prints one line: "web moves_web=.. moves_phone=.. p50_web=.. p50_phone=.. p99_web=..
// p99_phone=..".
#include <sys/inotify.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Zentap.pb.h"
#include "net/frame.h"
#include "tests/support/child_process.h"
#include "tools/phone_client.h"

namespace zt::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

// Stops every child process started through ChildProcess, ztserver among them, before exiting with
// status 1, so a failed benchmark leaves no server running.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zt_bench_web: %s\n", what.c_str());
  test::ChildProcess::StopAll();
  std::exit(1);
}

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Waits for the trace file to grow past `*size` (the server writes one line per action).
class TraceWatch {
 public:
  // The watch is added before the size is read, so a line written between the two steps still
  // counts as growth on the first wait. Fails when inotify cannot watch the file, which must
  // already exist.
  explicit TraceWatch(const std::string& path) : path_(path) {
    fd_ = inotify_init1(IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_MODIFY) < 0) Fail("inotify on " + path);
    size_ = fs::file_size(path);
  }
  ~TraceWatch() { close(fd_); }
  // The size is checked before each blocking read, so growth that happened before the call returns
  // at once. A read that only drains events for earlier writes loops back to the size check. Each
  // return records the new size, so several lines written together count as one growth.
  void WaitForGrowth() {
    char buf[4096];
    for (;;) {
      std::error_code ec;
      // An error reading the size counts as no growth, and the loop waits for the next event.
      auto now = fs::file_size(path_, ec);
      if (!ec && now > size_) {
        size_ = now;
        return;
      }
      if (read(fd_, buf, sizeof buf) < 0) Fail("inotify read");
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
  uintmax_t size_ = 0;
};

struct Page {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};

  // no_delay keeps the small move messages from being held back by the socket. The cookie carries
  // the web secret, and the origin names the same host. Open returns only after the server's login
  // reply has arrived.
  void Open(uint16_t port, const std::string& secret) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.next_layer().set_option(tcp::no_delay(true));
    std::string host = "127.0.0.1:" + std::to_string(port);
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      req.set(beast::http::field::cookie, "ztweb=" + secret);
      req.set(beast::http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/ws");
    Send({{"t", "login"}});
    NextOf("login");
  }
  void Send(const json& m) { ws.write(asio::buffer(m.dump())); }
  // Skips messages of any other type and blocks until one of type `t` arrives.
  json NextOf(const std::string& t) {
    for (;;) {
      beast::flat_buffer b;
      ws.read(b);
      json m = json::parse(beast::buffers_to_string(b.data()));
      if (m["t"] == t) return m;
    }
  }
};

// A request frame of the control service, the same framing a phone sends.
std::string Frame(SvrCmd command, const std::string& body) {
  ReqHead h;
  h.set_service(SVR_TYPE_CONTROL);
  h.set_command(command);
  return net::EncodeFrame(h.SerializeAsString(), body);
}

// Takes a copy, sorts it and picks by index: with 2000 samples, p50 is element 1000 and p99 is
// element 1980.
std::pair<double, double> Percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

}  // namespace
}  // namespace zt::bench

int main(int argc, char** argv) {
  using namespace zt::bench;
  std::string server, work = "/tmp/zt_bench_web";
  int moves = 20000, trips = 2000;
  CLI::App cli{"the browser remote against the phone protocol"};
  cli.add_option("--server", server, "ztserver")->required();
  cli.add_option("--work", work, "scratch folder");
  cli.add_option("--moves", moves, "pipelined moves for moves/s");
  cli.add_option("--trips", trips, "single moves for the latency");
  CLI11_PARSE(cli, argc, argv);

  std::error_code ec;
  // Every run starts from an empty scratch folder.
  fs::remove_all(work, ec);
  fs::create_directories(work);
  std::string trace = work + "/trace.jsonl";
  // Creates an empty trace file, so the inotify watch has a file to attach to and a size to start
  // from.
  std::ofstream(trace).flush();
  zt::test::ChildProcess ztserver;
  if (!ztserver.Start({server, "--headless", "--backend", "sim", "--port", "0", "--discovery-port",
                       "0", "--listen-address", "127.0.0.1", "--data-dir", work, "--trace", trace,
                       "--web-port", "0"}))
    Fail("cannot start " + server);
  auto ready = ztserver.WaitForPrefix("ready tcp=", 20s);
  // Both ports come from the ready line: the text after the 10 characters of "ready tcp=", and
  // after " web="; stoi stops at the space that follows each number.
  if (!ready || ready->find(" web=") == std::string::npos) Fail("ztserver did not become ready");
  uint16_t tcpPort = static_cast<uint16_t>(std::stoi(ready->substr(10)));
  uint16_t webPort = static_cast<uint16_t>(std::stoi(ready->substr(ready->find(" web=") + 5)));
  // The web secret is the last path segment of the link that the server prints in answer to the
  // "web link" command.
  ztserver.Send("web link");
  auto link = ztserver.WaitForPrefix("web: on ", 10s);
  if (!link) Fail("no link");
  std::string secret = link->substr(link->rfind('/') + 1);

  Page page;
  page.Open(webPort, secret);
  zt::tools::PhoneClient phone;
  if (phone.Connect("127.0.0.1", tcpPort, 3000) != 0) Fail("connect: " + phone.error());
  zt::tools::LoginParams lp;
  lp.code = "bench-web";
  auto rsp = phone.Login(lp, 5000);
  if (!rsp || rsp->retcode() != RET_CODE_SUCC) Fail("phone login refused");
  OperBody mv;
  mv.set_movex(3);
  mv.set_movey(-2);
  const std::string phoneMove = Frame(SVR_CMD_MOUSEMOVE, mv.SerializeAsString());
  const std::string webMove = json{{"t", "move"}, {"dx", 3}, {"dy", -2}}.dump();
  std::string head, body;

  // moves/s
  auto t0 = Clock::now();
  // The moves are written back to back, and the answer to the list request closes the measurement,
  // so the time covers the server handling every move before it.
  for (int i = 0; i < moves; ++i) page.ws.write(asio::buffer(webMove));
  page.Send({{"t", "list"}});
  page.NextOf("apps");
  double webRate = moves / std::chrono::duration<double>(Clock::now() - t0).count();
  std::string all;
  // All the phone's frames go out in a single send, followed by the list request, whose answer is
  // allowed up to 120000 ms.
  for (int i = 0; i < moves; ++i) all += phoneMove;
  all += Frame(SVR_CMD_LIST, "");
  t0 = Clock::now();
  if (zt::net::SendAll(phone.socket(), all.data(), all.size()) != static_cast<int>(all.size()))
    Fail("send failed");
  if (phone.ReadReply(&head, &body, 120000) <= 0) Fail("no list answer");
  double phoneRate = moves / std::chrono::duration<double>(Clock::now() - t0).count();

  // latency: send to trace line
  TraceWatch watch(trace);
  std::vector<double> webUs, phoneUs;
  // The watch starts after the throughput phase, so its lines are already in the starting size.
  // Each trip times one web move and then one phone move, each until its own trace line appears.
  for (int i = 0; i < trips; ++i) {
    auto a = Clock::now();
    page.ws.write(asio::buffer(webMove));
    watch.WaitForGrowth();
    webUs.push_back(Us(Clock::now() - a));
    a = Clock::now();
    zt::net::SendAll(phone.socket(), phoneMove.data(), phoneMove.size());
    watch.WaitForGrowth();
    phoneUs.push_back(Us(Clock::now() - a));
  }
  auto [webP50, webP99] = Percentiles(webUs);
  auto [phoneP50, phoneP99] = Percentiles(phoneUs);
  std::printf(
      "web moves_web=%.1f moves_phone=%.1f p50_web=%.1f p50_phone=%.1f p99_web=%.1f "
      "p99_phone=%.1f\n",
      webRate, phoneRate, webP50, phoneP50, webP99, phoneP99);
  std::fflush(stdout);
  // The server is stopped before its data folder, the scratch folder, is removed.
  ztserver.Stop();
  fs::remove_all(work, ec);
  return 0;
}
