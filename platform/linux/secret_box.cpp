#include "platform/linux/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zt::platform::linux_desktop {
namespace {

constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;

bool ReadAll(int fd, unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Guards key bytes on the stack: wiped whatever way the scope is left.
struct KeyBuffer {
  unsigned char bytes[kKeyBytes];
  ~KeyBuffer() { sodium_memzero(bytes, sizeof bytes); }
};

}  // namespace

SecretBox::SecretBox(std::string dataDir) : dataDir_(std::move(dataDir)) {}

bool SecretBox::LoadKey(bool create, unsigned char* key) {
  std::string path = dataDir_ + "/secret.key";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT && create) {
    if (mkdir(dataDir_.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // Written under a temporary name and linked into place: a reader never sees half a key, and
    // of two processes creating it at once the first one's key wins.
    std::string temp = path + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int out = mkstemp(name.data());  // mode 0600
    if (out < 0) return false;
    randombytes_buf(key, kKeyBytes);
    bool ok = WriteAll(out, key, kKeyBytes) && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    if (ok) (void)link(name.data(), path.c_str());
    unlink(name.data());
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return false;
  struct stat info;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            info.st_size == static_cast<off_t>(kKeyBytes);
  if (ok && (info.st_mode & 077) != 0) ok = fchmod(fd, 0600) == 0;
  ok = ok && ReadAll(fd, key, kKeyBytes);
  close(fd);
  return ok;
}

std::string SecretBox::Protect(const std::string& clear) {
  std::lock_guard<std::mutex> guard(lock_);
  if (sodium_init() < 0) return kSecretMarker;
  KeyBuffer key;
  if (!LoadKey(true, key.bytes)) return kSecretMarker;
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    clear.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                        key.bytes);
  std::vector<char> text(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return std::string(kSecretMarker) + text.data();
}

std::optional<std::string> SecretBox::Unprotect(const std::string& stored) {
  const size_t markerLength = std::strlen(kSecretMarker);
  if (stored.compare(0, markerLength, kSecretMarker) != 0) return std::nullopt;
  std::lock_guard<std::mutex> guard(lock_);
  if (sodium_init() < 0) return std::string();
  std::string text = stored.substr(markerLength);
  std::vector<unsigned char> sealed(text.size());
  size_t length = 0;
  if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::string();
  }
  KeyBuffer key;
  if (!LoadKey(false, key.bytes)) return std::string();
  size_t cipherLength = length - crypto_secretbox_NONCEBYTES;
  std::string clear(cipherLength - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES, cipherLength,
                                 sealed.data(), key.bytes) != 0) {
    return std::string();
  }
  return clear;
}

}  // namespace zt::platform::linux_desktop
