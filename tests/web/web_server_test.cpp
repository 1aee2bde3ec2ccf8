// The browser remote in a real ztserver process on the simulated desktop, driven by an HTTP and
// WebSocket client over loopback: access refused without the secret, a session logged in like
// a phone, uploads through the receive path, a new link ending the old sessions.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ZtConfig.pb.h"
#include "tests/support/server_process.h"

namespace zt::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using nlohmann::json;

constexpr auto kWait = std::chrono::seconds(10);

std::string Fixture(const std::string& name) {
  return std::string(ZT_SOURCE_DIR) + "/tests/fixtures/control/" + name;
}

std::vector<json> ReadTrace(const std::string& path) {
  std::vector<json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

struct HttpReply {
  int status = 0;
  std::string setCookie;
  std::string body;
};

// One GET from `from` (a loopback address of its own, so that tests can be different peers).
HttpReply Get(uint16_t port, const std::string& target, const std::string& cookie = "",
              const std::string& from = "127.0.0.1") {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.socket().open(tcp::v4());
  stream.socket().bind(tcp::endpoint(asio::ip::make_address(from), 0));
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (!cookie.empty()) req.set(http::field::cookie, cookie);
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  HttpReply r;
  r.status = res.result_int();
  if (res.find(http::field::set_cookie) != res.end()) {
    r.setCookie = std::string(res[http::field::set_cookie]);
  }
  r.body = res.body();
  return r;
}

// A page's WebSocket, with bounded waits.
class Page {
 public:
  // false when the handshake was refused.
  bool Open(uint16_t port, const std::string& cookie, const std::string& origin = "",
            const std::string& from = "127.0.0.1") {
    auto& socket = ws_.next_layer().socket();
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::string host = "127.0.0.1:" + std::to_string(port);
    std::string o = origin.empty() ? "http://" + host : origin;
    ws_.set_option(websocket::stream_base::decorator([cookie, o](websocket::request_type& req) {
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      req.set(http::field::origin, o);
      req.set(http::field::user_agent, "Mozilla/5.0 (Linux; Android 14; Pixel 8)");
    }));
    beast::error_code ec;
    ws_.handshake(host, "/ws", ec);
    return !ec;
  }

  void Send(const json& m) { ws_.write(asio::buffer(m.dump())); }
  void SendBinary(const std::string& data) {
    ws_.binary(true);
    ws_.write(asio::buffer(data));
    ws_.text(true);
  }

  // The next message, or nullopt when the connection ended or nothing came in time.
  std::optional<json> Next() {
    beast::flat_buffer buffer;
    std::optional<json> got;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code ec, size_t) {
      done = true;
      if (!ec) got = json::parse(beast::buffers_to_string(buffer.data()));
    });
    ioc_.restart();
    ioc_.run_for(kWait);
    if (!done) {
      beast::get_lowest_layer(ws_).close();
      ioc_.restart();
      ioc_.run();
    }
    return got;
  }
  // The next message of type `t`, skipping others.
  std::optional<json> NextOf(const std::string& t) {
    while (auto m = Next()) {
      if ((*m)["t"] == t) return m;
    }
    return std::nullopt;
  }

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
};

class WebServerTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    trace_ = (fs::path(dir_.path()) / "trace.jsonl").string();
    std::vector<std::string> args{
        "--sim-desktop", Fixture("desktop.json"), "--trace", trace_, "--web-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(server_.Start(dir_.path(), args));
    auto ready = server_.readyLine();
    auto at = ready.find(" web=");
    ASSERT_NE(at, std::string::npos) << ready;
    port_ = static_cast<uint16_t>(std::stoi(ready.substr(at + 5)));
    secret_ = Link().substr(Link().rfind('/') + 1);
    ASSERT_EQ(secret_.size(), 32u);
  }
  std::string Link(const std::string& command = "web link") {
    server_.Send(command);
    auto line = server_.WaitForPrefix("web: on ");
    return line ? line->substr(line->find("http://")) : std::string();
  }
  std::string Cookie() const { return "ztweb=" + secret_; }
  // A logged-in page.
  std::unique_ptr<Page> LoggedIn(const json& login = {{"t", "login"}}) {
    auto page = std::make_unique<Page>();
    EXPECT_TRUE(page->Open(port_, Cookie()));
    auto hello = page->NextOf("hello");
    EXPECT_TRUE(hello);
    page->Send(login);
    auto reply = page->NextOf("login");
    EXPECT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "nothing");
    return page;
  }

  TempDir dir_;
  ServerProcess server_;
  std::string trace_;
  uint16_t port_ = 0;
  std::string secret_;
};

