// Window icons (_NET_WM_ICON) to the seam's icon bitmaps. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop.h"

namespace zt::platform::linux_desktop {

// The size of the icons handed out: the large icon size of the system the seam describes.
inline constexpr int kIconSize = 32;

// `argb`: width*height pixels, top row first, 0xAARRGGBB, alpha not premultiplied.
// Returns a kIconSize square icon (the image resampled by area averaging when it has another
// size): colour 32 bits per pixel in B,G,R,A byte order with the alpha kept, and a 1-bit AND
// mask (rows padded to 16 bits, most significant bit first; 1 = transparent, where alpha < 128).
IconImage IconFromArgb(int width, int height, const std::vector<uint32_t>& argb);

// `data`: the items of a _NET_WM_ICON property (width, height, pixels, repeated). Picks the
// image whose size is closest to kIconSize square (the larger on a tie); nullopt when the data
// holds no well-formed image.
std::optional<IconImage> IconFromNetWmIcon(const std::vector<uint32_t>& data);

}  // namespace zt::platform::linux_desktop
