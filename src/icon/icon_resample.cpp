/*
 * Converts a canvas to IconPixels and scales them to any size by area averaging. Each output pixel
 * covers scale x scale source pixels, and each source pixel is weighted by the part of it inside.
 * Colours are weighted by alpha, so transparent pixels do not darken the edges.
 */
#include "icon/icon_resample.h"

#include <algorithm>
#include <cmath>

namespace kestrum::icon {

Rgba IconPixels::pixel(int x, int y) const {
  std::size_t at = static_cast<std::size_t>((y * size + x) * 4);
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

IconPixels to_pixels(const IconCanvas& canvas) {
  return {kIconSize, std::vector<std::uint8_t>(canvas.bytes().begin(), canvas.bytes().end())};
}

IconPixels resample(const IconCanvas& canvas, int size) {
  return resample(to_pixels(canvas), size);
}

IconPixels resample(const IconPixels& source, int size) {
  // A size of 0 or less gives a 1 px picture.
  size = std::clamp(size, 1, 1024);
  const int from = source.size;
  IconPixels out{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4))};
  // For 32 to 20 the scale is 1.6, so output pixel 1 covers source 1.6 to 3.2.
  const double scale = static_cast<double>(from) / size;  // source pixels per pixel
  auto round_byte = [](double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
  };
  for (int dy = 0; dy < size; ++dy) {
    const double y0 = dy * scale, y1 = (dy + 1) * scale;
    for (int dx = 0; dx < size; ++dx) {
      const double x0 = dx * scale, x1 = (dx + 1) * scale;
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = static_cast<int>(y0); sy < from && sy < y1; ++sy) {
        // The overlap of row sy with y0..y1: for that span, row 1 weighs 0.4, row 2 weighs 1.0 and
        // row 3 weighs 0.2.
        const double wy = std::min(y1, sy + 1.0) - std::max(y0, static_cast<double>(sy));
        for (int sx = static_cast<int>(x0); sx < from && sx < x1; ++sx) {
          const double w = wy * (std::min(x1, sx + 1.0) - std::max(x0, static_cast<double>(sx)));
          const Rgba p = source.pixel(sx, sy);
          const double alpha = p.a * w;
          r += p.r * alpha;
          g += p.g * alpha;
          b += p.b * alpha;
          a += alpha;
        }
      }
      std::size_t at = static_cast<std::size_t>((dy * size + dx) * 4);
      const double area = scale * scale;
      // A fully transparent result keeps its zeroed colour.
      if (a > 0) {
        // Back from premultiplied: the colour of what is there, undiluted.
        out.rgba[at] = round_byte(r / a);
        out.rgba[at + 1] = round_byte(g / a);
        out.rgba[at + 2] = round_byte(b / a);
      }
      // The coverage: half the area opaque gives 127.5, which rounds to 128.
      out.rgba[at + 3] = round_byte(a / area);
    }
  }
  return out;
}

}  // namespace kestrum::icon
