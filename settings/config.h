// The settings record `theConfig` and its file conf.dat in the data folder.
#pragma once

#include <string>

#include "core/core.h"

namespace zt::settings {

inline constexpr const char* kConfigFileName = "conf.dat";
inline constexpr size_t kConfigLoadLimit = 4096;

// Puts in the defaults, creates the data folder when missing, reads and parses conf.dat and
// applies the fix-ups. 0 when the file was read and parsed, -1 otherwise (the defaults stand;
// a file that does not parse also leaves the defaults, never a half-cleared record).
// Call before any other thread uses theConfig.
int LoadConfig(core::Core& core, const std::string& defaultSaveFolder);
// Writes theConfig (password protected) to a temporary file renamed over conf.dat. Call after
// the service has stopped. Returns 0, or -1 when nothing could be written.
int SaveConfig(core::Core& core);
// Writes `bytes` to target + ".tmp" and renames it over `target`, so that a failed write never
// destroys the old file. 0, or -1 (the old file is untouched).
int WriteFileReplacing(const std::string& target, const std::string& bytes);
// Writes or removes the autorun entry through the platform. Failures are silent.
void SetAutoRun(core::Core& core, bool enable);
// The defaults of the restore command: all eight fields present.
void RestoreDefaults(core::Core& core);

std::string ConfigFilePath(const core::Core& core);

}  // namespace zt::settings
