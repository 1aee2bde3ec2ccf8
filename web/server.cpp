/*
 * Runs the browser remote's HTTP and WebSocket server on a single io_context thread. Impl::Accept
 * hands each socket to an HttpSession, which serves the public page files, checks the presented
 * secret with the AccessGuard, sets the cookie for /r/ links, serves icons, and passes an allowed
 * /ws upgrade to a WsSession. A WsSession logs in to the service over a control connection like a
 * phone, sends the page's messages there as frames, streams binary messages over a second file
 * connection, and relays answers to the page as JSON. Sessions, the connection count and the guard
 * belong to the server thread; the UI thread reaches it through secretLock and posted tasks.
 */
#include "web/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "base/clock.h"
#include "base/textconv.h"
#include "control/window_list.h"
#include "web/access.h"
#include "web/messages.h"
#include "web/page_files.h"
#include "web/png.h"

namespace zt::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

// Idle limit for reading one HTTP request; a WebSocket session removes it with expires_never.
constexpr auto kHttpTimeout = std::chrono::seconds(30);
// Sockets accepted while this many HttpSession and WsSession objects are alive are closed without
// an answer.
constexpr size_t kMaxConnections = 64;
// A larger WebSocket message fails the read, which ends the session.
constexpr size_t kMaxWsMessage = 256 * 1024;

class WsSession;

}  // namespace

struct WebServer::Impl {
  Impl(core::Core& c, const std::atomic<uint16_t>& sp) : core(c), servicePort(sp) {}
  ~Impl() { acceptor.reset(); }

  core::Core& core;
  // Refers to WebRemote's servicePort_ and is loaded at each connect, so a rebound service port is
  // picked up.
  const std::atomic<uint16_t>& servicePort;
  // Server thread only. Declared before the io_context: handlers it still holds when it is
  // destroyed release sessions, which count themselves out here.
  size_t connections = 0;
  // Keeps each WebSocket session alive from its handshake until End removes it; sessions that fail
  // the handshake are never added.
  std::set<std::shared_ptr<WsSession>> sessions;
  AccessGuard guard;
  // Written by Start and read by port() on the UI thread, hence atomic.
  std::atomic<uint16_t> boundPort{0};
  // Gives each session its login code "web-N", counting from 1.
  std::atomic<uint64_t> nextSession{1};

  mutable std::mutex secretLock;
  std::string secret;

  // Concurrency hint 1: only the server thread runs this context.
  asio::io_context ioc{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;

  std::string Secret() const {
    std::lock_guard<std::mutex> g(secretLock);
    return secret;
  }
  void Accept();
  void CloseSessions(const char* why);
  tcp::endpoint ServiceEndpoint() const {
    // With no bind address the service is reached on loopback, 127.0.0.1.
    uint32_t a = core.options.bindAddress ? core.options.bindAddress : 0x7F000001;
    return tcp::endpoint(asio::ip::address_v4(a), servicePort.load());
  }
};

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The secret a request presents: the link's path, else the cookie.
std::optional<std::string> PresentedSecret(const Request& req) {
  // For /r/SECRET the secret is the path after /r/, up to any query or fragment; /r/abc?x=1
  // presents abc. Other targets present the cookie's value, or nothing.
  std::string_view target(req.target().data(), req.target().size());
  if (target.substr(0, 3) == "/r/") {
    std::string_view s = target.substr(3);
    s = s.substr(0, s.find_first_of("?#"));
    return std::string(s);
  }
  auto it = req.find(http::field::cookie);
  if (it == req.end()) return std::nullopt;
  return CookieValue(std::string_view(it->value().data(), it->value().size()), kCookieName);
}

Response MakeResponse(const Request& req, http::status status, const std::string& type,
                      std::string body) {
  // Every response is marked no-store, forbids framing and sniffing, and limits content to the
  // page's own origin, data: images and WebSocket connections. Keep-alive follows the request.
  Response res{status, req.version()};
  res.set(http::field::server, "ztserver");
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Content-Security-Policy",
          "default-src 'self'; img-src 'self' data:; connect-src 'self' ws: wss:; "
          "frame-ancestors 'none'");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response Refused(const Request& req) {
  return MakeResponse(req, http::status::forbidden, "text/plain; charset=utf-8",
                      "403 没有访问权限：请用电脑上“网页遥控”显示的链接或二维码打开。\n");
}

std::string Header(const Request& req, http::field f) {
  auto it = req.find(f);
  return it == req.end() ? std::string() : std::string(it->value().data(), it->value().size());
}

// The record of one service connection in core::BridgePeers, kept while its socket is open.
class BridgeRecord {
 public:
  explicit BridgeRecord(core::BridgePeers& peers) : peers_(peers) {}
  ~BridgeRecord() { Reset(); }
  BridgeRecord(const BridgeRecord&) = delete;
  BridgeRecord& operator=(const BridgeRecord&) = delete;

