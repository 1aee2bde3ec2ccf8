#include "tests/support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

namespace zt::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = base / ("zttest-" + std::to_string(random()) + "-" + std::to_string(counter++));
    // false for a folder that already exists: the name is ours alone once this succeeds.
    if (fs::create_directory(p, ec)) {
      fs::permissions(p, fs::perms::owner_all, ec);
      path_ = p.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
  return (fs::path(path_) / name).string();
}

}  // namespace zt::test
