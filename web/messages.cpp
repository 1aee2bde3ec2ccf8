/*
 * Translates between the browser remote's JSON messages and the server's binary frames.
 * TranslateMessage checks browser input field by field and turns it into control frames, each a
 * ReqHead and a protobuf body passed to net::EncodeFrame; login and file-upload frames are built
 * the same way. In the other direction TakeFrame cuts complete frames from a receive buffer.
 * AppsMessage turns the server's comma-joined program list into JSON with hex ids, which a later
 * "switch" message sends back through FromHex. Login fields and program names move between UTF-8
 * and the given ANSI code page.
 */
#include "web/messages.h"

#include <algorithm>
#include <cstring>

#include "base/textconv.h"
#include "net/frame.h"

namespace zt::web {

namespace {

using nlohmann::json;

// A control frame must fit the server's 1024-byte control reader with its envelope, head and
// body fields; longer texts go as several frames cut at character boundaries.
constexpr size_t kTextPieceBytes = 900;
// These bound pointer moves and wheel deltas; 12000 is a hundred wheel notches of 120.
constexpr int32_t kMaxMove = 10000;
constexpr int32_t kMaxWheel = 120 * 100;

std::string ReqHeadBytes(SvrType service, SvrCmd command) {
  ReqHead head;
  head.set_service(service);
  head.set_command(command);
  // The head that each request frame carries: the service and the command.
  return head.SerializeAsString();
}

std::optional<int32_t> IntField(const json& m, const char* key, int32_t limit) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_number()) return std::nullopt;
  // Numbers are read as double, so fractions and huge values are clamped rather than refused.
  // Example: dx 25000.7 with limit 10000 gives 10000, and -3.9 truncates to -3.
  double v = it->get<double>();
  if (!(v == v)) return std::nullopt;  // NaN
  v = std::clamp(v, -static_cast<double>(limit), static_cast<double>(limit));
  return static_cast<int32_t>(v);
}

std::optional<std::string> StringField(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Pieces of at most `limit` bytes that never split a UTF-8 sequence.
std::vector<std::string> Utf8Pieces(const std::string& text, size_t limit) {
  std::vector<std::string> pieces;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = std::min(text.size(), at + limit);
    if (end < text.size()) {
      size_t cut = end;
      while (cut > at && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
      // If the whole span is continuation bytes, the piece ends at the limit, because an empty
      // piece would never advance.
      if (cut > at) end = cut;
    }
    pieces.push_back(text.substr(at, end - at));
    at = end;
  }
  return pieces;
}

std::string OperBodyBytes(const OperBody& body) {
  return body.SerializeAsString();
}

}  // namespace

LoginRequest PlatformFromUserAgent(const std::string& ua) {
  LoginRequest r;
  struct Known {
    const char* token;
    const char* model;
    int32_t platform;
  };
  // The first token found in table order decides. Android agents also contain "Linux", so Android
  // must stay ahead of Linux. With no match the model stays "Web" and the platform keeps its
  // default.
  static const Known kKnown[] = {
      {"iPhone", "iPhone", PLAT_FORM_IOS},       {"iPad", "iPad", PLAT_FORM_IOS},
      {"Android", "Android", PLAT_FORM_ANDROID}, {"Macintosh", "Mac", PLAT_FORM_IOS},
      {"Windows", "Windows", PLAT_FORM_ANDROID}, {"Linux", "Linux", PLAT_FORM_ANDROID},
  };
  r.model = "Web";
  for (const auto& k : kKnown) {
    if (ua.find(k.token) != std::string::npos) {
      r.model = k.model;
      r.platform = k.platform;
      break;
    }
  }
  return r;
}

std::string LoginFrame(const LoginRequest& login, const std::string& code, int codePage) {
  LoginBody body;
  // The device name is fixed text, converted into the server's code page like the other fields.
  body.set_name(base::Utf8ToAnsi("浏览器", codePage));
  body.set_model(base::Utf8ToAnsi(login.model, codePage));
  // Every platform other than iOS is sent as Android.
  body.set_platform(login.platform == PLAT_FORM_IOS ? PLAT_FORM_IOS : PLAT_FORM_ANDROID);
  body.set_code(code);
  body.set_username(base::Utf8ToAnsi(login.user, codePage));
  body.set_password(base::Utf8ToAnsi(login.password, codePage));
  return net::EncodeFrame(ReqHeadBytes(SVR_TYPE_LOGIN, SVR_CMD_DEFAULT), body.SerializeAsString());
}

std::string ControlFrame(SvrCmd command, const std::string& body) {
  return net::EncodeFrame(ReqHeadBytes(SVR_TYPE_CONTROL, command), body);
}

