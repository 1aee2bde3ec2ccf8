// The devices page without a toolkit: rows of the logged-in phones and the two status lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"

namespace zt::ui {

struct DeviceRow {
  std::string code;       // column 0 "手机ID": the phone's code, byte for byte
  std::string nameModel;  // column 1: name-model
  std::string platform;   // column 2: "Android" or "iOS"
  std::string time;       // column 3: the login time in local time (ANSI)
};

// Rows of every logged-in channel, top row first (the reverse of table order). The table is
// walked under its lock and only copies leave it. Any thread.
std::vector<DeviceRow> CollectDeviceRows(core::Core& core);

// "%u年%02u月%02d日 %02d:%02d:%02d" of a time in local time, in the code page.
std::string FormatConnectTime(int64_t secondsSince1970, int codePage);

}  // namespace zt::ui
