// One file in transit, in either direction.
#pragma once

#include <cstdint>
#include <string>

namespace zt::net {

struct FileTransfer {
  // Received file: the save folder (ANSI code page) copied when the transfer was created.
  // Sent file: the full path of the file.
  std::string location;
  std::string name;  // UTF-8, as carried in XFileBody.name
  int32_t size = 0;  // announced (received) or measured (sent) size in bytes
};

}  // namespace zt::net