Translation TranslateMessage(const json& m) {
  Translation out;
  // For every message that is not recognised or lacks a field, valid stays false and frames stays
  // empty.
  if (!m.is_object()) return out;
  auto type = StringField(m, "t");
  if (!type) return out;
  const std::string& t = *type;
  if (t == "move") {
    auto dx = IntField(m, "dx", kMaxMove), dy = IntField(m, "dy", kMaxMove);
    // Both deltas are required; if either is missing, the whole move is dropped.
    if (!dx || !dy) return out;
    OperBody b;
    b.set_movex(*dx);
    b.set_movey(*dy);
    out.frames.push_back(ControlFrame(SVR_CMD_MOUSEMOVE, OperBodyBytes(b)));
  } else if (t == "wheel") {
    auto delta = IntField(m, "delta", kMaxWheel);
    if (!delta) return out;
    OperBody b;
    b.set_delta(*delta);
    out.frames.push_back(ControlFrame(SVR_CMD_MOUSEWHEEL, OperBodyBytes(b)));
  } else if (t == "button") {
    auto action = StringField(m, "action");
    auto button = StringField(m, "button");
    if (!action || !button) return out;
    BtnType bt;
    if (*button == "left") {
      bt = BTN_TYPE_LEFT;
    } else if (*button == "right") {
      bt = BTN_TYPE_RIGHT;
    } else if (*button == "middle") {
      bt = BTN_TYPE_MIDDLE;
    } else {
      return out;
    }
    SvrCmd cmd;
    if (*action == "down") {
      cmd = SVR_CMD_BUTTONDOWN;
    } else if (*action == "up") {
      cmd = SVR_CMD_BUTTONUP;
    } else if (*action == "click") {
      cmd = SVR_CMD_BUTTONCLK;
    } else if (*action == "dblclick") {
      cmd = SVR_CMD_BUTTONDBLCLK;
    } else {
      return out;
    }
    OperBody b;
    b.set_button(bt);
    out.frames.push_back(ControlFrame(cmd, OperBodyBytes(b)));
  } else if (t == "key") {
    auto key = StringField(m, "key");
    if (!key) return out;
    static const struct {
      const char* name;
      SvrCmd command;
      int cursor;  // CUR_TYPE_* for the arrows, else 0
    } kKeys[] = {
        {"copy", SVR_CMD_COPY, 0},
        {"cut", SVR_CMD_CUT, 0},
        {"paste", SVR_CMD_PARSE, 0},
        {"enter", SVR_CMD_ENTER, 0},
        {"backspace", SVR_CMD_BACKSPACE, 0},
        {"space", SVR_CMD_SPACE, 0},
        {"left", SVR_CMD_CURSORCLK, CUR_TYPE_LEFT},
        {"right", SVR_CMD_CURSORCLK, CUR_TYPE_RIGHT},
        {"up", SVR_CMD_CURSORCLK, CUR_TYPE_UP},
        {"down", SVR_CMD_CURSORCLK, CUR_TYPE_DOWN},
    };
    for (const auto& k : kKeys) {
      if (*key != k.name) continue;
      std::string body;
      // Arrow keys carry their direction in an OperBody; the other keys send an empty body.
      if (k.cursor) {
        OperBody b;
        b.set_cursor(static_cast<CurType>(k.cursor));
        body = OperBodyBytes(b);
      }
      out.frames.push_back(ControlFrame(k.command, body));
      break;
    }
    // An unknown key name leaves no frame, so the message stays invalid.
    if (out.frames.empty()) return out;
  } else if (t == "text" || t == "phrase") {
    auto text = StringField(m, "text");
    if (!text) return out;
    // A phrase is one command: only its first piece counts (the server looks at 127 bytes).
    auto pieces = Utf8Pieces(*text, kTextPieceBytes);
    if (t == "phrase" && pieces.size() > 1) pieces.resize(1);
    // An empty text still sends one frame with empty input.
    if (pieces.empty()) pieces.emplace_back();
    // Text pieces become MESSAGEINPUT frames in order, and a phrase becomes a single EXECUTECMD
    // frame.
    for (const auto& piece : pieces) {
      OperBody b;
      b.set_input(piece);
      out.frames.push_back(
          ControlFrame(t == "text" ? SVR_CMD_MESSAGEINPUT : SVR_CMD_EXECUTECMD, OperBodyBytes(b)));
    }
  } else if (t == "list") {
    out.frames.push_back(ControlFrame(SVR_CMD_LIST));
    // Marks that this message asked for the program list.
    out.listRequest = true;
  } else if (t == "switch") {
    auto id = StringField(m, "app");
    if (!id) return out;
    // The id is the hex of the program's raw name as AppsMessage sent it, so the name goes back in
    // its original bytes. Bad hex or an empty name drops the message.
    auto name = FromHex(*id);
    if (!name || name->empty()) return out;
    AppBody b;
    b.set_app(*name);
    out.frames.push_back(ControlFrame(SVR_CMD_SWITCH, b.SerializeAsString()));
  } else if (t == "desktop") {
    AppBody b;
    // The desktop goes through the same switch command, with a URL in place of an app name.
    b.set_url("command://show_desktop");
    out.frames.push_back(ControlFrame(SVR_CMD_SWITCH, b.SerializeAsString()));
  } else {
    return out;
  }
  out.valid = true;
  return out;
}

