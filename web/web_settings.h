// The browser remote's own settings file, web.json beside conf.dat (which keeps its format):
// whether the remote is on, its port and the link's secret, the secret stored protected like
// the password.
#pragma once

#include <cstdint>
#include <string>

#include "platform/desktop.h"

namespace zt::web {

inline constexpr uint16_t kDefaultWebPort = 62610;
inline constexpr const char* kWebSettingsFile = "web.json";

struct WebSettings {
  bool enabled = false;  // off until the user switches it on
  uint16_t port = kDefaultWebPort;  // 0: a free port each time it starts
  std::string secret;  // clear, in memory only; empty: none yet
};

// Reads <dataDir>/web.json. Missing, damaged or partial files give the defaults for what is
// missing; a stored secret that cannot be opened or has the wrong form is dropped (a new link
// is made when the remote is switched on). UI thread (the backend's secret calls).
WebSettings LoadWebSettings(platform::Desktop& desktop, const std::string& dataDir);
// Writes the file through a temporary file renamed over the old one. false on failure.
bool SaveWebSettings(platform::Desktop& desktop, const std::string& dataDir,
                     const WebSettings& settings);

}  // namespace zt::web
