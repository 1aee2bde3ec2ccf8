// ztphone: a command-line phone. Discovery, login, raw frames and scripts of commands that share
// one control connection. Exits non-zero with a message on any failure.
#include <google/protobuf/stubs/logging.h>

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/ztphone_cli.h"

namespace {

using namespace zt::tools;

std::vector<std::string> SplitWords(const std::string& line) {
  // Words separated by blanks; "double quotes" keep blanks inside one word.
  std::vector<std::string> out;
  std::string cur;
  // any marks that a word has started, so a bare "" yields one empty word while a run of blanks
  // yields none: type "a b"  x gives the words type, a b and x.
  bool inQuote = false, any = false;
  for (char c : line) {
    if (c == '"') {
      // A quote only toggles the mode and is never kept, so ab"c d" becomes the single word abc d.
      inQuote = !inQuote;
      any = true;
    } else if ((c == ' ' || c == '\t') && !inQuote) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur.push_back(c);
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

void AddCommands(CLI::App& app, Session& s, Actions& actions);

int RunWords(Session& s, std::vector<std::string> words, bool topLevel);

void RunScript(Session& s, std::istream& in) {
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // A trailing carriage return is dropped, so files with CRLF line ends split the same way as
    // others.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto words = SplitWords(line);
    if (words.empty() || words[0][0] == '#') continue;
    // Each line is parsed and run as its own command line on the same Session, so a connection or
    // login made by one line is still there for the next. The first failing line stops the script;
    // RunWords has already printed that line's own error.
    if (RunWords(s, words, false) != 0) {
      throw Failure("script line " + std::to_string(lineNo) + " failed: " + line);
    }
  }
}

// Option values live in shared_ptrs that the callbacks capture by value. Each callback runs during
// parsing and snapshots the parsed values into an action, so no work starts until the whole line
// has parsed.
void AddCommands(CLI::App& app, Session& s, Actions& actions) {
  // discover
  auto* discover = app.add_subcommand("discover", "find PCs: prints every reply");
  auto dHost = std::make_shared<std::string>("255.255.255.255");
  auto dPort = std::make_shared<int>(62600);
  auto dSay = std::make_shared<std::string>("hello");
  auto dMin = std::make_shared<int>(1);
  discover->add_option("--to", *dHost, "address to ask (default: broadcast)");
  discover->add_option("--udp-port", *dPort, "discovery port")->check(CLI::Range(1, 65535));
  discover->add_option("--say", *dSay, "greeting to send");
  discover->add_option("--expect", *dMin, "fail unless at least this many replies (0: none)");
  discover->callback([&s, &actions, dHost, dPort, dSay, dMin] {
    actions.push_back([&s, dHost, dPort, dSay, dMin] {
      // Asking one PC by its address, the first reply is all there is to wait for.
      size_t enough = (*dHost != "255.255.255.255" && *dMin > 0) ? static_cast<size_t>(*dMin) : 0;
      auto pcs =
          zt::tools::Discover(*dHost, static_cast<uint16_t>(*dPort), s.g.timeoutMs, *dSay, enough);
      for (const auto& pc : pcs) {
        std::cout << "host=" << pc.ack.host() << " ip=" << pc.ack.ip() << " port=" << pc.ack.port()
                  << " auth=" << (pc.ack.auth() ? 1 : 0) << " from=" << pc.fromAddress << std::endl;
      }
      // Too few replies fails only after every reply has been printed.
      if (static_cast<int>(pcs.size()) < *dMin) throw Failure("no reply to the discovery");
      // --expect 0 reverses the check: any reply at all is a failure.
      if (*dMin == 0 && !pcs.empty()) throw Failure("an unexpected discovery reply");
    });
  });

  // login
  auto* login = app.add_subcommand("login", "log in on the control connection");
  auto lp = std::make_shared<zt::tools::LoginParams>();
  auto user = std::make_shared<std::string>();
  auto pass = std::make_shared<std::string>();
  auto xport = std::make_shared<int>(0);
  auto expect = std::make_shared<int>(0);
  login->add_option("--name", lp->name, "phone name");
  login->add_option("--model", lp->model, "phone model");
  login->add_option("--code", lp->code, "phone ID");
  login->add_option("--platform", lp->platform, "0 Android, 1 iOS");
  auto* uOpt = login->add_option("--user", *user, "user name");
  auto* pOpt = login->add_option("--password", *pass, "password");
  auto* xOpt = login->add_option("--xport", *xport, "port where this phone accepts connections");
  login->add_option("--expect", *expect, "fail unless the reply carries this retcode");
  login->callback([&s, &actions, lp, user, pass, xport, expect, uOpt, pOpt, xOpt] {
    // An optional is filled only when its option appeared on the line, so an explicit empty --user
    // still sends an empty username, while a missing one sends none.
    zt::tools::LoginParams p = *lp;
    if (uOpt->count()) p.username = *user;
    if (pOpt->count()) p.password = *pass;
    if (xOpt->count()) p.xport = *xport;
    int want = *expect;
    actions.push_back([&s, p, want] {
      // The control connection is opened here if needed, so login works both as the first command
      // and after earlier ones.
      s.EnsureConnected();
      auto rsp = s.control.Login(p, s.g.timeoutMs);
      if (!rsp) throw Failure(s.control.error());
      std::cout << "retcode=" << rsp->retcode() << " host=" << rsp->host()
                << " version=" << rsp->version() << std::endl;
      // A retcode other than --expect (0 unless given) fails after the reply is printed; only a
      // match records the parameters in s.login.
      if (rsp->retcode() != want) {
        throw Failure("login answered " + std::to_string(rsp->retcode()) + ", expected " +
                      std::to_string(want));
      }
      s.login = p;
    });
  });

  // raw
  auto* raw = app.add_subcommand("raw", "send one frame on the control connection");
  auto service = std::make_shared<int>(4);
  auto command = std::make_shared<int>(0);
  auto headHex = std::make_shared<std::string>();
  auto bodyHex = std::make_shared<std::string>();
  auto reply = std::make_shared<bool>(false);
  raw->add_option("--service", *service, "ReqHead.service");
  raw->add_option("--command", *command, "ReqHead.command");
  raw->add_option("--head-hex", *headHex, "head bytes in hex (instead of a ReqHead)");
  raw->add_option("--body-hex", *bodyHex, "body bytes in hex");
  raw->add_flag("--reply", *reply, "wait for one reply frame and print it in hex");
  raw->callback([&s, &actions, service, command, headHex, bodyHex, reply] {
    int sv = *service, cm = *command;
    std::string hh = *headHex, bh = *bodyHex;
    bool wantReply = *reply;
    actions.push_back([&s, sv, cm, hh, bh, wantReply] {
      s.EnsureConnected();
      std::string head;
      // A non-empty --head-hex replaces the ReqHead entirely, and --service and --command are then
      // ignored.
      if (!hh.empty()) {
        auto h = zt::tools::HexDecode(hh);
        if (!h) throw Failure("--head-hex is not hex");
        head = *h;
      } else {
        ReqHead rh;
        rh.set_service(static_cast<SvrType>(sv));
        rh.set_command(static_cast<SvrCmd>(cm));
        // Partial serialization lets any combination of field values be sent.
        head = rh.SerializePartialAsString();
      }
      // An empty --body-hex decodes to an empty body.
      auto body = zt::tools::HexDecode(bh);
      if (!body) throw Failure("--body-hex is not hex");
      if (s.control.SendRaw(head, *body) != 0) throw Failure(s.control.error());
      if (wantReply) {
        std::string rh, rb;
        // --reply reads exactly one frame and prints head and body in hex.
        if (s.control.ReadReply(&rh, &rb, s.g.timeoutMs) <= 0) throw Failure(s.control.error());
        std::cout << "head=" << zt::tools::HexEncode(rh) << " body=" << zt::tools::HexEncode(rb)
                  << std::endl;
      }
    });
  });

  // script
  auto* script = app.add_subcommand("script", "run commands from FILE (or - for stdin)");
  auto file = std::make_shared<std::string>();
  script->add_option("file", *file, "script file, one command a line")->required();
  script->callback([&s, &actions, file] {
    std::string f = *file;
    actions.push_back([&s, f] {
      // The file name "-" reads the script from standard input.
      if (f == "-") {
        RunScript(s, std::cin);
      } else {
        std::ifstream in(f);
        if (!in) throw Failure("cannot read " + f);
        RunScript(s, in);
      }
    });
  });

  // close
  auto* close = app.add_subcommand("close", "close the control connection");
  // This only drops the connection; the next command that needs it reconnects through
  // EnsureConnected.
  close->callback([&s, &actions] { actions.push_back([&s] { s.control.Close(); }); });

  AddControlCommands(app, s, actions);
  AddTransferCommands(app, s, actions);
  // Exactly one subcommand is accepted per command line, so each RunWords call, and each script
  // line, queues one command.
  app.require_subcommand(1, 1);
}

int RunWords(Session& s, std::vector<std::string> words, bool topLevel) {
  // A fresh app and action list per call lets a script line be parsed while the outer script
  // command is still running.
  CLI::App app{"ztphone - a command-line phone"};
  Actions actions;
  if (topLevel) {
    // Global options are accepted only on the real command line; script lines use whatever the top
    // level set.
    app.add_option("--host", s.g.host, "the PC's address");
    app.add_option("--port", s.g.port, "the PC's TCP service port");
    app.add_option("--timeout", s.g.timeoutMs, "milliseconds to wait for a reply");
  }
  AddCommands(app, s, actions);
  // CLI11's vector form of parse takes the arguments last first.
  std::reverse(words.begin(), words.end());
  try {
    app.parse(words);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the parse error or the help text and returns the matching status, so --help
    // returns 0 without running anything.
    return app.exit(e);
  }
  try {
    // Actions run in the order their commands were parsed; the first Failure stops the rest and
    // gives status 1.
    for (auto& a : actions) a();
  } catch (const Failure& f) {
    std::cerr << "ztphone: " << f.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

void zt::tools::Session::EnsureConnected() {
  // An open connection is reused, so all commands of one run or script share it.
  if (control.connected()) return;
  if (control.Connect(g.host, g.port, g.timeoutMs) != 0) throw Failure(control.error());
}

int main(int argc, char** argv) {
  // Protobuf's own log messages are discarded, so failures appear only as ztphone's messages.
  google::protobuf::SetLogHandler(
      [](google::protobuf::LogLevel, const char*, int, const std::string&) {});
  Session s;
  std::vector<std::string> words(argv + 1, argv + argc);
  return RunWords(s, words, true);
}
