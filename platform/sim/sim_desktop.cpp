/*
 * Implements Desktop as an in-memory model loaded from JSON: windows, focus, registry values,
 * icons, key mappings and drive devices. CreateSimDesktop parses the file and Load fills the
 * model. Queries are then answered from the model, and the actions that change state (restore,
 * activate, toggling the desktop) edit it under lock_. Input, launching and locking are accepted
 * and dropped. Secrets are hex-encoded behind a prefix, and the default desktop folder and the
 * autorun marker live under the data folder.
 */
#include "platform/sim/sim_desktop.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/system.h"

namespace zt::platform {
namespace {

namespace fs = std::filesystem;

// US keyboard, set 1.
uint16_t UsScanCode(uint16_t vk) {
  // A virtual key that is missing from the table maps to 0.
  static const std::map<uint16_t, uint16_t> table = {
      {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38},
      {0x1B, 0x01}, {0x20, 0x39}, {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D}, {0x28, 0x50},
      {0x2E, 0x53}, {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05},
      {0x35, 0x06}, {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A}, {0x41, 0x1E},
      {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
      {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32},
      {0x4E, 0x31}, {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F},
      {0x54, 0x14}, {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15},
      {0x5A, 0x2C}};
  auto it = table.find(vk);
  return it == table.end() ? 0 : it->second;
}

// One scripted window. The JSON keys of the same names fill it, and these defaults apply when a
// key is absent.
struct SimWindow {
  WindowHandle id = 0;
  std::string title;
  uint32_t pid = 0;
  std::string path;
  bool visible = true;
  bool owned = false;
  bool minimized = false;
};

// The defaults describe a 32x32 icon at 32 bits per pixel with a 4-byte mask row.
struct SimIcon {
  int width = 32;
  int height = 32;
  int bpp = 32;
  int maskBytesPerRow = 4;
  bool unreadable = false;
};

class SimDesktop : public Desktop {
 public:
  explicit SimDesktop(std::string dataDir) : dataDir_(std::move(dataDir)) {}

  bool Load(const nlohmann::json& j, std::string* error) {
    try {
      // Every field is read through value() with a default, so an empty object loads an empty
      // desktop. A field of the wrong type throws, and the catch below turns that into *error.
      const nlohmann::json windows = j.value("windows", nlohmann::json::array());
      for (const auto& w : windows) {
        SimWindow sw;
        sw.id = w.value("id", 0ull);
        sw.title = w.value("title", "");
        sw.pid = w.value("pid", 0u);
        sw.path = w.value("path", "");
        sw.visible = w.value("visible", true);
        sw.owned = w.value("owned", false);
        sw.minimized = w.value("minimized", false);
        windows_.push_back(sw);
      }
      std::string focus = j.value("focus", "unicode");
      if (focus != "unicode" && focus != "ansi" && focus != "none") {
        *error = "focus must be unicode, ansi or none";
        return false;
      }
      focus_ = focus;
      foreground_ = j.value("foreground", true);
      codePage_ = j.value("codepage", 936);
      // value() hands out copies: keep each alive while its items are walked.
      const nlohmann::json associations = j.value("associations", nlohmann::json::object());
      // Example: {".txt": "cmd"} stores ".txt" -> "SimFile.txt" and
      // "SimFile.txt\shell\open\command" -> "cmd". The "registry" entries are read afterwards and
      // can overwrite these.
      for (auto& [ext, cmd] : associations.items()) {
        registry_[ext] = "SimFile" + ext;
        registry_["SimFile" + ext + "\\shell\\open\\command"] = cmd.get<std::string>();
      }
      const nlohmann::json registry = j.value("registry", nlohmann::json::object());
      for (auto& [key, value] : registry.items()) {
        registry_[key] = value.get<std::string>();
      }
      const nlohmann::json icons = j.value("icons", nlohmann::json::object());
      for (auto& [path, ic] : icons.items()) {
        SimIcon si;
        si.width = ic.value("width", 32);
        si.height = ic.value("height", 32);
        si.bpp = ic.value("bpp", 32);
        // The default mask row rounds one bit per pixel up to a whole 16-bit word: width 32 gives
        // 4 bytes, width 16 gives 2 and width 17 gives 4.
        si.maskBytesPerRow = ic.value("mask_bpr", ((si.width + 15) / 16) * 2);
        si.unreadable = ic.value("unreadable", false);
        // One icon out of range rejects the whole file.
        if (si.width <= 0 || si.height <= 0 || si.width > 1024 || si.height > 1024 || si.bpp <= 0 ||
            si.bpp > 32 || si.maskBytesPerRow <= 0) {
          *error = "icon sizes out of range for " + path;
          return false;
        }
        icons_[path] = si;
      }
      for (uint16_t vk : j.value("unmapped_keys", std::vector<uint16_t>{})) unmapped_.insert(vk);
      // A "devices" object, even an empty one, replaces the list derived from window paths. Each
      // key such as "C:" becomes the root "C:\".
      if (j.contains("devices")) {
        hasDevices_ = true;
        for (auto& [drive, device] : j["devices"].items()) {
          devices_.push_back({drive + "\\", device.get<std::string>()});
        }
      }
      desktop_ = j.value("desktop", "");
    } catch (const std::exception& e) {
      *error = e.what();
      return false;
    }
    return true;
  }

  uint16_t MapVirtualKeyToScanCode(uint16_t vk) override {
    // Keys listed in "unmapped_keys" report 0 even when the table has an entry for them.
    if (unmapped_.count(vk)) return 0;
    return UsScanCode(vk);
  }
  void SendKeyboardInput(uint16_t, uint16_t, uint32_t) override {}
  void SendMouseInput(int32_t, int32_t, uint32_t, uint32_t) override {}

  FocusTarget GetFocusTarget() override {
    std::lock_guard<std::mutex> g(lock_);
    // A default FocusTarget stands for no focused window. Otherwise the fixed handle is reported,
    // with unicode true for "unicode" and false for "ansi".
    if (!foreground_ || focus_ == "none") return {};
    return {kFocusWindow, focus_ == "unicode"};
  }
  void SendImeChars(const FocusTarget&, const std::vector<uint32_t>&) override {}

  void ShellExecute(const std::string&, const std::string&, const std::string&, int) override {}
  void LockWorkStation() override {}
  // Only the flag flips; no window changes state.
  void ToggleDesktop() override {
    std::lock_guard<std::mutex> g(lock_);
    showingDesktop_ = !showingDesktop_;
  }

  std::optional<std::string> ReadClassesRootDefault(const std::string& key,
                                                    size_t maxBytes) override {
    std::lock_guard<std::mutex> g(lock_);
    auto it = registry_.find(key);
    // A missing key and a value of maxBytes bytes or more are both reported as absent.
    if (it == registry_.end() || it->second.size() >= maxBytes) return std::nullopt;
    return it->second;
  }

  // Windows come out in windows_ order, so one brought forward by SetForegroundWindow is listed
  // first. The minimised state is not reported here; IsIconic answers it.
  std::vector<TopLevelWindow> EnumTopLevelWindows() override {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<TopLevelWindow> out;
    for (const auto& w : windows_) {
      TopLevelWindow t;
      t.window = w.id;
      t.visible = w.visible;
      t.hasParentOrOwner = w.owned;
      t.title = w.title.substr(0, 127);
      t.processId = w.pid;
      out.push_back(t);
    }
    return out;
  }

  std::string GetProcessImagePath(uint32_t processId) override {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& w : windows_) {
      // The first window with that process id supplies the path, cut to 259 bytes. With no match
      // the result is an empty string.
      if (w.pid == processId) return w.path.substr(0, 259);
    }
    return {};
  }

  std::optional<std::vector<DosDevice>> GetDosDevices() override {
    std::lock_guard<std::mutex> g(lock_);
    if (hasDevices_) return devices_;
    // Paths in the file are already drive-letter paths: each drive stands for itself.
    std::vector<DosDevice> out;
    std::set<char> seen;
    for (const auto& w : windows_) {
      // Example: windows at "D:\a.exe" and "D:\b.exe" yield a single entry mapping "D:\" to "D:".
      // Paths without a drive letter are skipped.
      if (w.path.size() >= 2 && w.path[1] == ':' && seen.insert(w.path[0]).second) {
        out.push_back({std::string(1, w.path[0]) + ":\\", std::string(1, w.path[0]) + ":"});
      }
    }
    return out;
  }

  bool IsIconic(WindowHandle window) override {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& w : windows_) {
      // An unknown handle counts as not minimised.
      if (w.id == window) return w.minimized;
    }
    return false;
  }

