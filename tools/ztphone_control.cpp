// Remote-control commands: mouse, keys, text, phrases, the program list, switching and icons.
// Every command but `icon` uses the session's control connection, so that a script logs in once
// and drives the PC over that one connection.
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include "tools/ztphone_cli.h"

namespace zt::tools {

namespace {

// Most control commands get no answer: sent is all that can be known.
void SendControl(Session& s, SvrCmd command, const std::string& body) {
  // The connection is opened on first use, so the first control command of a run also connects.
  s.EnsureConnected();
  if (s.control.SendRequest(SVR_TYPE_CONTROL, command, body) != 0) throw Failure(s.control.error());
}

// Each command fills only the fields it needs into a fresh OperBody; unset fields stay absent from
// the bytes.
std::string OperBytes(const std::function<void(OperBody&)>& fill) {
  OperBody op;
  fill(op);
  return op.SerializeAsString();
}

// LIST and its reply: the names as the PC sent them (its ANSI code page, not converted).
std::vector<std::string> ListNames(Session& s) {
  // LIST carries no body, and its reply is taken to be the next frame read on the control
  // connection.
  SendControl(s, SVR_CMD_LIST, "");
  std::string head, body;
  int r = s.control.ReadReply(&head, &body, s.g.timeoutMs);
  if (r <= 0) throw Failure(r == 0 ? "the PC closed the connection" : s.control.error());
  RspHead rsp;
  if (!rsp.ParseFromString(head)) throw Failure("the list reply head is not an RspHead");
  AppBody apps;
  if (!apps.ParseFromString(body)) throw Failure("the list reply body is not an AppBody");
  std::vector<std::string> names;
  // The names arrive as one comma-separated string in AppBody.app.
  const std::string& joined = apps.app();
  size_t start = 0;
  // "a,b" yields "a", then "b" once find returns npos; an empty string yields no names, and a
  // trailing comma yields a final empty name.
  while (!joined.empty()) {
    size_t comma = joined.find(',', start);
    names.push_back(joined.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// Maps command-line words to BtnType values; its keys are the same three words the button
// commands' IsMember check allows.
const std::map<std::string, int>& ButtonNames() {
  static const std::map<std::string, int> m = {
      {"left", BTN_TYPE_LEFT}, {"middle", BTN_TYPE_MIDDLE}, {"right", BTN_TYPE_RIGHT}};
  return m;
}

// Pairs the command that a key word sends with a cursor direction, which only the cursor keys use.
struct KeyCommand {
  SvrCmd command;
  int cursor;  // CURSORCLK only
};

// The map's keys also become the allowed words of the key command, so each entry added here is a
// new word.
const std::map<std::string, KeyCommand>& KeyNames() {
  static const std::map<std::string, KeyCommand> m = {
      {"copy", {SVR_CMD_COPY, 0}},
      {"cut", {SVR_CMD_CUT, 0}},
      {"paste", {SVR_CMD_PARSE, 0}},
      {"enter", {SVR_CMD_ENTER, 0}},
      {"backspace", {SVR_CMD_BACKSPACE, 0}},
      {"space", {SVR_CMD_SPACE, 0}},
      {"left", {SVR_CMD_CURSORCLK, CUR_TYPE_LEFT}},
      {"right", {SVR_CMD_CURSORCLK, CUR_TYPE_RIGHT}},
      {"up", {SVR_CMD_CURSORCLK, CUR_TYPE_UP}},
      {"down", {SVR_CMD_CURSORCLK, CUR_TYPE_DOWN}}};
  return m;
}

// Fetches one icon on a connection of its own and writes the assembled ICO file. Returns the
// number of pieces.
int FetchIcon(Session& s, const std::string& name, const std::string& file) {
  // The icon is fetched on a connection opened here and closed when c leaves scope, leaving
  // s.control untouched.
  PhoneClient c;
  if (c.Connect(s.g.host, s.g.port, s.g.timeoutMs) != 0) throw Failure(c.error());
  // The first request, with no body, asks for the icon channel; only RET_CODE_SUCC lets the
  // exchange go on.
  if (c.SendRequest(SVR_TYPE_XFILE, SVR_CMD_ICON, "") != 0) throw Failure(c.error());
  std::string head, body;
  int r = c.ReadReply(&head, &body, s.g.timeoutMs);
  if (r <= 0) throw Failure(r == 0 ? "the PC closed the icon connection" : c.error());
  RspHead rsp;
  if (!rsp.ParseFromString(head)) throw Failure("the icon channel reply is not an RspHead");
  if (rsp.retcode() != RET_CODE_SUCC) {
    throw Failure("the PC refused the icon channel: retcode " + std::to_string(rsp.retcode()));
  }

  AppBody request;
  request.set_app(name);
  // The second request names the program in an AppBody and is answered by a run of XFileHead
  // frames.
  if (c.SendRequest(SVR_TYPE_APP, SVR_CMD_ICON, request.SerializeAsString()) != 0) {
    throw Failure(c.error());
  }
  std::string ico;
  int pieces = 0;
  // Pieces are read until an end. ABORT means there is no icon, XFINI with length 0 ends normally,
  // XFINI with any other length means the PC could not read the icon, and any flag other than
  // XDATA is an error.
  for (;;) {
    r = c.ReadReply(&head, &body, s.g.timeoutMs);
    if (r <= 0) throw Failure(r == 0 ? "the PC closed the icon connection" : c.error());
    XFileHead xh;
    if (!xh.ParseFromString(head)) throw Failure("an icon piece head is not an XFileHead");
    if (xh.flags() == XFILE_FLAGS_ABORT) throw Failure("no icon for " + name);
    if (xh.flags() == XFILE_FLAGS_XFINI) {
      if (xh.length() != 0) throw Failure("the icon of " + name + " could not be read");
      break;
    }
    if (xh.flags() != XFILE_FLAGS_XDATA) throw Failure("unexpected icon piece");
    XFileBody xb;
    if (!xb.ParseFromString(body)) throw Failure("an icon piece body is not an XFileBody");
    // Piece data is appended in arrival order; a piece's length field is not compared with its
    // data.
    ico += xb.data();
    ++pieces;
  }
  // The file is opened only after the whole icon has arrived, so a failed fetch neither creates
  // nor truncates it.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(ico.data(), static_cast<std::streamsize>(ico.size()));
  out.close();
  // Checking the stream after close also catches a failed open or write.
  if (!out) throw Failure("cannot write " + file);
  return pieces;
}

}  // namespace

void AddControlCommands(CLI::App& app, Session& s, Actions& actions) {
  // move DX DY
  auto* move = app.add_subcommand("move", "relative mouse motion");
  auto dx = std::make_shared<int>(0);
  auto dy = std::make_shared<int>(0);
  move->add_option("dx", *dx, "right is positive")->required();
  move->add_option("dy", *dy, "down is positive")->required();
  move->callback([&s, &actions, dx, dy] {
    // The parsed values are copied into the action, which runs with them after parsing ends.
    int x = *dx, y = *dy;
    actions.push_back([&s, x, y] {
      SendControl(s, SVR_CMD_MOUSEMOVE, OperBytes([&](OperBody& op) {
                    op.set_movex(x);
                    op.set_movey(y);
                  }));
    });
  });

  // down|up|click|dblclick BUTTON
  const std::pair<const char*, SvrCmd> buttons[] = {{"down", SVR_CMD_BUTTONDOWN},
                                                    {"up", SVR_CMD_BUTTONUP},
                                                    {"click", SVR_CMD_BUTTONCLK},
                                                    {"dblclick", SVR_CMD_BUTTONDBLCLK}};
  // These four subcommands share one body shape and differ only in the command they send.
  for (const auto& [word, command] : buttons) {
    auto* sub = app.add_subcommand(word, std::string("mouse button ") + word);
    auto button = std::make_shared<std::string>();
    sub->add_option("button", *button, "left, middle or right")
        ->required()
        ->check(CLI::IsMember({"left", "middle", "right"}));
    // Copied into a plain variable because a lambda cannot capture a structured binding before
    // C++20.
    SvrCmd cmd = command;
    sub->callback([&s, &actions, button, cmd] {
      // at() finds every word that IsMember lets through, since both use left, middle and right.
      int b = ButtonNames().at(*button);
      actions.push_back([&s, b, cmd] {
        SendControl(s, cmd,
                    OperBytes([&](OperBody& op) { op.set_button(static_cast<BtnType>(b)); }));
      });
    });
  }

  // wheel D
  auto* wheel = app.add_subcommand("wheel", "wheel rotation: 120 a notch, positive forward");
  auto delta = std::make_shared<int>(0);
  wheel->add_option("delta", *delta, "wheel units")->required();
  wheel->callback([&s, &actions, delta] {
    // The delta goes out unscaled: by the help text, 240 is two notches forward and -120 one notch
    // back.
    int d = *delta;
    actions.push_back([&s, d] {
      SendControl(s, SVR_CMD_MOUSEWHEEL, OperBytes([&](OperBody& op) { op.set_delta(d); }));
    });
  });

  // key NAME
  auto* key = app.add_subcommand("key", "copy|cut|paste|enter|backspace|space|left|right|up|down");
  auto keyName = std::make_shared<std::string>();
  std::vector<std::string> keyWords;
  // The accepted words are the map's keys, so the check and the lookup below agree.
  for (const auto& [k, v] : KeyNames()) keyWords.push_back(k);
  key->add_option("name", *keyName, "the key")->required()->check(CLI::IsMember(keyWords));
  key->callback([&s, &actions, keyName] {
    KeyCommand kc = KeyNames().at(*keyName);
    actions.push_back([&s, kc] {
      std::string body;
      // Only cursor keys carry a body, holding the direction; the other keys send an empty body.
      if (kc.command == SVR_CMD_CURSORCLK) {
        body = OperBytes([&](OperBody& op) { op.set_cursor(static_cast<CurType>(kc.cursor)); });
      }
      SendControl(s, kc.command, body);
    });
  });

  // type TEXT / phrase TEXT
  const std::pair<const char*, SvrCmd> texts[] = {{"type", SVR_CMD_MESSAGEINPUT},
                                                  {"phrase", SVR_CMD_EXECUTECMD}};
  for (const auto& [word, command] : texts) {
    // Both commands put their UTF-8 text in OperBody.input and differ only in the command sent.
    auto* sub = app.add_subcommand(word, std::string(word) == "type"
                                             ? "type a text (UTF-8) into the focused window"
                                             : "run a phrase command (UTF-8)");
    auto text = std::make_shared<std::string>();
    sub->add_option("text", *text, "the text")->required();
    SvrCmd cmd = command;
    sub->callback([&s, &actions, text, cmd] {
      std::string t = *text;
      actions.push_back(
          [&s, t, cmd] { SendControl(s, cmd, OperBytes([&](OperBody& op) { op.set_input(t); })); });
    });
  }

  // list
  auto* list = app.add_subcommand("list", "print the PC's programs, one name a line");
  list->callback([&s, &actions] {
    actions.push_back([&s] {
      for (const auto& name : ListNames(s)) std::cout << name << "\n";
      std::cout.flush();
    });
  });

  // sync: the PC serves a connection's frames in order and answers LIST, so its answer means
  // that every command sent before it has been carried out.
  auto* sync = app.add_subcommand("sync", "wait until the PC has handled the commands sent so far");
  // The list reply is read and dropped; only its arrival matters.
  sync->callback([&s, &actions] { actions.push_back([&s] { ListNames(s); }); });

  // switch NAME | switch --url URL
  auto* sw = app.add_subcommand("switch", "bring a program to the front, or open an address");
  auto swName = std::make_shared<std::string>();
  auto swUrl = std::make_shared<std::string>();
  auto* nameOpt = sw->add_option("name", *swName, "a name from the list");
  auto* urlOpt = sw->add_option("--url", *swUrl, "an address, or command://show_desktop");
  // NAME together with --url is rejected at parse time.
  nameOpt->excludes(urlOpt);
  sw->callback([&s, &actions, swName, swUrl, nameOpt, urlOpt] {
    // Throwing ValidationError turns a missing NAME and --url into a parse error, reported with
    // usage rather than as a Failure.
    if (!nameOpt->count() && !urlOpt->count()) throw CLI::ValidationError("switch: NAME or --url");
    AppBody b;
    // Only the given field is set, so the AppBody carries either app or url.
    if (nameOpt->count()) b.set_app(*swName);
    if (urlOpt->count()) b.set_url(*swUrl);
    std::string body = b.SerializeAsString();
    actions.push_back([&s, body] { SendControl(s, SVR_CMD_SWITCH, body); });
  });

  // icon NAME -o FILE
  auto* icon = app.add_subcommand("icon", "fetch a program's icon into an ICO file");
  auto iconName = std::make_shared<std::string>();
  auto iconFile = std::make_shared<std::string>();
  icon->add_option("name", *iconName, "a name from the list")->required();
  icon->add_option("-o,--output", *iconFile, "the ICO file to write")->required();
  icon->callback([&s, &actions, iconName, iconFile] {
    std::string n = *iconName, f = *iconFile;
    actions.push_back([&s, n, f] {
      // The fetch uses only host, port and timeout from s, not its connection.
      int pieces = FetchIcon(s, n, f);
      std::cout << "pieces=" << pieces << " file=" << f << std::endl;
    });
  });
}

}  // namespace zt::tools
