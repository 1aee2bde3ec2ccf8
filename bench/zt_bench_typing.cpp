// The typing benchmark: characters per second for a mixed ASCII/Chinese text typed into a
// focused window, by ztserver (driven by a phone) and by a reference tool, on the same desktop in
// the same run: `--backend x11` against `xdotool type --delay 0` on an X server, or with
// --desktop wayland `--backend wayland` against `wtype` on a wlroots compositor (the receiving
// window is the Wayland tests' probe client, --probe). The last line on stdout is
//   typing server_cps=F reference_cps=F server_exact=0|1 reference_exact=0|1 exact_runs=K/N
// Exits 1 when the server's text does not arrive exactly (unless --keep-going) or something fails
// to start, and 2 when there is no display or no reference tool.
//
//   zt_bench_typing --server PATH [--desktop x11|wayland] [--probe PATH] [--work DIR] [--runs N]
//                   [--chars N] [--into window|xterm] [--busy N] [--mostly-chinese]
//                   [--keep-going] [--no-reference]
// --into xterm (X11 only) types into xterm running `cat` into a file (a window that answers no
// ping);
// --busy N keeps N busy loops running meanwhile (ended with the benchmark, at most 10 minutes).
// The protocol's headers come before any X header: Xlib defines Status, None and Bool as macros.
// clang-format off
#include <CLI/CLI.hpp>

#include "Zentap.pb.h"
#include "tests/support/child_process.h"
#include "net/frame.h"
#include "base/utf.h"
#include "tools/phone_client.h"
// clang-format on

#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/recorder_window.h"
#include "support/xterm_target.h"

extern char** environ;

namespace zt::bench {

using test::ChildProcess;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::Received;
using test::RecorderWindow;
using test::XtermTarget;

// The PC reads a control frame into 1024 bytes; text goes in pieces well under that.
constexpr size_t kFrameTextBytes = 480;
// After xdotool has exited, text still arriving within this time is counted as its own.
constexpr auto kSettle = 300ms;
// A side that makes no progress for this long has stopped.
constexpr auto kIdleLimit = 10s;

pid_t gReferencePid = -1;
// The busy loops beside the typing (--busy); ended on every way out.
std::optional<test::BusyLoops> gBusy;

[[noreturn]] void Fail(const std::string& what, int status = 1) {
  std::cerr << "zt_bench_typing: " << what << std::endl;
  if (gReferencePid > 0) {
    kill(gReferencePid, SIGKILL);
    waitpid(gReferencePid, nullptr, 0);
  }
  gBusy.reset();
  ChildProcess::StopAll();
  std::exit(status);
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

using base::AppendUtf8;

std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t cp : text) base::AppendUtf8(out, cp);
  return out;
}

// Malformed bytes decode one by one to U+FFFD: they count as wrong characters, not lost ones.
// The text is in the basic plane, so a UTF-16 unit is a character here.
std::u32string DecodeUtf8(const std::string& text) {
  std::u16string units = base::Utf8ToUtf16(text);
  return std::u32string(units.begin(), units.end());
}

size_t CountCodePoints(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Characters to insert, delete or replace to turn `got` into `want`.
size_t EditDistance(const std::u32string& want, const std::u32string& got) {
  std::vector<size_t> prev(got.size() + 1), cur(got.size() + 1);
  for (size_t j = 0; j <= got.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= want.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= got.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (want[i - 1] != got[j - 1])});
    }
    std::swap(prev, cur);
  }
  return prev[got.size()];
}

// Where `got` first departs from `want`, with a little of both around it.
std::string DescribeDifference(const std::u32string& want, const std::u32string& got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  size_t from = at >= 8 ? at - 8 : 0;
  auto around = [&](const std::u32string& s) {
    return Utf8(s.substr(std::min(from, s.size()), 24));
  };
  std::ostringstream out;
  out << "first difference at character " << at << " of " << want.size() << " (received "
      << got.size() << "): expected \"" << around(want) << "\", received \"" << around(got) << "\"";
  return out.str();
}

struct Text {
  std::u32string points;
  std::string utf8;
  size_t chinese = 0;
  size_t distinctChinese = 0;
};

