/*
 * Resolves the user's home, config and desktop folders from the environment, the account database
 * and user-dirs.dirs, and writes or removes an autostart desktop entry. DesktopFolder and
 * SetAutostart both build on ConfigFolder, which falls back to HomeFolder. SetAutostart creates
 * the autostart folder with MakeFolders, quotes the program with DesktopExecArgument and hands the
 * finished text to WriteFileAtomically.
 */
#include "platform/linux/xdg_paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/system.h"

namespace zt::platform::linux_desktop {
namespace {

// False for an empty path, for a path that stat cannot read and for anything other than a
// directory; stat follows symbolic links, so a link to a folder counts.
bool IsFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir -p with mode 0700 for the parts it creates.
bool MakeFolders(const std::string& path) {
  // Calls mkdir on each prefix that ends before a slash and then on the whole path, so "/a/b"
  // tries "/a" and then "/a/b"; starting at 1 skips the root. Parts that exist give EEXIST and are
  // passed over, and the final check catches a part that exists but is not a folder.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(path);
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  // mkstemp replaces the six X's in place, which is why a writable copy of the name is made, and
  // it creates the file with owner-only permissions, hence the fchmod to 0644 below.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The content is flushed to disk before the rename, so the final name holds either the old file
  // or the complete new one.
  bool ok = done == content.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(name.data(), path.c_str()) == 0) return true;
  // On any failure the temporary file is removed and an existing entry at `path` is left
  // unchanged.
  unlink(name.data());
  return false;
}

}  // namespace

std::string HomeFolder() {
  auto home = GetEnvironment("HOME");
  if (home && !home->empty()) return *home;
  // If getpwuid_r fails, including when the record does not fit this buffer, the result is empty.
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return {};
}

std::string ConfigFolder() {
  auto xdg = GetEnvironment("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') return *xdg;
  return HomeFolder() + "/.config";
}

std::string DesktopFolder() {
  std::string home = HomeFolder();
  std::ifstream file(ConfigFolder() + "/user-dirs.dirs");
  std::string line, value;
  // Blank and comment lines are skipped after their leading blanks; the loop reads every line, so
  // the last matching entry wins.
  while (std::getline(file, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    static const std::string kKey = "XDG_DESKTOP_DIR=";
    if (line.compare(start, kKey.size(), kKey) != 0) continue;
    value = line.substr(start + kKey.size());
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
      value.pop_back();
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
  }
  std::string folder;
  // Example: "$HOME/Desktop" gives home + "/Desktop". "$HOMEX" does not match here and, being
  // relative, leaves folder empty, so the home folder is returned.
  if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
    folder = home + value.substr(5);
  } else if (!value.empty() && value[0] == '/') {
    folder = value;
  }
  // A trailing slash would give the core's joined paths a double separator.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return IsFolder(folder) ? folder : home;
}

std::string DesktopExecArgument(const std::string& program) {
  std::string quoted = "\"";
  for (char c : program) {
    // Example: /opt/a$b becomes "/opt/a\$b" here, and "/opt/a\\$b" in the Exec line once the
    // backslashes are doubled below.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal percent sign is doubled in Exec
    quoted += c;
  }
  quoted += '"';
  // The key's value is a string first: its backslashes are escaped once more.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

bool SetAutostart(bool enable, const std::string& program) {
  std::string folder = ConfigFolder() + "/autostart";
  std::string path = folder + "/ztserver.desktop";
  // Disabling succeeds when the entry was already absent.
  if (!enable) return unlink(path.c_str()) == 0 || errno == ENOENT;
  if (program.empty() || !MakeFolders(folder)) return false;
  std::string content =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=ZtServer\n"
      "Comment=Lets phones on the local network control this computer\n"
      "Exec=" +
      DesktopExecArgument(program) +
      // At log-in the program serves from the tray; its window opens from there when wanted.
      " --tray\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomically(path, content);
}

}  // namespace zt::platform::linux_desktop
