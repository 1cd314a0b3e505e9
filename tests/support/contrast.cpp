#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace kestrum::test {
namespace {

double luminance(Rgba c) {
  auto channel = [](std::uint8_t v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

}  // namespace

double contrast_ratio(Rgba a, Rgba b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

double outline_contrast(const IconPixels& p, Rgba bar, int depth) {
  // A pixel this close to the bar's colour does not show: the edge the eye
  // sees is behind it (a halo on the bar it is the colour of).
  constexpr double kHidden = 1.2;
  double lowest = 21;
  for (int y = 0; y < p.size; ++y) {
    for (int x = 0; x < p.size; ++x) {
      if (p.pixel(x, y).a != 0) continue;
      bool beside = false;
      double here = 21;
      bool measured = false;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (dx == 0 && dy == 0) continue;
          // Inward from this bit of bar: the first opaque pixel that shows.
          // Pixels partly transparent (the soft edge of an averaged
          // picture) are the way in, not the edge.
          int hidden = 0;
          for (int k = 1; k <= p.size; ++k) {
            int ix = x + dx * k, iy = y + dy * k;
            if (ix < 0 || iy < 0 || ix >= p.size || iy >= p.size) break;
            Rgba c = p.pixel(ix, iy);
            if (c.a == 0) break;
            beside = true;
            if (c.a < 255) continue;
            double contrast = contrast_ratio(c, bar);
            if (contrast < kHidden) {
              // Hidden; past `depth` of them, this way shows nothing.
              if (++hidden <= depth) continue;
              break;
            }
            here = std::min(here, contrast);
            measured = true;
            break;
          }
        }
      }
      // Beside the picture, some way in must show it.
      if (beside) lowest = std::min(lowest, measured ? here : 1.0);
    }
  }
  return lowest;
}

}  // namespace kestrum::test