  // Set first removes any earlier entry, so a reconnect never leaves two entries for one record.
  void Set(const net::Ipv4Endpoint& local, uint32_t pageAddress) {
    Reset();
    peers_.Add(local, pageAddress);
    local_ = local;
  }
  void Reset() {
    if (local_) peers_.Remove(*local_);
    local_.reset();
  }

 private:
  core::BridgePeers& peers_;
  std::optional<net::Ipv4Endpoint> local_;
};

// ---- one page's WebSocket session and its two service connections ----

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(WebServer::Impl& server, tcp::socket socket, std::string userAgent)
      : server_(server),
        pageAddress_(PageAddress(socket)),
        ws_(std::move(socket)),
        bridge_(server.ioc),
        bridgeRecord_(server.core.bridgePeers),
        upload_(server.ioc),
        uploadRecord_(server.core.bridgePeers),
        userAgent_(std::move(userAgent)),
        code_("web-" + std::to_string(server.nextSession++)) {}

  // The connection is counted here and uncounted in the destructor. A failed handshake calls End
  // and drops the last reference when the handler returns.
  void Run(Request req) {
    ++server_.connections;
    // Beast's suggested server timeouts: handshake and idle limits with keep-alive pings.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxWsMessage);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->End();
      self->server_.sessions.insert(self);
      // The first message tells the page whether the PC requires authentication and gives the PC's
      // name, converted from the code page to UTF-8.
      json hello{
          {"t", "hello"},
          {"auth", self->server_.core.theConfig.Snapshot().isauth()},
          {"pc", base::AnsiToUtf8(self->server_.core.host.pcName, self->server_.core.codePage)}};
      self->SendJson(hello);
      self->Read();
    });
  }

  // Tells the page why and closes everything (a new link, the server stopping).
  void Close(const char* why) {
    // Sends "bye" first, drops both service connections, and starts the closing handshake only
    // after the queued messages are written.
    if (ended_) return;
    SendJson({{"t", "bye"}, {"why", why}});
    closing_ = true;
    CloseServiceConnections();
    FlushOrClose();
  }

  ~WsSession() { --server_.connections; }

 private:
  enum class Login { kNone, kConnecting, kWaiting, kReady };

  // Returns 0 when the peer cannot be read or is not IPv4.
  static uint32_t PageAddress(const tcp::socket& socket) {
    beast::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    return !ec && peer.address().is_v4() ? peer.address().to_v4().to_uint() : 0;
  }

  // Connects `socket` to the service as the page's connection: its local end is bound and
  // recorded in BridgePeers before the service can see it.
  template <class Handler>
  void ConnectService(tcp::socket& socket, BridgeRecord& record, Handler&& done) {
    // Binding to port 0 before connecting fixes the local endpoint in advance, so the BridgePeers
    // entry exists before the service accepts the connection.
    tcp::endpoint to = server_.ServiceEndpoint();
    beast::error_code ec;
    if (!socket.is_open()) socket.open(tcp::v4(), ec);
    if (!ec) socket.bind(tcp::endpoint(to.address(), 0), ec);
    tcp::endpoint local;
    if (!ec) local = socket.local_endpoint(ec);
    if (ec) {
      // Errors are posted rather than handled in place, so done always runs from the io_context
      // and never inside this call.
      asio::post(server_.ioc, [done = std::forward<Handler>(done), ec]() mutable { done(ec); });
      return;
    }
    record.Set({local.address().to_v4().to_uint(), local.port()}, pageAddress_);
    socket.async_connect(to, std::forward<Handler>(done));
  }

  void Read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->End();
      self->OnMessage();
    });
  }

  void OnMessage() {
    // The buffer is emptied before the next read so messages never run together.
    std::string data = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (!ws_.got_text()) {
      // Upload data: the next message is read only when this one is on its way to the PC.
      if (UploadData(data)) return;
      return Read();
    }
    // Parsing without exceptions turns bad JSON into a discarded value, which gives an empty type
    // and no action.
    json m = json::parse(data, nullptr, false);
    std::string type = m.is_object() && m.contains("t") && m["t"].is_string()
                           ? m["t"].get<std::string>()
                           : std::string();
    if (type == "login") {
      StartLogin(m);
    } else if (type == "file") {
      StartUpload(m);
    } else if (login_ == Login::kReady) {
      Translation t = TranslateMessage(m);
      if (t.valid) {
        // Each list request is counted so that its answer frame can be turned into an "apps"
        // message.
        if (t.listRequest) ++listsPending_;
        for (auto& f : t.frames) SendBridge(std::move(f));
      }
    }
    Read();
  }

  // ---- the control connection (a phone login over loopback) ----

  void StartLogin(const json& m) {
    // Only one login runs at a time; another "login" while connecting, waiting or logged in is
    // ignored.
    if (login_ != Login::kNone) return;
    LoginRequest login = PlatformFromUserAgent(userAgent_);
    if (m.contains("user") && m["user"].is_string()) login.user = m["user"].get<std::string>();
    if (m.contains("password") && m["password"].is_string()) {
      login.password = m["password"].get<std::string>();
    }
    login_ = Login::kConnecting;
    ConnectService(bridge_, bridgeRecord_,
                   [self = shared_from_this(), login](beast::error_code ec) {
                     // If the session closed in the meantime, CloseServiceConnections has already
                     // taken care of the socket.
                     if (self->ended_ || self->closing_) return;
                     if (ec) {
                       // A failed connect returns to kNone so the page can try again; code -1
                       // marks a failure that did not come from the service.
                       self->login_ = Login::kNone;
                       self->SendJson({{"t", "login"}, {"ok", false}, {"code", -1}});
                       return;
                     }
                     beast::error_code ignored;
                     self->bridge_.set_option(tcp::no_delay(true), ignored);
                     self->login_ = Login::kWaiting;
                     // The login frame is always written first, and ReadBridge then waits for its
                     // answer.
                     self->SendBridge(LoginFrame(login, self->code_, self->server_.core.codePage));
                     self->ReadBridge();
                   });
  }

  void SendBridge(std::string frame) {
    // Frames are queued and only one async_write is in flight; WriteBridge's handler continues
    // with the next frame in order.
    bridgeOut_.push_back(std::move(frame));
    if (bridgeOut_.size() == 1) WriteBridge();
  }

  void WriteBridge() {
    asio::async_write(bridge_, asio::buffer(bridgeOut_.front()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->BridgeEnded();
                        self->bridgeOut_.pop_front();
                        if (!self->bridgeOut_.empty()) self->WriteBridge();
                      });
  }

  void ReadBridge() {
    bridge_.async_read_some(asio::buffer(bridgeChunk_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->BridgeEnded();
                              self->bridgeIn_.append(self->bridgeChunk_.data(), n);
                              if (!self->OnBridgeFrames()) return self->BridgeEnded();
                              self->ReadBridge();
                            });
  }

  // false: the connection carries something that is not a frame.
  bool OnBridgeFrames() {
    // Takes every complete frame from bridgeIn_ and leaves partial bytes for the next read. While
    // waiting, the first frame is the login answer. Afterwards only frames answering list requests
    // are used, one per pending request, and the rest are dropped.
    for (;;) {
      bool malformed = false;
      auto frame = TakeFrame(bridgeIn_, &malformed);
      if (malformed) return false;
      if (!frame) return true;
      if (login_ == Login::kWaiting) {
        RspHead head;
        if (!head.ParseFromString(frame->head)) return false;
        if (head.retcode() == RET_CODE_SUCC) {
          login_ = Login::kReady;
          SendJson({{"t", "login"}, {"ok", true}});
        } else {
          // Another try gets a fresh connection.
          SendJson({{"t", "login"}, {"ok", false}, {"code", static_cast<int>(head.retcode())}});
          // refused_ keeps BridgeEnded from closing the page, so the user can try again on a new
          // connection.
          refused_ = true;
          return false;
        }
      } else if (listsPending_ > 0) {
        --listsPending_;
        if (auto apps = AppsMessage(frame->body, server_.core.codePage)) SendJson(*apps);
      }
    }
  }

  void BridgeEnded() {
    if (ended_ || closing_) return;
    bool wasReady = login_ == Login::kReady;
    beast::error_code ignored;
    bridge_.close(ignored);
    bridgeRecord_.Reset();
    // A fresh socket replaces the closed one so that ConnectService can open it for the next
    // login.
    bridge_ = tcp::socket(server_.ioc);
    bridgeOut_.clear();
    bridgeIn_.clear();
    listsPending_ = 0;
    login_ = Login::kNone;
    if (refused_) {
      refused_ = false;
      return;
    }
    // The PC closed the session (devices page, restart, exit): the page does not come back by
    // itself.
    if (wasReady) Close("closed");
  }

  // ---- uploads: a file connection of the phone protocol ----

  void StartUpload(const json& m) {
    // Every rejection answers state "failed"; a second file while one is uploading is refused.
    auto fail = [this] { SendJson({{"t", "file"}, {"state", "failed"}}); };
    if (login_ != Login::kReady || uploading_) return fail();
    if (!m.contains("name") || !m["name"].is_string() || !m.contains("size") ||
        !m["size"].is_number_unsigned()) {
      return fail();
    }
    uint64_t size = m["size"].get<uint64_t>();
    // The size must fit the int32 of the upload request, so at most 2^31-1 bytes.
    if (size > 0x7FFFFFFFu) return fail();
    uploading_ = true;
    uploadSize_ = static_cast<int64_t>(size);
    uploadSent_ = 0;
    uploadSeq_ = 0;
    uploadReady_ = false;
    std::string first =
        UploadRequestFrame(m["name"].get<std::string>(), static_cast<int32_t>(size));
    // The service answers the XFILE frame with one frame, and data is accepted only after that
    // answer reports success.
    ConnectService(upload_, uploadRecord_,
                   [self = shared_from_this(), first](beast::error_code ec) {
                     if (ec || self->ended_) return self->UploadEnded(false);
                     // The frame is held in a shared_ptr so its buffer outlives the async write.
                     auto frame = std::make_shared<std::string>(first);
                     asio::async_write(self->upload_, asio::buffer(*frame),
                                       [self, frame](beast::error_code ec2, size_t) {
                                         if (ec2) return self->UploadEnded(false);
                                         self->ReadUpload();
                                       });
                   });
  }

  void ReadUpload() {
    upload_.async_read_some(asio::buffer(uploadChunk_), [self = shared_from_this()](
                                                            beast::error_code ec, size_t n) {
      // A read error ends the upload. It counts as done only when the service was ready, all the
      // declared bytes were sent, and the service closed normally with eof.
      if (ec)
        return self->UploadEnded(self->uploadReady_ && self->uploadSent_ == self->uploadSize_ &&
                                 ec == asio::error::eof);
      // Once ready, further reads only watch for the service closing the connection.
      if (self->uploadReady_) return self->ReadUpload();  // nothing else is expected
      self->uploadIn_.append(self->uploadChunk_.data(), n);
      bool malformed = false;
      auto frame = TakeFrame(self->uploadIn_, &malformed);
      if (malformed) return self->UploadEnded(false);
      if (!frame) return self->ReadUpload();
      RspHead head;
      if (!head.ParseFromString(frame->head) || head.retcode() != RET_CODE_SUCC) {
        return self->UploadEnded(false);
      }
      self->uploadReady_ = true;
      self->SendJson({{"t", "file"}, {"state", "ready"}});
      if (self->uploadSize_ == 0) {
        // The receiver waits for one frame (or the end) before it counts 0 of 0 as done.
        XFileHead fini;
        fini.set_flags(XFILE_FLAGS_XFINI);
        auto frame2 = std::make_shared<std::string>(net::EncodeFrame(fini.SerializeAsString(), ""));
        // The write's result is ignored here; the closing read reports success or failure.
        asio::async_write(self->upload_, asio::buffer(*frame2),
                          [self, frame2](beast::error_code, size_t) {});
      }
      self->ReadUpload();
    });
  }

  // true when the data is being written (the WebSocket is read again once it is).
  bool UploadData(const std::string& data) {
    // A false result lets OnMessage read on, so binary messages with no upload ready are dropped.
    if (!uploading_ || !uploadReady_ || data.empty()) return false;
    // Data beyond the declared size fails the upload. With size 100 and 90 sent, a 20-byte message
    // ends it.
    if (uploadSent_ + static_cast<int64_t>(data.size()) > uploadSize_) {
      UploadEnded(false);
      return false;
    }
    auto frames = std::make_shared<std::string>(
        UploadDataFrames(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &uploadSeq_));
    uploadSent_ += static_cast<int64_t>(data.size());
    asio::async_write(
        upload_, asio::buffer(*frames),
        [self = shared_from_this(), frames](beast::error_code ec, size_t) {
          if (self->ended_) return;
          if (ec) {
            self->UploadEnded(false);
          } else {
            self->SendJson({{"t", "file"}, {"state", "progress"}, {"done", self->uploadSent_}});
          }
          // The page's next message is read only now, so at most one upload message is in flight
          // to the PC.
          self->Read();
        });
    return true;
  }

  void UploadEnded(bool ok) {
    // Only the first end counts; later calls are ignored.
    if (!uploading_) return;
    uploading_ = false;
    uploadReady_ = false;
    uploadIn_.clear();
    beast::error_code ignored;
    upload_.close(ignored);
    uploadRecord_.Reset();
    upload_ = tcp::socket(server_.ioc);
    if (!ended_) SendJson({{"t", "file"}, {"state", ok ? "done" : "failed"}});
  }

  // ---- the page's side ----

  void SendJson(const json& m) {
    // Once the close handshake is under way no write may start beside it.
    if (ended_ || closeStarted_) return;
    // Invalid UTF-8 in strings is replaced rather than raising an exception.
    out_.push_back(m.dump(-1, ' ', false, json::error_handler_t::replace));
    // One write is in flight at a time, and Write drains the queue in order.
    if (out_.size() == 1) Write();
  }

  void Write() {
    ws_.text(true);
    ws_.async_write(asio::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec) return self->End();
                      self->out_.pop_front();
                      if (!self->out_.empty()) return self->Write();
                      // A pending Close starts the closing handshake once the queue has drained.
                      if (self->closing_) self->FlushOrClose();
                    });
  }

  void FlushOrClose() {
    if (!out_.empty() || ended_ || closeStarted_) return;  // Write() comes back when empty
    closeStarted_ = true;
    ws_.async_close(websocket::close_code::normal,
                    [self = shared_from_this()](beast::error_code) { self->End(); });
  }

  void CloseServiceConnections() {
    beast::error_code ignored;
    bridge_.close(ignored);
    bridgeRecord_.Reset();
    upload_.close(ignored);
    uploadRecord_.Reset();
  }

  // The single final step: it closes both service connections and the TCP socket and drops the
  // server's reference. The object then lives only until the last handler holding it returns.
  void End() {
    if (ended_) return;
    ended_ = true;
    CloseServiceConnections();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    server_.sessions.erase(shared_from_this());
  }

  WebServer::Impl& server_;
  const uint32_t pageAddress_;  // what the service counts the page's connections as
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  bool ended_ = false;
  bool closing_ = false;
  bool closeStarted_ = false;

  tcp::socket bridge_;
  BridgeRecord bridgeRecord_;
  std::deque<std::string> bridgeOut_;
  std::string bridgeIn_;
  std::array<char, 4096> bridgeChunk_{};
  Login login_ = Login::kNone;
  bool refused_ = false;
  // The number of list answers still expected on the control connection.
  int listsPending_ = 0;

  tcp::socket upload_;
  BridgeRecord uploadRecord_;
  std::string uploadIn_;
  std::array<char, 512> uploadChunk_{};
  bool uploading_ = false;
  bool uploadReady_ = false;
  int64_t uploadSize_ = 0;
  int64_t uploadSent_ = 0;
  int32_t uploadSeq_ = 0;

  const std::string userAgent_;
  const std::string code_;
};

