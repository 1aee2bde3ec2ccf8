// An in-process server core on the simulated desktop, with every desktop action recorded in a
// trace file, for driving the control handlers directly with built frames.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/dispatcher.h"
#include "core/core.h"
#include "tests/support/recording_ui.h"
#include "tests/support/trace_events.h"
#include "tests/support/traced_sim.h"

namespace zt::test {

// Sim desktop scripted by `desktopJson`, wrapped in the trace decorator; Core with the desktop's
// code page. Frames are dispatched on the calling thread, as the network thread would.
class ControlRig {
 public:
  explicit ControlRig(const nlohmann::json& desktopJson) : sim_(desktopJson) {
    core_ = std::make_unique<core::Core>(sim_.desktop(), ui_, core::CoreOptions{sim_.dir()});
    core_->tracer = sim_.tracer();
    core_->codePage = sim_.desktop().AnsiCodePage();
    core_->theConfig.Update([](ZtConfig& c) { c.set_website(core::kWebsite); });
  }

  core::Core& core() { return *core_; }
  RecordingUi& ui() { return ui_; }

  // The trace lines written since the last call.
  std::vector<nlohmann::json> TakeTrace() { return sim_.TakeTrace(); }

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
  TracedSim sim_;
  RecordingUi ui_;
  std::unique_ptr<core::Core> core_;
};

}  // namespace zt::test
