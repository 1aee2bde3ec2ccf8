// The lines of a desktop trace (platform/trace.h) as tests expect them, and a trace file read
// back. Header only, on nlohmann/json alone: the in-process fixtures and the tests that run the
// server as a process both use it.
#pragma once

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zt::test {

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

// Every line of the trace file at `path`.
inline std::vector<nlohmann::json> ReadTrace(const std::string& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace zt::test
