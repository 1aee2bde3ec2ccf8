// What the fuzz targets share: a quiet UI seam, one Core on the simulated desktop with its own
// data folder, connected socket pairs, and a deterministic splitter for byte streams.
//
// Each target is a single-threaded libFuzzer process; the Core lives for the whole process so
// that one input costs a few socket calls, not a server start.
#pragma once

#include <google/protobuf/stubs/common.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/dispatcher.h"
#include "core/core.h"
#include "core/ui_seam.h"
#include "net/channel_io.h"
#include "platform/sim/sim_desktop.h"
#include "service/service.h"
#include "settings/config.h"

namespace zt::fuzz {

// Protobuf logs every refused parse to stderr; at fuzzing rates that is most of the run time.
inline const bool kProtobufQuiet = (google::protobuf::SetLogHandler(nullptr), true);

// Shows nothing and keeps nothing, so that memory stays flat over millions of inputs.
class QuietUi : public ui::UiSeam {
 public:
  void ShowNotification(const std::string&) override {}
  void PostDevicesChanged() override {}
  void PostSettingsChanged() override {}
  void ShowMessage(const std::string&, const std::string&) override {}
  void TransferChanged(const ui::TransferProgress&) override {}
};

// A Core on the sim desktop whose data and save folders are a fresh folder under /tmp (removed
// at exit). `simDesktopJson` scripts the desktop (windows, icons, associations).
class FuzzCore {
 public:
  explicit FuzzCore(const std::string& simDesktopJson = "") {
    char pattern[] = "/tmp/ztfuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir = pattern;
    // The targets keep their Core until the process ends; the folder goes at exit.
    static std::vector<std::string> folders;
    if (folders.empty()) {
      std::atexit([] {
        std::error_code ec;
        for (auto& f : folders) std::filesystem::remove_all(f, ec);
      });
    }
    folders.push_back(dir);
    platform::SimOptions so;
    so.dataDir = dir;
    if (!simDesktopJson.empty()) {
      so.desktopFile = dir + "/desktop.json";
      FILE* f = std::fopen(so.desktopFile.c_str(), "w");
      if (!f) std::abort();
      std::fputs(simDesktopJson.c_str(), f);
      std::fclose(f);
    }
    std::string error;
    desktop = platform::CreateSimDesktop(so, &error);
    if (!desktop) std::abort();
    core::CoreOptions o;
    o.dataDir = dir;
    o.discoveryPort = 0;
    o.servicePortOverride = 0;
    o.bindAddress = 0x7F000001;
    // Inputs end in the middle of a frame; the rest never comes, so do not wait long for it.
    o.frameCompletionMs = 50;
    core = std::make_unique<core::Core>(*desktop, ui, o);
    // No service runs here: the readers are driven directly, and actions are carried out on
    // this thread as they are handed over.
    core->desktopActions.SetRunner(
        [c = core.get()](net::FrameBuffer& fb) { control::DispatchControlFrame(*c, fb); });
    service::FindHostIdentity(*core);
    settings::LoadConfig(*core, dir + "/save");
    std::filesystem::create_directories(dir + "/save");
    baseline = Entries(dir);
  }
  ~FuzzCore() {
    net::CloseAllChannels(*core);
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Names directly in `folder`.
  static std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // Files received from a phone may only appear directly in the save folder: anything new
  // beside it, or a folder inside it, was written where a phone's name pointed. Empties the
  // save folder for the next input.
  void CheckAndClearSaveFolder() {
    if (Entries(dir) != baseline) __builtin_trap();
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir + "/save", ec)) {
      if (!e.is_regular_file()) __builtin_trap();
      std::filesystem::remove(e.path(), ec);
    }
  }

  std::string dir;
  std::set<std::string> baseline;
  QuietUi ui;
  std::unique_ptr<platform::Desktop> desktop;
  std::unique_ptr<core::Core> core;
};

// A connected stream socket pair; both ends closed when the object goes.
struct SocketPair {
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) std::abort();
  }
  ~SocketPair() {
    CloseEnd(0);
    CloseEnd(1);
  }
  void CloseEnd(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
  }
  int fd[2] = {-1, -1};

  // A channel over end 1, which it then owns, as if accepted from 127.0.0.1:`port`.
  std::shared_ptr<net::Channel> TakeAsChannel(uint16_t port) {
    auto channel = std::make_shared<net::Channel>();
    channel->socket = fd[1];
    fd[1] = -1;
    // As the loop serves an accepted connection: never waiting, reading ahead.
    net::SetNonBlocking(channel->socket, true);
    channel->input.SetReadAhead(net::kLoopReadAhead);
    channel->address = {0x7F000001, port};
    channel->peerText = "127.0.0.1";
    return channel;
  }
};

// Splits a stream into pieces of 1..maxPiece bytes chosen by a small generator seeded from the
// input, so a crash replays exactly.
class Splitter {
 public:
  explicit Splitter(uint32_t seed, uint32_t maxPiece) : state_(seed | 1), max_(maxPiece) {}
  size_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % max_;
  }

 private:
  uint32_t state_;
  uint32_t max_;
};

// Writes `n` bytes in pieces from the splitter, each with its own send call.
inline void WriteInPieces(int fd, const uint8_t* data, size_t n, Splitter& split) {
  size_t at = 0;
  while (at < n) {
    size_t piece = std::min(split.Next(), n - at);
    ssize_t sent = send(fd, data + at, piece, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<size_t>(sent);
  }
}

// Discards whatever has arrived on `fd` without waiting.
inline void DrainNow(int fd) {
  uint8_t scratch[4096];
  while (recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace zt::fuzz
