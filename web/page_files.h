// The page's files, embedded in the program at build time from web/page/.
#pragma once

#include <cstddef>
#include <string>

namespace zt::web {

struct PageFile {
  const char* path;  // "/index.html"
  const char* type;  // Content-Type
  const unsigned char* data;
  size_t size;
};

// The file served at `path`, or nullptr.
const PageFile* FindPageFile(const std::string& path);

}  // namespace zt::web
