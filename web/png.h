// Program icons for the page: the platform's icon bitmaps as a PNG file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace zt::web {

// An RGBA image (rows top first, 4 bytes a pixel) as a PNG file with uncompressed deflate
// blocks: icons are small, and no compression library is needed.
std::string EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// The icon's colour bitmap (32 or 24 bits a pixel, BGR(A) as the platform gives it) with its
// AND mask as transparency where the colour has no alpha. nullopt for bitmaps that cannot be
// read or have another depth.
std::optional<std::string> IconToPng(const platform::IconImage& icon);

}  // namespace zt::web