TEST_F(WebServerTest, NothingWithoutTheSecretAndTheLinkSetsAStrictCookie) {
  Start();
  for (const char* target : {"/", "/app.js", "/index.html", "/icon/6e6f7465706164.png", "/r/"}) {
    EXPECT_EQ(Get(port_, target).status, 403) << target;
  }
  EXPECT_EQ(Get(port_, "/", "ztweb=" + std::string(32, '0'), "127.0.0.3").status, 403);
  // Browsers fetch the home-screen manifest and its icon without cookies: only those two.
  HttpReply manifest = Get(port_, "/manifest.webmanifest");
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(json::parse(manifest.body)["icons"][0]["src"], "/icon.png");
  EXPECT_EQ(Get(port_, "/icon.png").status, 200);
  Page stranger;
  EXPECT_FALSE(stranger.Open(port_, ""));
  Page otherSite;
  EXPECT_FALSE(otherSite.Open(port_, Cookie(), "http://evil.example"));

  HttpReply link = Get(port_, "/r/" + secret_);
  EXPECT_EQ(link.status, 200);
  EXPECT_NE(link.body.find("<html"), std::string::npos);
  EXPECT_NE(link.setCookie.find(Cookie()), std::string::npos);
  EXPECT_NE(link.setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(link.setCookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(Get(port_, "/app.js", Cookie()).status, 200);
  EXPECT_EQ(Get(port_, "/manifest.webmanifest", Cookie()).status, 200);

  // Wrong secrets from one address: refused for a while, even with the right one; others not.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Get(port_, "/r/0123", "", "127.0.0.2").status, 403);
  EXPECT_EQ(Get(port_, "/r/" + secret_, "", "127.0.0.2").status, 403);
  EXPECT_EQ(Get(port_, "/r/" + secret_).status, 200);

  // Nothing of all this reached the desktop.
  server_.Send("devices");
  EXPECT_EQ(server_.WaitForPrefix("devices: "), "devices: 0");
  EXPECT_TRUE(ReadTrace(trace_).empty());
}

TEST_F(WebServerTest, ASessionIsAPhoneOnTheDevicesPageAndDrivesTheDesktop) {
  Start();
  auto page = LoggedIn();
  server_.Send("devices");
  auto row = server_.WaitForPrefix("device: ");
  ASSERT_TRUE(row);
  EXPECT_NE(row->find("web-"), std::string::npos);
  EXPECT_NE(row->find("浏览器-Android"), std::string::npos);

  page->Send({{"t", "move"}, {"dx", 7}, {"dy", -2}});
  page->Send({{"t", "button"}, {"action", "click"}, {"button", "right"}});
  page->Send({{"t", "text"}, {"text", "中a"}});
  page->Send({{"t", "list"}});
  auto apps = page->NextOf("apps");
  ASSERT_TRUE(apps);  // the answer follows everything sent before it
  ASSERT_GE((*apps)["apps"].size(), 1u);
  EXPECT_EQ((*apps)["apps"][0]["name"], "notepad");
  HttpReply icon =
      Get(port_, "/icon/" + (*apps)["apps"][0]["id"].get<std::string>() + ".png", Cookie());
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.body.substr(1, 3), "PNG");

  std::vector<json> events;
  for (auto& e : ReadTrace(trace_)) {
    if (e["ev"] != "notify") events.push_back(e);
  }
  // The fixture's focus is an ANSI window on code page 936: 中a is D6 D0 61 -> 0xD6D0, 0x6100.
  std::vector<json> want{
      {{"ev", "mouse"}, {"dx", 7}, {"dy", -2}, {"data", 0}, {"flags", 1}},
      {{"ev", "mouse"}, {"dx", 0}, {"dy", 0}, {"data", 0}, {"flags", 8}},
      {{"ev", "mouse"}, {"dx", 0}, {"dy", 0}, {"data", 0}, {"flags", 16}},
      {{"ev", "ime"}, {"unicode", false}, {"param", 0xD6D0}},
      {{"ev", "ime"}, {"unicode", false}, {"param", 0x6100}},
  };
  EXPECT_EQ(json(events), json(want));

  // Switching on the devices page ends the session; the page is told not to come back.
  server_.Send("disconnect " + row->substr(8, row->find(' ', 8) - 8));
  auto bye = page->NextOf("bye");
  ASSERT_TRUE(bye);
  EXPECT_EQ((*bye)["why"], "closed");
}

TEST_F(WebServerTest, UploadArrivesWholeAndANewLinkEndsTheOldOne) {
  Start();
  auto page = LoggedIn();
  std::string data;
  for (int i = 0; i < 150000; ++i) data += static_cast<char>(i * 7 + i / 256);
  page->Send({{"t", "file"}, {"name", "photo.bin"}, {"size", data.size()}});
  auto ready = page->NextOf("file");
  ASSERT_TRUE(ready);
  ASSERT_EQ((*ready)["state"], "ready");
  for (size_t at = 0; at < data.size(); at += 65536) page->SendBinary(data.substr(at, 65536));
  std::optional<json> state;
  while ((state = page->NextOf("file")) && (*state)["state"] == "progress") {
  }
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["state"], "done");
  server_.WaitForPrefix("transfer: ");
  fs::path saved = fs::path(dir_.path()) / "Desktop" / "photo.bin";
  std::ifstream in(saved, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, data);
  EXPECT_FALSE(fs::exists(saved.string() + ".part"));

  std::string old = Cookie();
  std::string link = Link("web link new");
  ASSERT_FALSE(link.empty());
  EXPECT_EQ(link.find(secret_), std::string::npos);
  auto bye = page->NextOf("bye");
  ASSERT_TRUE(bye);
  EXPECT_EQ((*bye)["why"], "link");
  EXPECT_EQ(Get(port_, "/", old).status, 403);
  EXPECT_EQ(Get(port_, link.substr(link.find("/r/"))).status, 200);
}

