// The settings file load with its fix-ups: any conf.dat either leaves the defaults or gives a
// record the program can run with (a usable port, a website, a save folder), and saving that
// record and loading it again gives the same record.
#include <fstream>

#include "fuzz/fuzz_support.h"
#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zt::fuzz::FuzzCore* fuzzCore = new zt::fuzz::FuzzCore();
  zt::core::Core& core = *fuzzCore->core;
  const std::string saveFolder = fuzzCore->dir + "/save";
  {
    std::ofstream out(zt::settings::ConfigFilePath(core), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zt::settings::LoadConfig(core, saveFolder);
  ZtConfig first = core.ConfigSnapshot();
  if (first.port() < 1025 || first.port() > 65535) __builtin_trap();
  if (first.website().empty() || first.savepath().empty()) __builtin_trap();

  if (zt::settings::SaveConfig(core) != 0) __builtin_trap();
  if (zt::settings::LoadConfig(core, saveFolder) != 0) __builtin_trap();
  ZtConfig second = core.ConfigSnapshot();
  if (first.SerializeAsString() != second.SerializeAsString()) __builtin_trap();
  return 0;
}
