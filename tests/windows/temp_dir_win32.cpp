// The temporary folders of the test support, for the Windows build of the unit tests.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/server_process.h"

namespace zt::test {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / ("zttest-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    // create_directory is false for a folder that already exists: a name nobody else holds.
    if (fs::create_directory(p, ec)) {
      path_ = p.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace zt::test
