/*
 * Builds the devices page rows. CollectDeviceRows holds the table lock only while it copies each
 * logged-in channel's login record pointer and connect time. It formats the rows after the lock is
 * released, in reverse table order. FormatConnectTime renders a time in local time and converts it
 * to the ANSI code page.
 */
#include "ui/model/devices.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/textconv.h"

namespace zt::ui {

std::string FormatConnectTime(int64_t secondsSince1970, int codePage) {
  static std::mutex timeLock;  // std::localtime shares one result buffer
  std::tm tm{};
  {
    std::lock_guard<std::mutex> g(timeLock);
    std::time_t t = static_cast<std::time_t>(secondsSince1970);
    const std::tm* p = std::localtime(&t);
    // If localtime fails, tm stays zeroed and prints as "1900年01月00日 00:00:00".
    if (p) tm = *p;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%u年%02u月%02d日 %02d:%02d:%02d",
                static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return base::Utf8ToAnsi(buf, codePage);
}

std::vector<DeviceRow> CollectDeviceRows(core::Core& core) {
  struct Copy {
    std::shared_ptr<const net::DeviceInfo> device;
    int64_t connectTime;
  };
  // Only shared_ptr copies and times are taken under the lock, so string building and code-page
  // conversion happen outside it.
  std::vector<Copy> copies;
  {
    std::lock_guard<std::mutex> g(core.table.Lock());
    for (const auto& ch : core.table.ChannelsLocked()) {
      if (ch->state == net::CHANNEL_STATE_LOGGED_IN && ch->device) {
        copies.push_back({ch->device, ch->connectTime});
      }
    }
  }
  std::vector<DeviceRow> rows;
  rows.reserve(copies.size());
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
    DeviceRow r;
    r.code = it->device->code;
    r.nameModel = it->device->name + "-" + it->device->model;
    // Every platform value other than 0 is shown as iOS.
    r.platform = it->device->platform == 0 ? "Android" : "iOS";
    r.time = FormatConnectTime(it->connectTime, core.codePage);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace zt::ui