void WritePasswordLogin(const std::string& dataDir) {
  ZtConfig config;
  config.set_isauth(true);
  config.set_user("me");
  config.set_password("\xC3\xD8\xC3\xDC");  // 秘密 in code page 936, as the options page keeps it
  std::ofstream(fs::path(dataDir) / "conf.dat", std::ios::binary) << config.SerializeAsString();
}

TEST_F(WebServerTest, WithPasswordLoginThePageAsksForTheOptionsPagesUser) {
  WritePasswordLogin(dir_.path());
  Start();
  Page page;
  ASSERT_TRUE(page.Open(port_, Cookie()));
  auto hello = page.NextOf("hello");
  ASSERT_TRUE(hello);
  EXPECT_EQ((*hello)["auth"], true);
  struct {
    const char* user;
    const char* password;
    json expect;
  } tries[] = {
      {"you", "秘密", {{"t", "login"}, {"ok", false}, {"code", 100}}},
      {"me", "x", {{"t", "login"}, {"ok", false}, {"code", 101}}},
      {"me", "秘密", {{"t", "login"}, {"ok", true}}},
  };
  for (const auto& t : tries) {
    page.Send({{"t", "login"}, {"user", t.user}, {"password", t.password}});
    EXPECT_EQ(page.NextOf("login"), t.expect) << t.user << " " << t.password;
  }
  // Device-list changes print their own count lines too: wait for the one that shows the page.
  server_.Send("devices");
  EXPECT_TRUE(server_.WaitFor([](const std::string& l) { return l == "devices: 1"; }));
}

// With password login on, file and icon connections come only from an address with a logged-in
// phone. A page's connections to the service stand for the page's address, not the loopback one:
// a local process that never logged in still gets nothing while a page is logged in, and the
// page's own upload is served.
TEST_F(WebServerTest, ALoggedInPageOpensNoFileOrIconChannelsForLocalProcesses) {
  WritePasswordLogin(dir_.path());
  Start();
  Page page;
  ASSERT_TRUE(page.Open(port_, Cookie(), "", "127.0.0.2"));
  ASSERT_TRUE(page.NextOf("hello"));
  page.Send({{"t", "login"}, {"user", "me"}, {"password", "秘密"}});
  auto login = page.NextOf("login");
  ASSERT_TRUE(login && (*login)["ok"] == true);
  page.Send({{"t", "list"}});  // the window list the icon connections look programs up in
  ASSERT_TRUE(page.NextOf("apps"));

  fs::path local = fs::path(dir_.path()) / "local.txt";
  std::ofstream(local) << "from a local process";
  std::string host = "--host=127.0.0.1", port = "--port=" + std::to_string(server_.tcpPort());
  CommandResult sent = RunCommand({ZT_PHONE_BIN, host, port, "send", local.string()});
  EXPECT_NE(sent.status, 0) << sent.out;
  CommandResult icon = RunCommand({ZT_PHONE_BIN, host, port, "icon", "notepad", "-o",
                                   (fs::path(dir_.path()) / "n.ico").string()});
  EXPECT_NE(icon.status, 0) << icon.out;
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "Desktop" / "local.txt"));

  page.Send({{"t", "file"}, {"name", "page.txt"}, {"size", 4}});
  auto ready = page.NextOf("file");
  ASSERT_TRUE(ready);
  ASSERT_EQ((*ready)["state"], "ready");
  page.SendBinary("page");
  std::optional<json> state;
  while ((state = page.NextOf("file")) && (*state)["state"] == "progress") {
  }
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["state"], "done");
}

}  // namespace
}  // namespace zt::test
