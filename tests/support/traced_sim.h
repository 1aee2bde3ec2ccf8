// The simulated desktop for in-process tests: in a temporary folder of its own (also the
// settings folder the tests give the Core), wrapped in the trace decorator, which writes every
// desktop action as a line of trace.jsonl there (flushed at once).
#pragma once

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sim/sim_desktop.h"
#include "platform/trace.h"
#include "tests/support/temp_dir.h"

namespace zt::test {

class TracedSim {
 public:
  // `script`: what the simulated desktop shows (its JSON script); null for an empty desktop.
  // Throws when the simulated desktop cannot be made.
  explicit TracedSim(const nlohmann::json& script = nullptr) {
    std::string file;
    if (!script.is_null()) {
      file = dir_.File("desktop.json");
      std::ofstream(file) << script.dump();
    }
    std::string error;
    sim_ = platform::CreateSimDesktop({file, dir_.path()}, &error);
    if (!sim_) throw std::runtime_error("sim desktop: " + error);
    tracePath_ = dir_.File("trace.jsonl");
    sink_ = std::make_unique<platform::TraceSink>(tracePath_);
    tracing_ = std::make_unique<platform::TracingDesktop>(*sim_, *sink_);
  }

  // The desktop to give the Core, and its tracer (Core::tracer).
  platform::TracingDesktop& desktop() { return *tracing_; }
  platform::TracingDesktop* tracer() { return tracing_.get(); }
  const std::string& dir() const { return dir_.path(); }

  // The whole trace so far.
  std::string TraceText() const {
    std::ifstream in(tracePath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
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

 private:
  TempDir dir_;
  std::unique_ptr<platform::Desktop> sim_;
  std::string tracePath_;
  std::unique_ptr<platform::TraceSink> sink_;
  std::unique_ptr<platform::TracingDesktop> tracing_;
  size_t taken_ = 0;
};

}  // namespace zt::test
