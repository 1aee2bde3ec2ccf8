// The benchmark driver: measures `ztserver --headless --backend sim` and the reference programs
// of zt_bench_reference in the same run, prints a table and, last, one line `name=ratio ...`.
// Every ratio is "ztserver relative to the reference" with higher better: 1.0 means as good as
// the least a program must do for the same exchange.
//
//   zt_bench --server PATH --phone PATH --reference PATH [--typing PATH] [--work DIR] [--mib N]
//            [--frames N] [--trips N] [--only NAME,...]
//
// --typing names zt_bench_typing (X11 builds): it types into real windows on the X server of
// $DISPLAY with the server given, against xdotool: a window that answers pings (row typing) and
// xterm, which does not (row typing_xterm). With --sway (tests/wayland/run-under-sway.sh) and
// --probe (the Wayland probe window) it also types into a window of a private headless sway,
// against wtype: the typing_wayland row.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Zentap.pb.h"
#include "net/frame.h"
#include "tests/support/child_process.h"
#include "tools/phone_client.h"

namespace zt::bench {

using test::ChildProcess;

// Peak resident set (VmHWM) of a running process in KiB, or -1.
long PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void Fail(const std::string& what) {
  std::cerr << "zt_bench: " << what << std::endl;
  ChildProcess::StopAll();
  std::exit(1);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Settings {
  std::string server, phone, reference, typing, sway, probe, web, work = "/tmp/zt_bench";
  int64_t mib = 256;
  int frames = 1000000;
  int trips = 10000;
  std::set<std::string> only;
  bool Wants(const std::string& name) const { return only.empty() || only.count(name); }
};

// A target under measurement: ztserver or the reference server, both on 127.0.0.1.
struct Target {
  std::string label;
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;
};

const char* kSimDesktop =
    R"({"windows":[{"id":1,"title":"a - Notepad","pid":7,"path":"C:\\Windows\\notepad.exe",)"
    R"("visible":true,"owned":false,"minimized":false},{"id":2,"title":"报告.docx - Word",)"
    R"("pid":8,"path":"C:\\Office\\winword.exe","visible":true,"owned":false,"minimized":true},)"
    R"({"id":3,"title":"Calculator","pid":9,"path":"C:\\Windows\\calc.exe","visible":true,)"
    R"("owned":false,"minimized":false}],"focus":"unicode","foreground":true})";

Target StartServer(const Settings& s) {
  Target t{"ztserver", std::make_unique<ChildProcess>(), 0};
  fs::create_directories(s.work + "/server");
  std::ofstream(s.work + "/desktop.json") << kSimDesktop;
  if (!t.process->Start({s.server, "--headless", "--backend", "sim", "--sim-desktop",
                         s.work + "/desktop.json", "--port", "0", "--discovery-port", "0",
                         "--listen-address", "127.0.0.1", "--data-dir", s.work + "/server"}))
    Fail("cannot start " + s.server);
  auto ready = t.process->WaitForPrefix("ready tcp=", 20s);
  if (!ready) Fail("ztserver did not become ready");
  t.port = static_cast<uint16_t>(std::stoi(ready->substr(10)));
  return t;
}

Target StartReference(const Settings& s, size_t listHead, size_t listBody) {
  Target t{"reference", std::make_unique<ChildProcess>(), 0};
  if (!t.process->Start({s.reference, "serve", "--save-dir", s.work + "/received", "--list-head",
                         std::to_string(listHead), "--list-body", std::to_string(listBody)}))
    Fail("cannot start " + s.reference);
  auto line = t.process->WaitForPrefix("listening port=", 10s);
  if (!line) Fail("the reference did not start");
  t.port = static_cast<uint16_t>(std::stoi(line->substr(15)));
  return t;
}

void LoginOrFail(tools::PhoneClient& c, uint16_t port, const std::string& code,
                 std::optional<int32_t> xport = std::nullopt) {
  if (c.Connect("127.0.0.1", port, 3000) != 0) Fail("connect: " + c.error());
  tools::LoginParams p;
  p.code = code;
  p.xport = xport;
  auto rsp = c.Login(p, 5000);
  if (!rsp || rsp->retcode() != RET_CODE_SUCC) Fail("login refused: " + c.error());
}

std::string Request(SvrType service, SvrCmd command, const std::string& body) {
  ReqHead h;
  h.set_service(service);
  h.set_command(command);
  return net::EncodeFrame(h.SerializeAsString(), body);
}

struct ControlResult {
  double framesPerSecond = 0;
  size_t listHead = 0, listBody = 0;
};

// `frames` pipelined mouse moves, then a window-list request; done when its answer arrives.
ControlResult Control(uint16_t port, int frames) {
  tools::PhoneClient c;
  LoginOrFail(c, port, "bench-control");
  OperBody move;
  move.set_movex(3);
  move.set_movey(-2);
  std::string one = Request(SVR_TYPE_CONTROL, SVR_CMD_MOUSEMOVE, move.SerializeAsString());
  std::string all;
  all.reserve(one.size() * frames + 64);
  for (int i = 0; i < frames; ++i) all += one;
  all += Request(SVR_TYPE_APP, SVR_CMD_LIST, "");
  auto t0 = Clock::now();
  if (net::SendAll(c.socket(), all.data(), all.size()) != static_cast<int>(all.size()))
    Fail("send of the mouse moves failed");
  std::string head, body;
  if (c.ReadReply(&head, &body, 120000) <= 0) Fail("no answer to the window-list request");
  ControlResult r;
  r.framesPerSecond = (frames + 1) / Seconds(Clock::now() - t0);
  r.listHead = head.size();
  r.listBody = body.size();
  return r;
}

// The best of `runs` runs: a run lasts a fraction of a second, and on a shared machine one of them
// may lose its core for part of it, so the best one is the figure of the code, for either side.
ControlResult BestControl(uint16_t port, int frames, int runs = 5) {
  ControlResult best;
  for (int i = 0; i < runs; ++i) {
    ControlResult r = Control(port, frames);
    if (r.framesPerSecond > best.framesPerSecond) best = r;
  }
  return best;
}

struct Trips {
  double p50us = 0, p99us = 0;
};

Trips RoundTrips(uint16_t port, int trips) {
  tools::PhoneClient c;
  LoginOrFail(c, port, "bench-trips");
  std::string list = Request(SVR_TYPE_APP, SVR_CMD_LIST, "");
  std::vector<double> us;
  us.reserve(trips);
  std::string head, body;
  for (int i = 0; i < trips; ++i) {
    auto t0 = Clock::now();
    net::SendAll(c.socket(), list.data(), list.size());
    if (c.ReadReply(&head, &body, 10000) <= 0) Fail("round trip " + std::to_string(i) + " lost");
    us.push_back(Seconds(Clock::now() - t0) * 1e6);
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// The same round trips while peers that would hold a waiting loop are connected: sixteen
// connections from four addresses trickling a frame they never finish (the pre-login limits'
// worth), and a logged-in phone that has asked for the window list thousands of times without
// reading any answer.
Trips RoundTripsBesideSlowPeers(uint16_t port, int trips) {
  std::vector<std::unique_ptr<tools::PhoneClient>> slow;
  for (int a = 2; a <= 5; ++a) {
    for (int i = 0; i < 4; ++i) {
      slow.push_back(std::make_unique<tools::PhoneClient>());
      if (slow.back()->Connect("127.0.0.1", port, 3000, "127.0.0." + std::to_string(a)) != 0)
        Fail("slow peer: " + slow.back()->error());
    }
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string frame = net::EncodeFrame(std::string(1000, 'h'), "");
    for (size_t at = 0; at + 1 < frame.size() && !done; ++at) {
      for (auto& p : slow) net::Send(p->socket(), frame.data() + at, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  tools::PhoneClient deaf;
  LoginOrFail(deaf, port, "bench-deaf");
  std::string lists;
  std::string list = Request(SVR_TYPE_APP, SVR_CMD_LIST, "");
  for (int i = 0; i < 3000; ++i) lists += list;
  net::SendAll(deaf.socket(), lists.data(), lists.size());
  Trips t = RoundTrips(port, trips);
  done = true;
  trickle.join();
  return t;
}

// Phone -> PC in the largest data frames the PC's 2048-byte reader takes whole.
double Receive(uint16_t port, int64_t bytes, const std::string& name, const fs::path& expect) {
  constexpr size_t kChunk = 2024;
  tools::PhoneClient c;
  if (c.Connect("127.0.0.1", port, 3000) != 0) Fail("connect: " + c.error());
  std::string data(kChunk, '\0');
  for (size_t i = 0; i < kChunk; ++i) data[i] = static_cast<char>(i * 7);
  auto t0 = Clock::now();
  XFileBody request;
  request.set_name(name);
  request.set_size(static_cast<int32_t>(bytes));
  c.SendRequest(SVR_TYPE_XFILE, SVR_CMD_DEFAULT, request.SerializeAsString());
  std::string head, body;
  if (c.ReadReply(&head, &body, 10000) <= 0) Fail("no answer to the file request");
  // Frames are batched into large sends: the phone side must not be what is measured.
  std::string batch;
  XFileHead h;
  XFileBody b;
  int32_t seq = 0;
  for (int64_t sent = 0; sent < bytes;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, bytes - sent));
    h.set_flags(XFILE_FLAGS_XDATA);
    h.set_length(static_cast<int32_t>(n));
    b.set_xseq(seq++);
    b.set_data(data.data(), n);
    batch += net::EncodeFrame(h.SerializeAsString(), b.SerializeAsString());
    sent += static_cast<int64_t>(n);
    if (batch.size() > (1 << 20) || sent == bytes) {
      if (net::SendAll(c.socket(), batch.data(), batch.size()) <= 0) Fail("file data send failed");
      batch.clear();
    }
  }
  // Done when the PC closes the connection: the file has been written and renamed.
  while (c.ReadReply(&head, &body, 120000) > 0) {
  }
  double seconds = Seconds(Clock::now() - t0);
  std::error_code ec;
  if (fs::file_size(expect, ec) != static_cast<uintmax_t>(bytes))
    Fail("received file " + expect.string() + " is incomplete");
  fs::remove(expect, ec);
  return bytes / 1e6 / seconds;
}

// PC -> phone: `start` makes the PC (or the reference) send `file` to the phone process that
// listens at `phone`; done when the phone reports the whole file.
double Send(ChildProcess& phone, int64_t bytes, const std::function<void()>& start,
            const fs::path& arrived) {
  auto t0 = Clock::now();
  start();
  auto line = phone.WaitForPrefix("received ", 600s);
  if (!line) Fail("the phone did not receive the file");
  double seconds = Seconds(Clock::now() - t0);
  std::error_code ec;
  if (fs::file_size(arrived, ec) != static_cast<uintmax_t>(bytes)) Fail("sent file incomplete");
  fs::remove(arrived, ec);
  return bytes / 1e6 / seconds;
}

// The event loop watches 64 sockets, the listener and the discovery socket among them: more
// logged-in phones than this are accepted but never served.
constexpr int kMemoryPhones = 62;

// Peak resident set idle and with kMemoryPhones logged-in phones.
std::pair<long, long> Memory(Target& t) {
  long idle = PeakRssKiB(t.process->pid());
  std::vector<std::unique_ptr<tools::PhoneClient>> phones;
  for (int i = 0; i < kMemoryPhones; ++i) {
    phones.push_back(std::make_unique<tools::PhoneClient>());
    LoginOrFail(*phones.back(), t.port, "idle-" + std::to_string(i));
  }
  long loaded = PeakRssKiB(t.process->pid());
  return {idle, loaded};
}

struct Typing {
  double server = 0, reference = 0;
  bool referenceExact = false;
};

// The typing benchmark's last line: "typing server_cps=X reference_cps=Y server_exact=1 ...".
Typing TypingRun(const Settings& s, const std::vector<std::string>& options, bool wayland = false) {
  ChildProcess run;
  std::vector<std::string> argv = {s.typing, "--server", s.server, "--work", s.work + "/typing"};
  argv.insert(argv.end(), options.begin(), options.end());
  if (wayland) {
    argv.insert(argv.begin(), s.sway);
    argv.insert(argv.end(), {"--desktop", "wayland", "--probe", s.probe});
  }
  if (!run.Start(argv)) Fail("cannot start " + argv.front());
  auto line = run.WaitForPrefix("typing ", 600s);
  if (!line) Fail("the typing benchmark gave no result:\n" + run.output());
  std::map<std::string, std::string> fields;
  std::stringstream in(line->substr(7));
  std::string field;
  while (in >> field) {
    auto eq = field.find('=');
    if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
  }
  if (fields["server_exact"] != "1") Fail("typed text did not arrive exactly: " + *line);
  Typing t;
  t.server = std::stod(fields["server_cps"]);
  t.reference = std::stod(fields["reference_cps"]);
  t.referenceExact = fields["reference_exact"] == "1";
  // Let it end by itself: the Wayland run's script stops its compositor and removes its folder.
  run.WaitExit(60s);
  return t;
}

// The browser remote's benchmark (zt_bench_web): "web moves_web=.. moves_phone=.. p50_web=..".
std::map<std::string, double> WebRun(const Settings& s) {
  ChildProcess run;
  if (!run.Start({s.web, "--server", s.server, "--work", s.work + "/web", "--moves",
                  std::to_string(std::min(s.frames, 20000)), "--trips",
                  std::to_string(std::min(s.trips, 2000))}))
    Fail("cannot start " + s.web);
  auto line = run.WaitForPrefix("web ", 600s);
  if (!line) Fail("the browser remote benchmark gave no result");
  // It stops its ztserver after the result line: ended before that, it would leave it running.
  if (!run.WaitExit(60s)) Fail("the browser remote benchmark did not end");
  std::map<std::string, double> fields;
  std::stringstream in(line->substr(4));
  std::string field;
  while (in >> field) {
    auto eq = field.find('=');
    if (eq != std::string::npos) fields[field.substr(0, eq)] = std::stod(field.substr(eq + 1));
  }
  return fields;
}

struct Row {
  std::string name, unit;
  double server, reference, ratio;
};

void Print(const std::vector<Row>& rows) {
  std::printf("%-18s %14s %14s %8s  %s\n", "benchmark", "ztserver", "reference", "ratio", "unit");
  for (auto& r : rows) {
    std::printf("%-18s %14.1f %14.1f %8.3f  %s\n", r.name.c_str(), r.server, r.reference, r.ratio,
                r.unit.c_str());
  }
  std::string last;
  for (auto& r : rows) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%s=%.3f", last.empty() ? "" : " ", r.name.c_str(), r.ratio);
    last += buf;
  }
  std::printf("%s\n", last.c_str());
  std::fflush(stdout);
}

int Run(const Settings& s) {
  std::error_code ec;
  fs::remove_all(s.work, ec);
  fs::create_directories(s.work + "/received");
  fs::create_directories(s.work + "/phone");
  std::vector<Row> rows;
  const int64_t bytes = s.mib << 20;

  Target server = StartServer(s);
  std::pair<long, long> serverMemory{0, 0};
  if (s.Wants("memory")) serverMemory = Memory(server);  // first: before the big buffers
  ControlResult sc =
      s.Wants("control") ? BestControl(server.port, s.frames) : Control(server.port, 1);
  Trips st;
  Trips slowTrips;
  if (s.Wants("roundtrip")) {
    st = RoundTrips(server.port, s.trips);
    slowTrips = RoundTripsBesideSlowPeers(server.port, s.trips);
  }
  // The server saves into its desktop folder (the sim desktop's, under the data folder) unless
  // the settings say otherwise; find it from the file's arrival.
  double serverReceive = 0;
  if (s.Wants("receive")) {
    fs::path saved;
    for (auto& p : fs::recursive_directory_iterator(s.work + "/server"))
      if (p.is_directory() && p.path().filename() == "Desktop") saved = p.path();
    if (saved.empty()) saved = s.work + "/server";
    fs::create_directories(saved);
    serverReceive = Receive(server.port, bytes, "bench_in.bin", saved / "bench_in.bin");
  }
  double serverSend = 0, referenceSend = 0;
  fs::path source = s.work + "/bench_out.bin";
  std::unique_ptr<ChildProcess> phone;
  uint16_t phonePort = 0;
  if (s.Wants("send")) {
    {
      std::ofstream out(source, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13);
      for (int64_t i = 0; i < s.mib; ++i) out.write(block.data(), block.size());
    }
    phone = std::make_unique<ChildProcess>();
    if (!phone->Start({s.phone, "serve", "--xport", "0", "--save-dir", s.work + "/phone"}))
      Fail("cannot start " + s.phone);
    auto line = phone->WaitForPrefix("listening port=", 10s);
    if (!line) Fail("ztphone serve did not start");
    phonePort = static_cast<uint16_t>(std::stoi(line->substr(15)));
    tools::PhoneClient owner;  // the logged-in phone the PC sends to
    LoginOrFail(owner, server.port, "bench-send", phonePort);
    serverSend = Send(
        *phone, bytes, [&] { server.process->Send("send bench-send " + source.string()); },
        fs::path(s.work) / "phone" / "bench_out.bin");
  }
  server.process->Stop();

  Target ref = StartReference(s, sc.listHead, sc.listBody);
  std::pair<long, long> refMemory{0, 0};
  if (s.Wants("memory")) refMemory = Memory(ref);
  ControlResult rc;
  if (s.Wants("control")) rc = BestControl(ref.port, s.frames);
  Trips rt;
  if (s.Wants("roundtrip")) rt = RoundTrips(ref.port, s.trips);
  double refReceive = 0;
  if (s.Wants("receive")) {
    refReceive =
        Receive(ref.port, bytes, "bench_in.bin", fs::path(s.work) / "received" / "bench_in.bin");
  }
  if (s.Wants("send")) {
    ChildProcess sender;
    referenceSend = Send(
        *phone, bytes,
        [&] {
          if (!sender.Start(
                  {s.reference, "send", "127.0.0.1", std::to_string(phonePort), source.string()}))
            Fail("cannot start the reference sender");
        },
        fs::path(s.work) / "phone" / "bench_out.bin");
  }
  ref.process->Stop();
  if (phone) phone->Stop();
  Typing typing, typingXterm, typingWayland;
  bool typed = s.Wants("typing") && !s.typing.empty();
  if (typed) typing = TypingRun(s, {});
  // The same text into a terminal, which answers no ping.
  bool typedXterm = s.Wants("typing_xterm") && !s.typing.empty();
  if (typedXterm) typingXterm = TypingRun(s, {"--into", "xterm", "--runs", "3"});
  bool typedWayland = s.Wants("typing_wayland") && !s.typing.empty() && !s.sway.empty();
  if (typedWayland) typingWayland = TypingRun(s, {}, true);
  bool webRun = s.Wants("web") && !s.web.empty();
  std::map<std::string, double> web;
  if (webRun) web = WebRun(s);

  if (s.Wants("control"))
    rows.push_back({"control", "frames/s", sc.framesPerSecond, rc.framesPerSecond,
                    sc.framesPerSecond / rc.framesPerSecond});
  if (s.Wants("roundtrip")) {
    rows.push_back({"roundtrip_p50", "us (ratio: reference/ztserver)", st.p50us, rt.p50us,
                    rt.p50us / st.p50us});
    rows.push_back({"roundtrip_p99", "us (ratio: reference/ztserver)", st.p99us, rt.p99us,
                    rt.p99us / st.p99us});
    // Against the server's own figures without the slow peers (in the reference column).
    rows.push_back({"roundtrip_slow_p50", "us (ratio: without/with slow peers)", slowTrips.p50us,
                    st.p50us, st.p50us / slowTrips.p50us});
    rows.push_back({"roundtrip_slow_p99", "us (ratio: without/with slow peers)", slowTrips.p99us,
                    st.p99us, st.p99us / slowTrips.p99us});
  }
  if (s.Wants("receive"))
    rows.push_back({"receive", "MB/s", serverReceive, refReceive, serverReceive / refReceive});
  if (s.Wants("send"))
    rows.push_back({"send", "MB/s", serverSend, referenceSend, serverSend / referenceSend});
  if (s.Wants("memory")) {
    rows.push_back({"memory_idle", "KiB VmHWM (ratio: reference/ztserver)",
                    double(serverMemory.first), double(refMemory.first),
                    double(refMemory.first) / serverMemory.first});
    rows.push_back({"memory_62", "KiB VmHWM (ratio: reference/ztserver)",
                    double(serverMemory.second), double(refMemory.second),
                    double(refMemory.second) / serverMemory.second});
  }
  if (typed) {
    rows.push_back({"typing", typing.referenceExact ? "chars/s" : "chars/s (xdotool text garbled)",
                    typing.server, typing.reference, typing.server / typing.reference});
  }
  if (typedXterm) {
    rows.push_back(
        {"typing_xterm", typingXterm.referenceExact ? "chars/s" : "chars/s (xdotool text garbled)",
         typingXterm.server, typingXterm.reference, typingXterm.server / typingXterm.reference});
  }
  if (typedWayland) {
    rows.push_back({"typing_wayland",
                    typingWayland.referenceExact ? "chars/s" : "chars/s (wtype text garbled)",
                    typingWayland.server, typingWayland.reference,
                    typingWayland.server / typingWayland.reference});
  }
  if (webRun) {
    // The page's path against the phone protocol's, on the same server run.
    rows.push_back({"web_moves", "moves/s (reference: phone protocol)", web["moves_web"],
                    web["moves_phone"], web["moves_web"] / web["moves_phone"]});
    rows.push_back({"web_latency_p50", "us send->trace (reference: phone; ratio phone/web)",
                    web["p50_web"], web["p50_phone"], web["p50_phone"] / web["p50_web"]});
    rows.push_back({"web_latency_p99", "us send->trace (reference: phone; ratio phone/web)",
                    web["p99_web"], web["p99_phone"], web["p99_phone"] / web["p99_web"]});
  }
  Print(rows);
  fs::remove_all(s.work, ec);
  return 0;
}

}  // namespace
}  // namespace zt::bench

int main(int argc, char** argv) {
  zt::bench::Settings s;
  std::vector<std::string> only;
  CLI::App cli{"ztserver against its references"};
  cli.add_option("--server", s.server, "ztserver")->required();
  cli.add_option("--phone", s.phone, "ztphone")->required();
  cli.add_option("--reference", s.reference, "zt_bench_reference")->required();
  cli.add_option("--typing", s.typing, "zt_bench_typing (needs an X server)");
  cli.add_option("--sway", s.sway, "run-under-sway.sh, for the Wayland typing row");
  cli.add_option("--probe", s.probe, "zt_wl_probe, the Wayland typing row's window");
  cli.add_option("--web", s.web, "zt_bench_web (the browser remote against the phone path)");
  cli.add_option("--work", s.work, "scratch folder");
  cli.add_option("--mib", s.mib, "MiB each way for the transfers");
  cli.add_option("--frames", s.frames, "mouse moves for the control benchmark");
  cli.add_option("--trips", s.trips, "round trips");
  cli.add_option("--only", only,
                 "control,roundtrip,receive,send,memory,typing,typing_xterm,typing_wayland,web")
      ->delimiter(',');
  CLI11_PARSE(cli, argc, argv);
  s.only.insert(only.begin(), only.end());
  zt::net::SocketLibraryStart();
  return zt::bench::Run(s);
}