// The same text on every run and machine: mt19937's sequence is fixed by the standard, and only
// its raw output is used. Runs of ASCII (letters, digits, punctuation, spaces) alternate with
// runs of Chinese; the first 400 Chinese characters are all different, so the typing has to
// bind and rebind keycodes many times over.
// `mostlyChinese`: ASCII runs of one character, so about nine characters in ten are Chinese.
Text MakeText(size_t count, bool mostlyChinese) {
  static const std::string kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const std::string kDigits = "0123456789";
  static const std::string kPunctuation = ",.;:!?'\"-_()[]{}<>@#$%&*+=/\\|~^`";
  constexpr size_t kPool = 400;
  std::vector<char32_t> pool;
  // 7919 is prime to the 20896 code points from U+4E00: k -> k * 7919 mod 20896 never repeats.
  for (size_t k = 0; k < kPool; ++k)
    pool.push_back(U'\u4E00' + static_cast<char32_t>((k * 7919) % 20896));

  std::mt19937 rng(20240611u);
  Text t;
  bool chinese = false;
  std::set<char32_t> distinct;
  while (t.points.size() < count) {
    size_t run = 1 + rng() % 8;
    if (mostlyChinese) run = chinese ? 1 + rng() % 16 : 1;
    for (size_t i = 0; i < run && t.points.size() < count; ++i) {
      char32_t cp;
      if (chinese) {
        cp = t.chinese < kPool ? pool[t.chinese] : pool[rng() % kPool];
        ++t.chinese;
        distinct.insert(cp);
      } else {
        uint32_t r = rng() % 100;
        const std::string& from = r < 60 ? kLetters : r < 72 ? kDigits : kPunctuation;
        cp = r >= 85 ? U' ' : static_cast<char32_t>(from[rng() % from.size()]);
      }
      t.points.push_back(cp);
    }
    chinese = !chinese;
  }
  t.utf8 = Utf8(t.points);
  t.distinctChinese = distinct.size();
  return t;
}

// Pieces of at most kFrameTextBytes, cut between code points.
std::vector<std::string> SplitForFrames(const std::u32string& text) {
  std::vector<std::string> pieces(1);
  for (char32_t cp : text) {
    std::string one;
    base::AppendUtf8(one, cp);
    if (pieces.back().size() + one.size() > kFrameTextBytes) pieces.emplace_back();
    pieces.back() += one;
  }
  return pieces;
}

struct Arrival {
  std::string text;
  Clock::duration elapsed{};  // from the start to the last time the text grew
  bool complete = false;      // as many characters as wanted arrived
};

struct Settings {
  std::string server, work = "/tmp/zt_typing";
  std::string desktop = "x11", probe;
  int runs = 5;
  size_t chars = 1000;
  bool xterm = false, mostlyChinese = false, keepGoing = false, reference = true;
  int busy = 0;
};

// The receiving window of a Wayland run: the probe client as a child process, its "text" lines
// gathered.
class ProbeWindow {
 public:
  ProbeWindow(const std::string& probe, const std::string& title) {
    ok_ = child_.Start({probe, "--app-id", "zt-bench-typing", "--title", title}) &&
          child_.WaitForPrefix("ready", 10s) &&
          child_.WaitFor([](const std::string& l) { return l == "focus in"; }, 10s);
  }
  bool ok() const { return ok_; }

  // Waits until at least `bytes` bytes have arrived, or `limit` has passed; returns all so far.
  std::string WaitForBytes(size_t bytes, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (text_.size() < bytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      auto line = child_.WaitForPrefix("text ", left);
      if (!line) break;
      for (size_t i = 5; i + 1 < line->size(); i += 2)
        text_.push_back(static_cast<char>(std::stoi(line->substr(i, 2), nullptr, 16)));
    }
    return text_;
  }

 private:
  ChildProcess child_;
  std::string text_;
  bool ok_ = false;
};

RecorderWindow::Options RecorderOptions(const std::string& title) {
  RecorderWindow::Options o;
  o.title = title;
  o.x = 40;
  o.y = 40;
  o.width = 600;
  o.height = 400;
  return o;
}

