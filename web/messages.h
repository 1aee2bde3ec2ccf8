// The browser's messages and the phone-protocol frames they become.
//
// The page sends small JSON objects over its WebSocket, each with a type "t". Input messages are
// turned into the very control frames a phone sends, so that they reach the desktop through the
// same dispatcher, serialised with every phone's frames on the network thread. Pure functions:
// no socket, no thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Zentap.pb.h"

namespace zt::web {

// The user's login as the page sends it (UTF-8) and what the device row shows.
struct LoginRequest {
  std::string user;
  std::string password;
  std::string model;  // the browser's platform ("Android", "iPhone", ...)
  int32_t platform = PLAT_FORM_ANDROID;
};

// The browser's platform from its User-Agent: the model shown on the devices page and the
// platform value (iOS for Apple devices, Android otherwise).
LoginRequest PlatformFromUserAgent(const std::string& userAgent);

// The login frame of a browser session: name "浏览器" and the model in the code page, the user
// name and password converted to it (the settings hold them in that code page).
std::string LoginFrame(const LoginRequest& login, const std::string& code, int codePage);

// A control frame: ReqHead{SVR_TYPE_CONTROL, command} and the body (may be empty).
std::string ControlFrame(SvrCmd command, const std::string& body = "");

// What one page message asks for.
struct Translation {
  std::vector<std::string> frames;  // control frames to send, in order
  bool listRequest = false;         // a SVR_CMD_LIST is among them: its answer is awaited
  bool valid = false;               // false: not a message of the page (ignored)
};

// Input and desktop messages: move, wheel, button (down/up/click/dblclick), key, text, phrase,
// list, switch, desktop. Values out of range are clamped (moves and wheel) or make the message
// invalid (unknown names). `appName` of a switch is the hex form of the program's name in the
// code page, as the list answer gave it.
Translation TranslateMessage(const nlohmann::json& message);

// The list answer (RspHead + AppBody) as the page's "apps" message: each program's name in
// UTF-8 and its id (the hex of its code-page name, used for switching and for its icon).
std::optional<nlohmann::json> AppsMessage(const std::string& body, int codePage);

std::string HexOf(const std::string& bytes);
std::optional<std::string> FromHex(const std::string& hex);

// The first frame of an upload connection (XFILE with XFileBody{name, size}).
std::string UploadRequestFrame(const std::string& utf8Name, int32_t size);
// The data of an upload as XDATA frames that each fit the receiver's 2048-byte frame buffer.
// `seq` is the running frame number (advanced).
std::string UploadDataFrames(const uint8_t* data, size_t n, int32_t* seq);
// Largest data per XDATA frame.
inline constexpr size_t kUploadPieceBytes = 1900;

// A frame read from a service connection: head and body, or nullopt while incomplete. Takes
// the frame's bytes off the front of `buffer`. `malformed` is set for bytes that cannot be a
// frame.
struct ParsedFrame {
  std::string head;
  std::string body;
};
std::optional<ParsedFrame> TakeFrame(std::string& buffer, bool* malformed);

}  // namespace zt::web