std::optional<json> AppsMessage(const std::string& body, int codePage) {
  AppBody apps;
  // A body that does not parse gives nullopt; an empty list still gives a message.
  if (!apps.ParseFromString(body)) return std::nullopt;
  json list = json::array();
  const std::string& joined = apps.app();
  size_t at = 0;
  while (at < joined.size()) {
    size_t end = joined.find(',', at);
    if (end == std::string::npos) end = joined.size();
    std::string name = joined.substr(at, end - at);
    // Empty entries are skipped. Example: "a,,b" gives two apps.
    if (!name.empty()) {
      // The id is the hex of the unconverted bytes, so the name round-trips through FromHex even
      // if it does not convert well.
      list.push_back({{"name", base::AnsiToUtf8(name, codePage)}, {"id", HexOf(name)}});
    }
    at = end + 1;
  }
  return json{{"t", "apps"}, {"apps", list}};
}

std::string HexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::optional<std::string> FromHex(const std::string& hex) {
  // Odd lengths are refused. Both letter cases are accepted; "4a62" gives "Jb".
  if (hex.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string UploadRequestFrame(const std::string& utf8Name, int32_t size) {
  XFileBody body;
  body.set_name(utf8Name);
  body.set_size(size);
  return net::EncodeFrame(ReqHeadBytes(SVR_TYPE_XFILE, SVR_CMD_DEFAULT), body.SerializeAsString());
}

std::string UploadDataFrames(const uint8_t* data, size_t n, int32_t* seq) {
  std::string out;
  // Each piece of at most kUploadPieceBytes becomes one frame with an XFileHead instead of a
  // ReqHead. *seq keeps counting across calls, so the numbers stay continuous over a whole file. n
  // of 0 gives an empty string and leaves *seq unchanged.
  for (size_t at = 0; at < n; at += kUploadPieceBytes) {
    size_t len = std::min(kUploadPieceBytes, n - at);
    XFileHead head;
    head.set_flags(XFILE_FLAGS_XDATA);
    head.set_length(static_cast<int32_t>(len));
    XFileBody body;
    body.set_xseq((*seq)++);
    body.set_data(reinterpret_cast<const char*>(data + at), len);
    out += net::EncodeFrame(head.SerializeAsString(), body.SerializeAsString());
  }
  return out;
}

std::optional<ParsedFrame> TakeFrame(std::string& buffer, bool* malformed) {
  *malformed = false;
  if (buffer.empty()) return std::nullopt;
  // A first byte other than the start marker means the stream is out of step, and it is reported
  // as malformed.
  if (static_cast<uint8_t>(buffer[0]) != net::kFrameStart) {
    *malformed = true;
    return std::nullopt;
  }
  // Too few bytes for the header means waiting for more; it is not malformed.
  if (buffer.size() < net::kFrameHeaderSize) return std::nullopt;
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(buffer[at])) << 24) | (uint32_t(uint8_t(buffer[at + 1])) << 16) |
           (uint32_t(uint8_t(buffer[at + 2])) << 8) | uint32_t(uint8_t(buffer[at + 3]));
  };
  // The head and body lengths are big-endian 32-bit values at offsets 1 and 5, right after the
  // start byte.
  uint32_t headLength = be32(1), bodyLength = be32(5);
  // Answers on these connections are small (a list of program names at most).
  constexpr uint32_t kLimit = 1 << 20;
  // The limit is checked before the body is waited for, so a huge claimed length is refused at
  // once. It also keeps the sum below from overflowing.
  if (headLength > kLimit || bodyLength > kLimit) {
    *malformed = true;
    return std::nullopt;
  }
  size_t total = net::kFrameOverhead + headLength + bodyLength;
  if (buffer.size() < total) return std::nullopt;
  if (static_cast<uint8_t>(buffer[total - 1]) != net::kFrameEnd) {
    *malformed = true;
    return std::nullopt;
  }
  ParsedFrame f;
  f.head = buffer.substr(net::kFrameHeaderSize, headLength);
  f.body = buffer.substr(net::kFrameHeaderSize + headLength, bodyLength);
  // Only a complete, well-formed frame is removed from the buffer; every other outcome leaves the
  // buffer unchanged.
  buffer.erase(0, total);
  return f;
}

}  // namespace zt::web
