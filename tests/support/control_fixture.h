// An in-process server core on the simulated desktop, with every desktop action recorded in a
// trace file, for driving the control handlers directly with built frames.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "control/dispatcher.h"
#include "core/core.h"
#include "platform/sim/sim_desktop.h"
#include "platform/trace.h"
#include "tests/support/recording_ui.h"

namespace zt::test {

class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("zt-control-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sim desktop scripted by `desktopJson`, wrapped in the trace decorator; Core with the desktop's
// code page. Frames are dispatched on the calling thread, as the network thread would.
class ControlRig {
 public:
  explicit ControlRig(const nlohmann::json& desktopJson) {
    std::string file = (dir_.path() / "desktop.json").string();
    std::ofstream(file) << desktopJson.dump();
    std::string error;
    sim_ = platform::CreateSimDesktop({file, dir_.path().string()}, &error);
    if (!sim_) throw std::runtime_error("sim desktop: " + error);
    tracePath_ = (dir_.path() / "trace.jsonl").string();
    sink_ = std::make_unique<platform::TraceSink>(tracePath_);
    tracing_ = std::make_unique<platform::TracingDesktop>(*sim_, *sink_);
    core_ = std::make_unique<core::Core>(*tracing_, ui_, core::CoreOptions{dir_.path().string()});
    core_->tracer = tracing_.get();
    core_->codePage = tracing_->AnsiCodePage();
    core_->theConfig.set_website(core::kWebsite);
  }

  core::Core& core() { return *core_; }
  RecordingUi& ui() { return ui_; }

  // The trace lines written since the last call.
  std::vector<nlohmann::json> TakeTrace() {
    std::ifstream in(tracePath_);
    std::vector<nlohmann::json> out;
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
      if (n++ < taken_) continue;
      out.push_back(nlohmann::json::parse(line));
    }
    taken_ = n;
    return out;
  }

  // One frame with these head and body bytes, as the control reader hands it over.
  void DispatchBytes(const std::string& head, const std::string& body,
                     net::Channel* channel = nullptr) {
    net::FrameBuffer fb(0);
    fb.channel = channel;
    fb.SetHead(head);
    if (body.empty()) {
      fb.ClearBody();
    } else {
      fb.SetBody(body);
    }
    control::DispatchControlFrame(*core_, fb);
  }
  void Dispatch(int service, int command, const std::string& body,
                net::Channel* channel = nullptr) {
    ReqHead h;
    h.set_service(static_cast<SvrType>(service));
    h.set_command(static_cast<SvrCmd>(command));
    DispatchBytes(h.SerializeAsString(), body, channel);
  }

 private:
  ScratchDir dir_;
  std::unique_ptr<platform::Desktop> sim_;
  std::string tracePath_;
  std::unique_ptr<platform::TraceSink> sink_;
  std::unique_ptr<platform::TracingDesktop> tracing_;
  RecordingUi ui_;
  std::unique_ptr<core::Core> core_;
  size_t taken_ = 0;
};

// Expected trace lines.
inline nlohmann::json KeyEv(int vk, int scan, bool up) {
  return {{"ev", "key"}, {"vk", vk}, {"scan", scan}, {"up", up}};
}
inline nlohmann::json MouseEv(int dx, int dy, int data, int flags) {
  return {{"ev", "mouse"}, {"dx", dx}, {"dy", dy}, {"data", data}, {"flags", flags}};
}
inline nlohmann::json ImeEv(bool unicode, uint32_t param) {
  return {{"ev", "ime"}, {"unicode", unicode}, {"param", param}};
}
inline nlohmann::json LaunchEv(const std::string& file, const std::string& params, int show) {
  return {{"ev", "launch"}, {"file", file}, {"params", params}, {"show", show}};
}
inline nlohmann::json NotifyEv(const std::string& utf8) {
  return {{"ev", "notify"}, {"text", utf8}};
}
inline nlohmann::json ActivateEv(uint64_t window, bool restored) {
  return {{"ev", "activate"}, {"window", window}, {"restored", restored}};
}
inline nlohmann::json SimpleEv(const std::string& ev) {
  return {{"ev", ev}};
}

}  // namespace zt::test