// Where the typed text lands: on X11 a window of our own that answers pings, or xterm writing
// into a file; on Wayland the probe window.
class Sink {
 public:
  Sink(const Settings& s, const std::string& title) {
    if (s.desktop == "wayland") {
      probe_.emplace(s.probe, title);
      if (!probe_->ok()) Fail("the receiving window cannot be opened");
    } else if (s.xterm) {
      xterm_.emplace(s.work + "/typed.txt", title);
      if (!xterm_->ok()) Fail(xterm_->error());
    } else {
      recorder_.emplace(RecorderOptions(title));
      if (!recorder_->ok()) Fail("the receiving window cannot be opened");
    }
  }

  // What has arrived, once it has grown beyond `seen` bytes or `limit` has passed.
  std::string Next(size_t seen, std::chrono::milliseconds limit) {
    if (xterm_) return xterm_->WaitForBytes(seen + 1, limit);
    if (probe_) return probe_->WaitForBytes(seen + 1, limit);
    recorder_->WaitFor([&](const Received& r) { return r.text.size() != seen; }, limit);
    return recorder_->received().text;
  }

 private:
  std::optional<RecorderWindow> recorder_;
  std::optional<XtermTarget> xterm_;
  std::optional<ProbeWindow> probe_;
};

// Watches `sink` until it holds `want` characters; or, once `finished()` holds, until nothing
// more arrives within kSettle; or until nothing arrives for kIdleLimit.
Arrival Collect(Sink& sink, size_t want, Clock::time_point start,
                const std::function<std::optional<Clock::time_point>()>& finished) {
  Clock::time_point last = start;
  Arrival a;
  for (;;) {
    std::string text = sink.Next(a.text.size(), 20ms);
    Clock::time_point now = Clock::now();
    if (text.size() != a.text.size()) {
      last = now;
      a.text = std::move(text);
    }
    if (CountCodePoints(a.text) >= want) {
      a.complete = true;
      break;
    }
    std::optional<Clock::time_point> ended = finished();
    if (ended && now - std::max(last, *ended) >= kSettle) break;
    if (now - last >= kIdleLimit) break;
  }
  a.elapsed = last - start;
  return a;
}

struct RunResult {
  double cps = 0;
  bool exact = false;
  size_t wrong = 0;  // edit distance from the text
  std::string difference;
};

RunResult Judge(const Text& text, const Arrival& a) {
  RunResult r;
  std::u32string got = DecodeUtf8(a.text);
  double seconds = Seconds(a.elapsed);
  r.cps = seconds > 0 ? static_cast<double>(std::min(got.size(), text.points.size())) / seconds : 0;
  r.exact = a.text == text.utf8;
  if (!r.exact) {
    r.wrong = EditDistance(text.points, got);
    r.difference = DescribeDifference(text.points, got);
  }
  return r;
}

std::string Request(SvrType service, SvrCmd command, const std::string& body) {
  ReqHead h;
  h.set_service(service);
  h.set_command(command);
  return net::EncodeFrame(h.SerializeAsString(), body);
}

// All frames of the text in one send, as a phone pipelines them.
RunResult ServerRun(tools::PhoneClient& phone, const Text& text, const std::string& frames,
                    const Settings& s, int run) {
  Sink sink(s, "server typing " + std::to_string(run));
  auto start = Clock::now();
  if (net::SendAll(phone.socket(), frames.data(), frames.size()) != static_cast<int>(frames.size()))
    Fail("sending the text to ztserver failed");
  Arrival a = Collect(sink, text.points.size(), start, [] { return std::nullopt; });
  // The PC may still be putting the keymap back and waiting for this window's answer to it; the
  // window must outlive that, and the next run must not pay for it. It serves a connection's
  // frames in order, so its answer to a window list means it is done with the text.
  std::string list = Request(SVR_TYPE_APP, SVR_CMD_LIST, "");
  std::string head, body;
  if (net::SendAll(phone.socket(), list.data(), list.size()) != static_cast<int>(list.size()) ||
      phone.ReadReply(&head, &body, 10000) <= 0)
    Fail("ztserver did not answer after the text");
  return Judge(text, a);
}

