// Who may use the browser remote: the link's secret, the cookie that carries it, the count of
// wrong secrets per address and the WebSocket's origin.
//
// The secret is 128 random bits written as 32 lower-case hex digits. The link
// http://ADDR:PORT/r/SECRET hands it to a browser once; from then on the browser presents it in
// the cookie `kCookieName`. Every request without the current secret is refused, and an address
// that presented wrong secrets too often is refused for a while, even with the right one.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zt::web {

inline constexpr const char* kCookieName = "ztweb";
inline constexpr size_t kSecretBytes = 16;
inline constexpr size_t kSecretHexLength = 2 * kSecretBytes;
// Wrong secrets an address may present before it is refused, and for how long.
inline constexpr int kMaxWrongSecrets = 5;
inline constexpr int64_t kWrongSecretWindowMs = 10 * 60 * 1000;
inline constexpr int64_t kRefusalMs = 60 * 1000;

// A new secret from the platform's random source; nullopt when the source failed.
std::optional<std::string> NewSecret();
// Whether `text` has the form of a secret (32 lower-case hex digits).
bool IsSecretForm(std::string_view text);
// Compares in time independent of where the texts differ.
bool SecretsEqual(std::string_view a, std::string_view b);

// The value of cookie `name` in a Cookie header ("a=1; ztweb=..."); nullopt when absent.
std::optional<std::string> CookieValue(std::string_view header, std::string_view name);
// The Set-Cookie value that hands the secret to the browser: HttpOnly, SameSite=Strict, Path=/.
std::string SecretCookie(const std::string& secret);

// The page's files a browser fetches without credentials (the add-to-home-screen manifest and
// the icon it names): served without the secret. Nothing in them is secret or does anything.
bool IsPublicPageFile(std::string_view path);

// A WebSocket handshake is accepted only from a page of this server: Origin must be exactly
// "http://" + Host.
bool OriginAllowed(std::string_view origin, std::string_view host);

enum class Access {
  kAllowed,  // the current secret
  kMissing,  // no secret presented: refused, not counted
  kWrong,    // a wrong secret: refused and counted
  kBlocked,  // the address is refused for now
};

// The per-address count of wrong secrets. Thread-safe. Times are steady-clock milliseconds,
// passed in so that the rules can be checked without waiting.
class AccessGuard {
 public:
  // `presented`: the secret the request carries (link path or cookie), or nullopt.
  Access Check(const std::string& address, const std::optional<std::string>& presented,
               const std::string& secret, int64_t nowMs);
  // Forgets every address (a new link).
  void Reset();

 private:
  struct Record {
    int wrong = 0;
    int64_t firstWrongMs = 0;
    int64_t blockedUntilMs = 0;
  };
  std::mutex lock_;
  std::map<std::string, Record> records_;
};

}  // namespace zt::web
