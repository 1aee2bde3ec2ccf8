/*
 * Implements the browser remote's access rules. Secrets are made from platform random bytes and
 * compared without an early exit, cookies are parsed and built by hand, and WebSocket origins must
 * match the host exactly. AccessGuard keeps, under one mutex, a record per address holding the
 * wrong secrets of the current window and a block end time. Check first consults the record, then
 * the presented secret, and counts only wrong secrets. Reset drops every record.
 */
#include "web/access.h"

#include "platform/system.h"

namespace zt::web {

std::optional<std::string> NewSecret() {
  uint8_t bytes[kSecretBytes];
  // When the source fails, nullopt is returned and no partial secret.
  if (!platform::RandomBytes(bytes, sizeof bytes)) return std::nullopt;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    // High nibble first: byte 0x3c gives "3c", so 16 bytes give the 32 digits IsSecretForm
    // expects.
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

bool IsSecretForm(std::string_view text) {
  if (text.size() != kSecretHexLength) return false;
  for (char c : text) {
    // Upper-case hex is refused, since NewSecret writes only lower case.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  // Unequal lengths return at once. For equal lengths every byte is XORed into diff, so the time
  // does not depend on where the texts differ.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::string> CookieValue(std::string_view header, std::string_view name) {
  size_t at = 0;
  // The <= makes a header ending in ';' finish: the last empty pair moves at to size + 1. Example:
  // "a=1; ztweb=ab" splits at ';', the second pair loses its leading space, and the result is
  // "ab".
  while (at <= header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string_view::npos) end = header.size();
    std::string_view pair = header.substr(at, end - at);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    size_t eq = pair.find('=');
    // The first pair with a matching name wins, and a pair without '=' is skipped. Only leading
    // blanks are trimmed, so "ztweb =x" does not match.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      std::string_view value = pair.substr(eq + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      return std::string(value);
    }
    at = end + 1;
  }
  return std::nullopt;
}

std::string SecretCookie(const std::string& secret) {
  // Kept for a year so that a page added to the home screen still works; a new link ends it.
  return std::string(kCookieName) + "=" + secret +
         "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
}

bool IsPublicPageFile(std::string_view path) {
  return path == "/manifest.webmanifest" || path == "/icon.png";
}

bool OriginAllowed(std::string_view origin, std::string_view host) {
  if (host.empty()) return false;
  constexpr std::string_view kScheme = "http://";
  return origin.size() == kScheme.size() + host.size() &&
         origin.substr(0, kScheme.size()) == kScheme && origin.substr(kScheme.size()) == host;
}

Access AccessGuard::Check(const std::string& address, const std::optional<std::string>& presented,
                          const std::string& secret, int64_t nowMs) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = records_.find(address);
  if (it != records_.end()) {
    // A blocked address is refused before its secret is looked at, even when the secret is right.
    if (nowMs < it->second.blockedUntilMs) return Access::kBlocked;
    // Once the window since the first wrong secret has passed, the record starts over, which also
    // clears a block that has ended.
    if (nowMs - it->second.firstWrongMs > kWrongSecretWindowMs) it->second = Record{};
  }
  if (!presented) return Access::kMissing;
  // An empty current secret never matches, so every presented secret then counts as wrong. A match
  // erases the address's record.
  if (!secret.empty() && SecretsEqual(*presented, secret)) {
    if (it != records_.end()) records_.erase(it);
    return Access::kAllowed;
  }
  Record& r = records_[address];
  if (r.wrong == 0) r.firstWrongMs = nowMs;
  // Example: the fifth wrong secret in ten minutes sets the count back to 0 and blocks the address
  // for 60 seconds from now.
  if (++r.wrong >= kMaxWrongSecrets) {
    r.wrong = 0;
    r.blockedUntilMs = nowMs + kRefusalMs;
  }
  // Bounded: addresses that stopped trying are dropped once their window has passed.
  if (records_.size() > 4096) {
    for (auto i = records_.begin(); i != records_.end();) {
      // A record is stale when it is not blocked now and its window is over.
      bool stale = nowMs >= i->second.blockedUntilMs &&
                   nowMs - i->second.firstWrongMs > kWrongSecretWindowMs;
      i = stale ? records_.erase(i) : std::next(i);
    }
  }
  return Access::kWrong;
}

void AccessGuard::Reset() {
  std::lock_guard<std::mutex> g(lock_);
  records_.clear();
}

}  // namespace zt::web
