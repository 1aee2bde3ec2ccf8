#include "platform/linux/icon_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zt::platform::linux_desktop {
namespace {

// Images larger than this are taken as damaged data rather than icons.
constexpr uint32_t kMaxSide = 4096;

// Weights of the source pixels that destination pixel `d` covers when `from` pixels are
// stretched over `to`: the overlap of [d*from/to, (d+1)*from/to) with each source pixel.
struct Span {
  int first = 0;
  std::vector<double> weights;
};

std::vector<Span> Spans(int from, int to) {
  std::vector<Span> spans(to);
  double scale = static_cast<double>(from) / to;
  for (int d = 0; d < to; ++d) {
    double lo = d * scale, hi = (d + 1) * scale;
    int first = static_cast<int>(std::floor(lo));
    int last = std::min(from - 1, static_cast<int>(std::ceil(hi)) - 1);
    spans[d].first = first;
    for (int s = first; s <= last; ++s) {
      double w = std::min(hi, s + 1.0) - std::max(lo, static_cast<double>(s));
      spans[d].weights.push_back(w > 0 ? w : 0);
    }
  }
  return spans;
}

std::vector<uint32_t> Resample(int width, int height, const std::vector<uint32_t>& argb) {
  if (width == kIconSize && height == kIconSize) return argb;
  std::vector<Span> xs = Spans(width, kIconSize), ys = Spans(height, kIconSize);
  std::vector<uint32_t> out(kIconSize * kIconSize);
  for (int dy = 0; dy < kIconSize; ++dy) {
    for (int dx = 0; dx < kIconSize; ++dx) {
      // Colour is averaged weighted by alpha, so that transparent pixels lend it no colour.
      double a = 0, r = 0, g = 0, b = 0, total = 0;
      for (size_t j = 0; j < ys[dy].weights.size(); ++j) {
        for (size_t i = 0; i < xs[dx].weights.size(); ++i) {
          double w = ys[dy].weights[j] * xs[dx].weights[i];
          uint32_t p = argb[(ys[dy].first + j) * width + xs[dx].first + i];
          double pa = (p >> 24) / 255.0;
          a += w * pa;
          r += w * pa * ((p >> 16) & 0xFF);
          g += w * pa * ((p >> 8) & 0xFF);
          b += w * pa * (p & 0xFF);
          total += w;
        }
      }
      auto channel = [](double v) {
        return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      };
      uint32_t pixel = 0;
      if (a > 0) {
        pixel = channel(a / total * 255) << 24 | channel(r / a) << 16 | channel(g / a) << 8 |
                channel(b / a);
      }
      out[dy * kIconSize + dx] = pixel;
    }
  }
  return out;
}

}  // namespace

IconImage IconFromArgb(int width, int height, const std::vector<uint32_t>& argb) {
  std::vector<uint32_t> pixels = Resample(width, height, argb);
  IconImage icon;
  icon.colour.width = icon.colour.height = kIconSize;
  icon.colour.widthBytes = kIconSize * 4;
  icon.colour.planes = 1;
  icon.colour.bitsPerPixel = 32;
  icon.colour.bits.reserve(kIconSize * kIconSize * 4);
  icon.mask.width = icon.mask.height = kIconSize;
  icon.mask.widthBytes = (kIconSize + 15) / 16 * 2;
  icon.mask.planes = 1;
  icon.mask.bitsPerPixel = 1;
  icon.mask.bits.assign(static_cast<size_t>(icon.mask.widthBytes) * kIconSize, 0);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      uint32_t p = pixels[y * kIconSize + x];
      for (int shift = 0; shift < 32; shift += 8) {
        icon.colour.bits.push_back(static_cast<uint8_t>(p >> shift));
      }
      if ((p >> 24) < 128) {
        icon.mask.bits[y * icon.mask.widthBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  return icon;
}

std::optional<IconImage> IconFromNetWmIcon(const std::vector<uint32_t>& data) {
  size_t best = 0, bestW = 0, bestH = 0;
  long bestScore = -1;
  for (size_t pos = 0; pos + 2 <= data.size();) {
    uint32_t w = data[pos], h = data[pos + 1];
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) break;
    size_t count = static_cast<size_t>(w) * h;
    if (data.size() - pos - 2 < count) break;
    long score =
        std::labs(static_cast<long>(w) - kIconSize) + std::labs(static_cast<long>(h) - kIconSize);
    if (bestScore < 0 || score < bestScore || (score == bestScore && w * h > bestW * bestH)) {
      best = pos;
      bestW = w;
      bestH = h;
      bestScore = score;
    }
    pos += 2 + count;
  }
  if (bestScore < 0) return std::nullopt;
  std::vector<uint32_t> argb(data.begin() + best + 2, data.begin() + best + 2 + bestW * bestH);
  return IconFromArgb(static_cast<int>(bestW), static_cast<int>(bestH), argb);
}

}  // namespace zt::platform::linux_desktop