// `command`: the reference tool and its options; the text goes last.
RunResult ReferenceRun(const std::vector<std::string>& command, const Text& text, const Settings& s,
                       int run) {
  Sink sink(s, "reference typing " + std::to_string(run));
  const std::string tool = fs::path(command.front()).filename().string();
  std::vector<std::string> args = command;
  args.push_back(text.utf8);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  if (posix_spawn(&gReferencePid, args.front().c_str(), nullptr, nullptr, argv.data(), environ) !=
      0) {
    gReferencePid = -1;
    Fail("cannot start " + args.front());
  }
  std::optional<Clock::time_point> exited;
  int status = 0;
  auto reap = [&]() -> std::optional<Clock::time_point> {
    if (!exited && waitpid(gReferencePid, &status, WNOHANG) == gReferencePid) {
      exited = Clock::now();
      gReferencePid = -1;
    }
    return exited;
  };
  Arrival a = Collect(sink, text.points.size(), start, reap);
  // Done by count while the tool may still be typing: what it types after counts against it.
  size_t bytes = a.text.size();
  auto deadline = Clock::now() + kIdleLimit;
  while (!reap() && Clock::now() < deadline) {
    bytes = sink.Next(bytes, 20ms).size();
  }
  if (!exited) Fail(tool + " did not finish");
  if (a.complete) {
    a.text = sink.Next(a.text.size(), kSettle);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::cout << "reference run " << run << ": " << tool << " ended with status " << status << "\n";
  return Judge(text, a);
}

std::optional<std::string> FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The receiving windows live on their own connections; an X error there (say, a window gone in
// the middle of a request) is worth a line, not the end of the run.
int ReportXError(Display* display, XErrorEvent* event) {
  char text[128];
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::cerr << "X error: " << text << " (request " << static_cast<int>(event->request_code)
            << ")\n";
  return 0;
}

// The reference tool's command without the text; empty with --no-reference. Fails with status 2
// when the tool is not on PATH.
std::vector<std::string> ReferenceCommand(const Settings& s) {
  if (!s.reference) return {};
  const bool wayland = s.desktop == "wayland";
  const char* name = wayland ? "wtype" : "xdotool";
  std::optional<std::string> path = FindInPath(name);
  if (!path) Fail(std::string(name) + " is not on PATH", 2);
  // wtype's own default is no pause between keys.
  if (wayland) return {*path, "--"};
  return {*path, "type", "--delay", "0", "--"};
}

int Run(const Settings& s) {
  Display* keeper = nullptr;
  if (s.desktop == "wayland") {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display)
      Fail("WAYLAND_DISPLAY is not set: run under tests/wayland/run-under-sway.sh", 2);
    if (s.probe.empty()) Fail("--probe names the receiving window's program", 2);
  } else {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) Fail("DISPLAY is not set: run under tests/x11/run-under-xvfb.sh", 2);
    // The receiving window's input method hands out UTF-8 only in a UTF-8 locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    XInitThreads();
    XSetErrorHandler(&ReportXError);
    // Held for the whole run, so that a server started without -noreset keeps its keymap.
    keeper = XOpenDisplay(nullptr);
    if (!keeper) Fail(std::string("cannot open display ") + display, 2);
  }
  const std::vector<std::string> reference = ReferenceCommand(s);

  Text text = MakeText(s.chars, s.mostlyChinese);
  std::string frames;
  std::vector<std::string> pieces = SplitForFrames(text.points);
  for (const std::string& piece : pieces) {
    OperBody op;
    op.set_input(piece);
    frames += Request(SVR_TYPE_CONTROL, SVR_CMD_MESSAGEINPUT, op.SerializeAsString());
  }
  std::cout << "text: " << text.points.size() << " characters, " << text.chinese << " Chinese ("
            << text.distinctChinese << " different), " << text.utf8.size() << " bytes in "
            << pieces.size() << " frames\n";

  std::error_code ec;
  fs::create_directories(s.work + "/server", ec);
  ChildProcess server;
  if (!server.Start({s.server, "--headless", "--backend", s.desktop, "--port", "0",
                     "--discovery-port", "0", "--listen-address", "127.0.0.1", "--data-dir",
                     s.work + "/server"}))
    Fail("cannot start " + s.server);
  auto ready = server.WaitForPrefix("ready tcp=", 20s);
  if (!ready) Fail("ztserver did not become ready");
  auto port = static_cast<uint16_t>(std::stoi(ready->substr(10)));

  tools::PhoneClient phone;
  if (phone.Connect("127.0.0.1", port, 3000) != 0) Fail("connect: " + phone.error());
  tools::LoginParams login;
  login.code = "bench-typing";
  auto rsp = phone.Login(login, 5000);
  if (!rsp || rsp->retcode() != RET_CODE_SUCC) Fail("login refused: " + phone.error());

  if (s.busy > 0) gBusy.emplace(s.busy, std::chrono::seconds(600));
  RunResult bestServer, bestReference;
  bool referenceExact = true;
  int exactRuns = 0;
  for (int run = 1; run <= s.runs; ++run) {
    RunResult r = ServerRun(phone, text, frames, s, run);
    std::printf("server run %d: %.1f characters/s%s\n", run, r.cps,
                r.exact ? "" : (" NOT EXACT, " + r.difference).c_str());
    std::fflush(stdout);
    if (!r.exact && !s.keepGoing) Fail("ztserver's text did not arrive exactly: " + r.difference);
    exactRuns += r.exact ? 1 : 0;
    bestServer = std::max(bestServer, r, [](auto& a, auto& b) { return a.cps < b.cps; });
  }
  for (int run = 1; !reference.empty() && run <= s.runs; ++run) {
    RunResult r = ReferenceRun(reference, text, s, run);
    std::printf("reference run %d: %.1f characters/s, %s\n", run, r.cps,
                r.exact ? "exact"
                        : (std::to_string(r.wrong) + " characters wrong; " + r.difference).c_str());
    referenceExact = referenceExact && r.exact;
    bestReference = std::max(bestReference, r, [](auto& a, auto& b) { return a.cps < b.cps; });
  }
  gBusy.reset();
  server.Stop();
  if (keeper) XCloseDisplay(keeper);
  // Best of the runs: what the machine allows, with less of the noise of a shared one.
  std::printf(
      "typing server_cps=%.1f reference_cps=%.1f server_exact=%d reference_exact=%d "
      "exact_runs=%d/%d\n",
      bestServer.cps, bestReference.cps, exactRuns == s.runs ? 1 : 0, referenceExact ? 1 : 0,
      exactRuns, s.runs);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace zt::bench

int main(int argc, char** argv) {
  zt::bench::Settings s;
  CLI::App cli{"typing through ztserver against xdotool or wtype"};
  cli.add_option("--server", s.server, "ztserver")->required();
  cli.add_option("--desktop", s.desktop, "x11 (against xdotool) or wayland (against wtype)")
      ->check(CLI::IsMember({"x11", "wayland"}));
  cli.add_option("--probe", s.probe, "the Wayland receiving window (zt_wl_probe)");
  cli.add_option("--work", s.work, "scratch folder");
  cli.add_option("--runs", s.runs, "runs of each side (the best counts)")
      ->check(CLI::PositiveNumber);
  cli.add_option("--chars", s.chars, "characters of text")->check(CLI::PositiveNumber);
  std::string into = "window";
  cli.add_option("--into", into, "window (answers pings) or xterm (does not)")
      ->check(CLI::IsMember({"window", "xterm"}));
  cli.add_option("--busy", s.busy, "busy loops beside the typing")->check(CLI::NonNegativeNumber);
  cli.add_flag("--mostly-chinese", s.mostlyChinese, "about nine characters in ten Chinese");
  cli.add_flag("--keep-going", s.keepGoing, "count inexact runs instead of stopping");
  bool noReference = false;
  cli.add_flag("--no-reference", noReference, "leave the reference tool out");
  try {
    cli.parse(argc, argv);
    if (into == "xterm" && s.desktop != "x11")
      throw CLI::ValidationError("--into", "xterm is an X11 window: use it with --desktop x11");
  } catch (const CLI::ParseError& e) {
    return cli.exit(e);
  }
  s.xterm = into == "xterm";
  s.reference = !noReference;
  zt::net::SocketLibraryStart();
  return zt::bench::Run(s);
}
