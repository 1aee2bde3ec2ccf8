// A temporary folder for a test, removed with everything in it when the object goes. Portable:
// the Windows unit tests use it too.
#pragma once

#include <string>

namespace zt::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when no folder could be made (no writable temporary folder).
  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace zt::test
