/*
 * Loads and saves the settings record theConfig as a serialized ZtConfig in conf.dat under the
 * data folder. LoadConfig starts from defaults, reads the whole file, parses it, repairs unusable
 * fields and unprotects the password, then publishes the result with one Update. SaveConfig works
 * the other way round on a snapshot and writes through WriteFileReplacing, so a failed save leaves
 * the old file in place.
 */
#include "settings/config.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace zt::settings {

namespace fs = std::filesystem;

std::string ConfigFilePath(const core::Core& core) {
  return (fs::path(core.options.dataDir) / kConfigFileName).string();
}

namespace {

void PutLoadDefaults(ZtConfig& c, const std::string& defaultSaveFolder) {
  c.set_isbootrun(true);
  c.set_isauth(false);
  c.set_port(core::kDefaultServicePort);
  c.set_website(core::kWebsite);
  c.set_savepath(defaultSaveFolder);
}

}  // namespace

int LoadConfig(core::Core& core, const std::string& defaultSaveFolder) {
  ZtConfig c;
  PutLoadDefaults(c, defaultSaveFolder);
  // Every return goes through finish, so theConfig always receives exactly one whole record: the
  // defaults or the repaired parsed file.
  auto finish = [&](int result) {
    core.theConfig.Update([&](ZtConfig& record) { record = c; });
    return result;
  };

  std::error_code ec;
  // Failures here are ignored; if the folder cannot be made, the open below fails and the defaults
  // stand.
  if (!fs::exists(core.options.dataDir, ec)) fs::create_directories(core.options.dataDir, ec);

  std::ifstream in(ConfigFilePath(core), std::ios::binary);
  if (!in) return finish(-1);
  in.seekg(0, std::ios::end);
  std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  // A file larger than the load buffer is not a settings file this program wrote: refused.
  if (length <= 0 || length > static_cast<std::streamoff>(kConfigLoadLimit)) return finish(-1);
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t got = 0;
  // At most three read calls; after a short read failbit is cleared so the next call can go on,
  // and anything still short is refused at the check below.
  for (int calls = 0; calls < 3 && got < bytes.size(); ++calls) {
    in.read(bytes.data() + got, static_cast<std::streamsize>(bytes.size() - got));
    got += static_cast<size_t>(in.gcount());
    if (!in) in.clear(in.rdstate() & ~std::ios::failbit);
  }
  if (got != bytes.size()) return finish(-1);

  ZtConfig parsed;
  if (!parsed.ParseFromString(bytes)) {
    // Keeping a half-cleared record would mean port 0 and no save folder: the defaults stay.
    return finish(-1);
  }
  c = parsed;
  // A stored port only counts when isuseport is set and it lies in 1025..65535: isuseport false
  // with 8080, or a stored 80, both become kDefaultServicePort.
  if (!c.isuseport() || c.port() < 1025 || c.port() > 65535) c.set_port(core::kDefaultServicePort);
  if (c.website().empty()) c.set_website(core::kWebsite);
  if (c.savepath().empty()) c.set_savepath(defaultSaveFolder);
  if (!c.password().empty()) {
    auto clear = core.desktop.UnprotectSecret(c.password());
    // A value without the protection marker is an old clear-text password: taken as it is.
    if (clear) c.set_password(*clear);
  }
  return finish(0);
}

int SaveConfig(core::Core& core) {
  ZtConfig c = core.theConfig.Snapshot();
  // An override port used for this run is not written back: with 6000 in the file and an override
  // of 7000, a record still at 7000 saves 6000, while a port changed to 7100 during the run saves
  // 7100.
  if (core.options.servicePortOverride >= 0 && c.port() == core.portForThisRun) {
    c.set_port(core.portFromFile);
  }
  // Only the snapshot copy is protected; the password in theConfig stays in clear text.
  if (!c.password().empty()) c.set_password(core.desktop.ProtectSecret(c.password()));
  std::string bytes;
  if (!c.SerializeToString(&bytes)) return -1;
  std::error_code ec;
  // The error is ignored here; a missing folder shows up as the failed write below.
  fs::create_directories(core.options.dataDir, ec);
  return WriteFileReplacing(ConfigFilePath(core), bytes);
}

int WriteFileReplacing(const std::string& target, const std::string& bytes) {
  std::error_code ec;
  std::string temp = target + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return -1;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the state check catches a failed write before the rename could put a short
    // file in place.
    out.flush();
    if (!out) {
      out.close();
      fs::remove(temp, ec);
      return -1;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    return -1;
  }
  return 0;
}

void SetAutoRun(core::Core& core, bool enable) {
  core.desktop.SetAutoRun(enable);
}

// Unlike the load defaults, this also turns isuseport off, clears user and password and takes the
// host's desktop folder as the save folder.
void RestoreDefaults(core::Core& core) {
  core.theConfig.Update([&](ZtConfig& c) {
    c.set_isbootrun(true);
    c.set_isauth(false);
    c.set_isuseport(false);
    c.set_user("");
    c.set_password("");
    c.set_port(core::kDefaultServicePort);
    c.set_website(core::kWebsite);
    c.set_savepath(core.host.desktopFolder);
  });
}

}  // namespace zt::settings
