// The password at rest: sealed with a secret key kept in a file only the user can read.
//
// Stored form: "ztsb1:" followed by base64 of nonce || ciphertext (libsodium secret box). The
// key file <dataDir>/secret.key holds 32 random bytes; it is created with mode 0600 on first
// use, and tightened to 0600 when found readable by others.
//
// Threads: any; calls are serialised internally.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace zt::platform::linux_desktop {

inline constexpr const char* kSecretMarker = "ztsb1:";

class SecretBox {
 public:
  explicit SecretBox(std::string dataDir);

  // The stored form of `clear`. When no key can be had (the folder cannot be written) the
  // result is the bare marker, which opens to the empty string.
  std::string Protect(const std::string& clear);
  // nullopt when `stored` lacks the marker (a clear-text value); "" when it cannot be opened
  // (no key, another key, damaged).
  std::optional<std::string> Unprotect(const std::string& stored);

 private:
  // Reads the key, creating it first when `create` is set. False when there is none.
  bool LoadKey(bool create, unsigned char* key);

  std::mutex lock_;
  std::string dataDir_;
};

}  // namespace zt::platform::linux_desktop
