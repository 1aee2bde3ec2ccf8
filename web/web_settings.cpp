/*
 * Reads and writes the browser remote's settings as JSON in the data directory, falling back to
 * defaults field by field on load and passing the secret through the desktop's protect calls.
 */
#include "web/web_settings.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "settings/config.h"
#include "web/access.h"

namespace zt::web {

namespace {
std::string FilePath(const std::string& dataDir) {
  return (std::filesystem::path(dataDir) / kWebSettingsFile).string();
}
}  // namespace

WebSettings LoadWebSettings(platform::Desktop& desktop, const std::string& dataDir) {
  WebSettings s;
  std::ifstream in(FilePath(dataDir), std::ios::binary);
  if (!in) return s;
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions yields a discarded value on bad JSON, which fails the object check.
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return s;
  if (auto it = j.find("enabled"); it != j.end() && it->is_boolean()) s.enabled = it->get<bool>();
  // Negative or fractional ports are skipped; 70000 also keeps the default 62610.
  if (auto it = j.find("port"); it != j.end() && it->is_number_unsigned()) {
    auto port = it->get<uint64_t>();
    if (port <= 65535) s.port = static_cast<uint16_t>(port);  // 0: a free port each start
  }
  if (auto it = j.find("secret"); it != j.end() && it->is_string()) {
    std::string stored = it->get<std::string>();
    auto clear = desktop.UnprotectSecret(stored);
    // If unprotecting fails, the stored text is tried as a clear secret.
    std::string secret = clear ? *clear : stored;
    if (IsSecretForm(secret)) s.secret = secret;
  }
  return s;
}

bool SaveWebSettings(platform::Desktop& desktop, const std::string& dataDir,
                     const WebSettings& settings) {
  nlohmann::json j{{"enabled", settings.enabled}, {"port", settings.port}};
  // An empty secret is left out, so the next load keeps it empty.
  if (!settings.secret.empty()) j["secret"] = desktop.ProtectSecret(settings.secret);
  std::error_code ec;
  // A failure here is left to the write to report.
  std::filesystem::create_directories(dataDir, ec);
  return settings::WriteFileReplacing(FilePath(dataDir), j.dump(2) + "\n") == 0;
}

}  // namespace zt::web
