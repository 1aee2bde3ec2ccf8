/*
 * Owns the web server's lifetime and the persisted web settings for the UI thread. Start loads the
 * settings and starts the server when it is enabled or a port override is given. SetEnabled,
 * NewLink and EnsureSecret change settings_ and write them back through Save, which stores
 * storedEnabled_ rather than this run's state. error_ keeps the last failure's text for the UI.
 */
#include "web/remote.h"

#include "net/socket.h"
#include "web/access.h"
#include "web/server.h"

namespace zt::web {

WebRemote::WebRemote(core::Core& core, int portOverride)
    : core_(core), portOverride_(portOverride) {}

WebRemote::~WebRemote() {
  Stop();
}

void WebRemote::Start() {
  settings_ = LoadWebSettings(core_.desktop, core_.options.dataDir);
  storedEnabled_ = settings_.enabled;
  // The override switches only this run on; storedEnabled_ keeps the file's state, so Save does
  // not persist it.
  if (portOverride_ >= 0) settings_.enabled = true;
  if (settings_.enabled) StartServer();
}

bool WebRemote::EnsureSecret() {
  // A secret is created only when none is stored, and it is saved at once so the file holds the
  // secret the link shows.
  if (!settings_.secret.empty()) return true;
  auto secret = NewSecret();
  if (!secret) {
    error_ = "no random source";
    return false;
  }
  settings_.secret = *secret;
  return Save();
}

bool WebRemote::Save() {
  // --web-port is for this run only: the file keeps its own port and state.
  WebSettings stored = settings_;
  stored.enabled = storedEnabled_;
  if (!SaveWebSettings(core_.desktop, core_.options.dataDir, stored)) {
    error_ = "cannot write " + std::string(kWebSettingsFile);
    return false;
  }
  return true;
}

bool WebRemote::StartServer() {
  if (!EnsureSecret()) return false;
  // The WebServer is created once and reused after Stop; it reads servicePort_ by reference, so
  // later SetServicePort calls reach it.
  if (!server_) server_ = std::make_unique<WebServer>(core_, servicePort_);
  uint16_t port = portOverride_ >= 0 ? static_cast<uint16_t>(portOverride_) : settings_.port;
  std::string why;
  // If the server is already running, Start returns 0 without rebinding. A failure leaves the port
  // and the reason in error_.
  if (server_->Start(core_.options.bindAddress, port, settings_.secret, &why) != 0) {
    error_ = "port " + std::to_string(port) + ": " + why;
    return false;
  }
  error_.clear();
  return true;
}

bool WebRemote::SetEnabled(bool on) {
  settings_.enabled = on;
  storedEnabled_ = on;
  bool ok = true;
  if (on) {
    ok = StartServer();
  } else if (server_) {
    server_->Stop();
  }
  // Save runs even when the start failed, so the choice is still recorded; the result is true only
  // if both succeeded.
  return Save() && ok;
}

bool WebRemote::NewLink() {
  auto secret = NewSecret();
  if (!secret) {
    error_ = "no random source";
    return false;
  }
  settings_.secret = *secret;
  // A running server switches to the new secret and closes the old link's sessions; without a
  // server the secret is only saved.
  if (server_) server_->SetSecret(*secret);
  return Save();
}

void WebRemote::Stop() {
  if (server_) server_->Stop();
}

uint16_t WebRemote::port() const {
  return server_ ? server_->port() : 0;
}

std::string WebRemote::Link() const {
  uint16_t p = port();
  if (p == 0) return {};
  std::string host = core_.options.bindAddress ? net::Ipv4ToText(core_.options.bindAddress)
                                               : core_.host.hostAddressText;
  return "http://" + host + ":" + std::to_string(p) + "/r/" + settings_.secret;
}

}  // namespace zt::web