// ---- one HTTP connection: the page's files, the icons, the WebSocket handshake ----

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(WebServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    // This address text goes to AccessGuard and is empty if the peer cannot be read.
    address_ = ec ? std::string() : ep.address().to_string();
    ++server_.connections;
  }
  ~HttpSession() { --server_.connections; }

  void Read() {
    // A fresh parser for each request, with 4 KiB body and 8 KiB header limits bounding what one
    // request can make the server hold.
    parser_.emplace();
    parser_->body_limit(4096);
    parser_->header_limit(8192);
    stream_.expires_after(kHttpTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->Shut();
                       self->OnRequest(self->parser_->release());
                     });
  }

 private:
  void OnRequest(Request req) {
    std::string path(req.target().data(), req.target().size());
    // The query is dropped for routing, while the secret and the /ws check use the full target.
    path = path.substr(0, path.find('?'));
    bool readOnly = req.method() == http::verb::get || req.method() == http::verb::head;
    // Public page files need no secret; upgrades and every other path go through the access check.
    if (readOnly && !websocket::is_upgrade(req) && IsPublicPageFile(path)) {
      return Send(Page(req, path));
    }
    std::string secret = server_.Secret();
    // Check receives the client's address, the secret from the path or cookie, the current secret
    // and the time in milliseconds.
    Access access = server_.guard.Check(address_, PresentedSecret(req), secret, base::SteadyMs());
    if (access != Access::kAllowed) return Send(Refused(req));
    if (websocket::is_upgrade(req)) {
      std::string target(req.target().data(), req.target().size());
      // Only an upgrade whose exact target is /ws and whose Origin passes for this Host becomes a
      // session.
      if (target != "/ws" ||
          !OriginAllowed(Header(req, http::field::origin), Header(req, http::field::host))) {
        return Send(Refused(req));
      }
      // The WebSocket sets its own timeouts, so the HTTP deadline must not cut it off.
      stream_.expires_never();
      auto session = std::make_shared<WsSession>(server_, stream_.release_socket(),
                                                 Header(req, http::field::user_agent));
      session->Run(std::move(req));
      return;
    }
    if (!readOnly) {
      return Send(MakeResponse(req, http::status::method_not_allowed, "text/plain", "405\n"));
    }
    const std::string& target = path;
    if (target.rfind("/r/", 0) == 0) {
      // The link: the secret goes into the cookie, the page drops it from the address bar.
      Response res = Page(req, "/");
      res.set(http::field::set_cookie, SecretCookie(secret));
      return Send(std::move(res));
    }
    // The rest of the path after /icon/ names the program.
    if (target.rfind("/icon/", 0) == 0) return Send(Icon(req, target.substr(6)));
    Send(Page(req, target));
  }

  Response Page(const Request& req, const std::string& target) {
    // / serves /index.html, and unknown paths get 404.
    const PageFile* f = FindPageFile(target == "/" ? "/index.html" : target);
    if (!f) return MakeResponse(req, http::status::not_found, "text/plain", "404\n");
    Response res = MakeResponse(req, http::status::ok, f->type,
                                std::string(reinterpret_cast<const char*>(f->data), f->size));
    // HEAD keeps the headers, including the length set by prepare_payload, but sends no body.
    if (req.method() == http::verb::head) res.body().clear();
    return res;
  }

  // /icon/<hex of the program's name>.png: the listed program's icon as a PNG.
  Response Icon(const Request& req, std::string name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
      name.resize(name.size() - 4);
    // Bad hex, programs not in the list, missing icons and bitmaps IconToPng rejects all end in
    // 404.
    auto ansi = FromHex(name);
    std::optional<std::string> png;
    if (ansi) {
      if (auto entry = control::FindAppEntry(server_.core, *ansi)) {
        if (auto icon = server_.core.desktop.GetFileIcon(entry->path)) png = IconToPng(*icon);
      }
    }
    if (!png) return MakeResponse(req, http::status::not_found, "text/plain", "404\n");
    return MakeResponse(req, http::status::ok, "image/png", std::move(*png));
  }

  void Send(Response res) {
    // The handler holds the shared_ptr, so the response lives until the write ends.
    auto sp = std::make_shared<Response>(std::move(res));
    http::async_write(stream_, *sp, [self = shared_from_this(), sp](beast::error_code ec, size_t) {
      // The connection closes after an error or when the response requires it (no keep-alive);
      // otherwise the next request is read.
      if (ec || sp->need_eof()) return self->Shut();
      self->Read();
    });
  }

  void Shut() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  WebServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string address_;
};

}  // namespace