  void RestoreWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& w : windows_) {
      // Every window with that id is restored, not only the first.
      if (w.id == window) w.minimized = false;
    }
  }

  void SetForegroundWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> g(lock_);
    // Moves the window to the front and keeps the order of the others; an unknown handle changes
    // nothing.
    for (size_t i = 0; i < windows_.size(); ++i) {
      if (windows_[i].id == window) {
        SimWindow w = windows_[i];
        windows_.erase(windows_.begin() + static_cast<long>(i));
        windows_.insert(windows_.begin(), w);
        return;
      }
    }
  }

  std::optional<IconImage> GetFileIcon(const std::string& path) override {
    SimIcon si;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = icons_.find(path);
      if (it == icons_.end()) return std::nullopt;
      si = it->second;
    }
    IconImage img;
    img.colour.width = si.width;
    img.colour.height = si.height;
    img.colour.bitsPerPixel = static_cast<uint16_t>(si.bpp);
    // Colour rows are rounded up to a 16-bit word. At 32 bits, 32 pixels give 128 bytes; at 24
    // bits, 3 pixels are 72 bits, rounded up to 80, so 10 bytes.
    img.colour.widthBytes = ((si.width * si.bpp + 15) / 16) * 2;
    img.mask.width = si.width;
    img.mask.height = si.height;
    img.mask.bitsPerPixel = 1;
    img.mask.widthBytes = si.maskBytesPerRow;
    // An unreadable icon keeps its sizes but carries no colour or mask bytes.
    if (!si.unreadable) {
      img.colour.bits.resize(static_cast<size_t>(img.colour.widthBytes) * si.height);
      for (size_t i = 0; i < img.colour.bits.size(); ++i) {
        // The byte pattern is fixed, so repeated calls return identical images.
        img.colour.bits[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
      }
      img.mask.bits.resize(static_cast<size_t>(img.mask.widthBytes) * si.height);
      for (size_t i = 0; i < img.mask.bits.size(); ++i) {
        img.mask.bits[i] = static_cast<uint8_t>((i % 3 == 0) ? 0xFF : 0x00);
      }
    }
    return img;
  }

  int AnsiCodePage() override { return codePage_; }

  std::string DesktopFolder() override {
    if (!desktop_.empty()) return desktop_;
    std::error_code ec;
    fs::path p = fs::path(dataDir_) / "Desktop";
    fs::create_directories(p, ec);
    return p.string();
  }

  // The simulated desktop has no user secret store: the value is only marked and hex-encoded,
  // so that the settings file round-trips exactly as with a real backend.
  std::string ProtectSecret(const std::string& clear) override {
    // Example: "ab" becomes "ztsim1:6162".
    static const char* hex = "0123456789abcdef";
    std::string out = "ztsim1:";
    for (unsigned char c : clear) {
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
    return out;
  }

  std::optional<std::string> UnprotectSecret(const std::string& stored) override {
    if (stored.rfind("ztsim1:", 0) != 0) return std::nullopt;
    std::string out;
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    // Reading starts after the seven-character prefix; an unpaired trailing character is not read.
    for (size_t i = 7; i + 1 < stored.size(); i += 2) {
      int hi = nib(stored[i]), lo = nib(stored[i + 1]);
      // Only lowercase hex digits are accepted. Any other pair gives an empty string, which
      // differs from the nullopt returned for a missing prefix.
      if (hi < 0 || lo < 0) return std::string();
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
  }

  void SetAutoRun(bool enable) override {
    std::error_code ec;
    fs::path p = fs::path(dataDir_) / "autorun";
    if (enable) {
      // The marker holds the running program's path. Disabling removes it, and a missing marker is
      // not an error.
      std::ofstream(p, std::ios::trunc) << ExecutablePath();
    } else {
      fs::remove(p, ec);
    }
  }

 private:
  // The handle reported as focused; it need not match any scripted window.
  static constexpr WindowHandle kFocusWindow = 0x1000;

  std::string dataDir_;
  std::mutex lock_;
  std::vector<SimWindow> windows_;
  // One of "unicode", "ansi" or "none", as Load checks.
  std::string focus_ = "unicode";
  bool foreground_ = true;
  int codePage_ = 936;
  // Maps a key to its default value; filled from "associations" first and then from "registry".
  std::map<std::string, std::string> registry_;
  std::map<std::string, SimIcon> icons_;
  std::set<uint16_t> unmapped_;
  bool hasDevices_ = false;
  std::vector<DosDevice> devices_;
  std::string desktop_;
  bool showingDesktop_ = false;
};

}  // namespace

std::unique_ptr<Desktop> CreateSimDesktop(const SimOptions& options, std::string* error) {
  auto sim = std::make_unique<SimDesktop>(options.dataDir);
  // With no file named, the empty object loads every default.
  nlohmann::json j = nlohmann::json::object();
  if (!options.desktopFile.empty()) {
    std::ifstream in(options.desktopFile);
    if (!in) {
      *error = "cannot read " + options.desktopFile;
      return nullptr;
    }
    try {
      j = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
      *error = options.desktopFile + ": " + e.what();
      return nullptr;
    }
  }
  if (!sim->Load(j, error)) return nullptr;
  return sim;
}

}  // namespace zt::platform
