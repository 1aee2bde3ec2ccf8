// The typing benchmark: characters per second for a mixed ASCII/Chinese text typed into a
// focused window, by `ztserver --backend x11` (driven by a phone) and by `xdotool type --delay 0`,
// on the same X server in the same run. The last line on stdout is
//   typing server_cps=F reference_cps=F server_exact=0|1 reference_exact=0|1
// Exits 1 when the server's text does not arrive exactly or something fails to start, and 2
// when there is no display or no xdotool.
//
//   zt_bench_typing --server PATH [--work DIR] [--runs N] [--chars N]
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

extern char** environ;

namespace zt::bench {

using test::ChildProcess;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test::Received;
using test::RecorderWindow;

// The PC reads a control frame into 1024 bytes; text goes in pieces well under that.
constexpr size_t kFrameTextBytes = 480;
// After xdotool has exited, text still arriving within this time is counted as its own.
constexpr auto kSettle = 300ms;
// A side that makes no progress for this long has stopped.
constexpr auto kIdleLimit = 10s;

pid_t gReferencePid = -1;

[[noreturn]] void Fail(const std::string& what, int status = 1) {
  std::cerr << "zt_bench_typing: " << what << std::endl;
  if (gReferencePid > 0) {
    kill(gReferencePid, SIGKILL);
    waitpid(gReferencePid, nullptr, 0);
  }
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
// bind and rebind spare keycodes many times over.
Text MakeText(size_t count) {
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

// Watches `recorder` until it holds `want` characters; or, once `finished()` holds, until
// nothing more arrives within kSettle; or until nothing arrives for kIdleLimit.
Arrival Collect(RecorderWindow& recorder, size_t want, Clock::time_point start,
                const std::function<std::optional<Clock::time_point>()>& finished) {
  size_t seenBytes = 0, points = 0;
  Clock::time_point last = start;
  Arrival a;
  for (;;) {
    bool grew = recorder.WaitFor(
        [&](const Received& r) {
          if (r.text.size() == seenBytes) return false;
          seenBytes = r.text.size();
          points = CountCodePoints(r.text);
          return true;
        },
        20ms);
    Clock::time_point now = Clock::now();
    if (grew) last = now;
    if (points >= want) {
      a.complete = true;
      break;
    }
    std::optional<Clock::time_point> ended = finished();
    if (ended && now - std::max(last, *ended) >= kSettle) break;
    if (now - last >= kIdleLimit) break;
  }
  a.elapsed = last - start;
  a.text = recorder.received().text;
  return a;
}

RecorderWindow::Options RecorderOptions(const std::string& title) {
  RecorderWindow::Options o;
  o.title = title;
  o.x = 40;
  o.y = 40;
  o.width = 600;
  o.height = 400;
  return o;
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
                    int run) {
  RecorderWindow recorder(RecorderOptions("server typing " + std::to_string(run)));
  if (!recorder.ok()) Fail("the receiving window cannot be opened");
  auto start = Clock::now();
  if (net::SendAll(phone.socket(), frames.data(), frames.size()) != static_cast<int>(frames.size()))
    Fail("sending the text to ztserver failed");
  Arrival a = Collect(recorder, text.points.size(), start, [] { return std::nullopt; });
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

RunResult ReferenceRun(const std::string& xdotool, const Text& text, int run) {
  RecorderWindow recorder(RecorderOptions("reference typing " + std::to_string(run)));
  if (!recorder.ok()) Fail("the receiving window cannot be opened");
  std::vector<std::string> args = {xdotool, "type", "--delay", "0", "--", text.utf8};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  if (posix_spawn(&gReferencePid, xdotool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    gReferencePid = -1;
    Fail("cannot start " + xdotool);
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
  Arrival a = Collect(recorder, text.points.size(), start, reap);
  // Done by count while xdotool may still be typing: what it types after counts against it.
  size_t bytes = a.text.size();
  auto deadline = Clock::now() + kIdleLimit;
  while (!reap() && Clock::now() < deadline) {
    recorder.WaitFor(
        [&](const Received& r) { return std::exchange(bytes, r.text.size()) != r.text.size(); },
        20ms);
  }
  if (!exited) Fail("xdotool did not finish");
  if (a.complete) {
    bytes = recorder.received().text.size();
    recorder.WaitFor([&](const Received& r) { return r.text.size() != bytes; }, kSettle);
    a.text = recorder.received().text;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::cout << "reference run " << run << ": xdotool ended with status " << status << "\n";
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

struct Settings {
  std::string server, work = "/tmp/zt_typing";
  int runs = 5;
  size_t chars = 1000;
};

int Run(const Settings& s) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) Fail("DISPLAY is not set: run under tests/x11/run-under-xvfb.sh", 2);
  std::optional<std::string> xdotool = FindInPath("xdotool");
  if (!xdotool) Fail("xdotool is not on PATH", 2);
  // The receiving window's input method hands out UTF-8 only in a UTF-8 locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  XInitThreads();
  XSetErrorHandler(&ReportXError);
  // Held for the whole run, so that a server started without -noreset keeps its keymap.
  Display* keeper = XOpenDisplay(nullptr);
  if (!keeper) Fail(std::string("cannot open display ") + display, 2);

  Text text = MakeText(s.chars);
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
  if (!server.Start({s.server, "--headless", "--backend", "x11", "--port", "0", "--discovery-port",
                     "0", "--listen-address", "127.0.0.1", "--data-dir", s.work + "/server"}))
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

  RunResult bestServer, bestReference;
  bool referenceExact = true;
  for (int run = 1; run <= s.runs; ++run) {
    RunResult r = ServerRun(phone, text, frames, run);
    std::printf("server run %d: %.1f characters/s%s\n", run, r.cps, r.exact ? "" : " NOT EXACT");
    if (!r.exact) Fail("ztserver's text did not arrive exactly: " + r.difference);
    bestServer = std::max(bestServer, r, [](auto& a, auto& b) { return a.cps < b.cps; });
  }
  for (int run = 1; run <= s.runs; ++run) {
    RunResult r = ReferenceRun(*xdotool, text, run);
    std::printf("reference run %d: %.1f characters/s, %s\n", run, r.cps,
                r.exact ? "exact"
                        : (std::to_string(r.wrong) + " characters wrong; " + r.difference).c_str());
    referenceExact = referenceExact && r.exact;
    bestReference = std::max(bestReference, r, [](auto& a, auto& b) { return a.cps < b.cps; });
  }
  server.Stop();
  XCloseDisplay(keeper);
  // Best of the runs: what the machine allows, with less of the noise of a shared one.
  std::printf("typing server_cps=%.1f reference_cps=%.1f server_exact=1 reference_exact=%d\n",
              bestServer.cps, bestReference.cps, referenceExact ? 1 : 0);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace zt::bench

int main(int argc, char** argv) {
  zt::bench::Settings s;
  CLI::App cli{"typing through ztserver against xdotool"};
  cli.add_option("--server", s.server, "ztserver")->required();
  cli.add_option("--work", s.work, "scratch folder");
  cli.add_option("--runs", s.runs, "runs of each side (the best counts)")
      ->check(CLI::PositiveNumber);
  cli.add_option("--chars", s.chars, "characters of text")->check(CLI::PositiveNumber);
  CLI11_PARSE(cli, argc, argv);
  zt::net::SocketLibraryStart();
  return zt::bench::Run(s);
}