void WebServer::Impl::Accept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    // A closed acceptor ends the accept loop, while other errors are skipped and accepting
    // continues.
    if (ec == asio::error::operation_aborted || !acceptor || !acceptor->is_open()) return;
    if (!ec) {
      if (connections >= kMaxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<HttpSession>(*this, std::move(socket))->Read();
      }
    }
    Accept();
  });
}

void WebServer::Impl::CloseSessions(const char* why) {
  // Iterates over a copy because Close can reach End, which erases from sessions.
  auto copy = sessions;
  for (auto& s : copy) s->Close(why);
}

WebServer::WebServer(core::Core& core, const std::atomic<uint16_t>& servicePort)
    : core_(core), servicePort_(servicePort) {}

WebServer::~WebServer() {
  Stop();
}

int WebServer::Start(uint32_t bindAddress, uint16_t port, const std::string& secret,
                     std::string* error) {
  // A second Start while running succeeds without effect, keeping the old port and secret.
  if (impl_) return 0;
  // A fresh io_context each time: nothing of a stopped server's sessions can run again.
  auto impl = std::make_unique<Impl>(core_, servicePort_);
  impl->secret = secret;
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4(bindAddress), port);
  impl->acceptor.emplace(impl->ioc);
  impl->acceptor->open(ep.protocol(), ec);
  if (!ec) impl->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor->bind(ep, ec);
  if (!ec) impl->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = ec.message();
    return -1;
  }
  // With port 0 the system picks a free port, and the actual one is read back here.
  impl->boundPort = impl->acceptor->local_endpoint(ec).port();
  impl->Accept();
  Impl* raw = impl.get();
  // raw stays valid because impl_ owns the Impl until Stop has joined this thread.
  impl->thread = std::thread([raw] { raw->ioc.run(); });
  impl_ = std::move(impl);
  return 0;
}

void WebServer::SetSecret(const std::string& secret) {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> g(impl_->secretLock);
    impl_->secret = secret;
  }
  // The guard's state is reset along with the change of secret.
  impl_->guard.Reset();
  // The sessions are closed on the server thread, which owns them.
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->CloseSessions("link"); });
}

void WebServer::Stop() {
  if (!impl_) return;
  // Shutdown runs on the server thread: the pending accept is cancelled, the sessions are told why
  // and released, and the loop stops.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ignored;
    if (impl->acceptor) impl->acceptor->close(ignored);
    impl->CloseSessions("stopped");
    impl->sessions.clear();
    // Whatever is still open ends with the io_context.
    impl->ioc.stop();
  });
  // Waits until the thread leaves run(); the Impl is then destroyed along with its io_context and
  // any handlers it still holds.
  impl_->thread.join();
  impl_.reset();
}

uint16_t WebServer::port() const {
  return impl_ ? impl_->boundPort.load() : 0;
}

}  // namespace zt::web
