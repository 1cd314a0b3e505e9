#include "tray/icon_resample.h"

#include "tray/png_encode.h"

#include <algorithm>
#include <cmath>

namespace kestrum::tray {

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
  size = std::clamp(size, 1, 1024);
  const int from = source.size;
  IconPixels out{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size * size * 4))};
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
      if (a > 0) {
        // Back from premultiplied: the colour of what is there, undiluted.
        out.rgba[at] = round_byte(r / a);
        out.rgba[at + 1] = round_byte(g / a);
        out.rgba[at + 2] = round_byte(b / a);
      }
      out.rgba[at + 3] = round_byte(a / area);
    }
  }
  return out;
}

namespace {

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// One image as the icon file stores it: a BITMAPINFOHEADER (twice the height:
// colour and mask), BGRA rows bottom-up, then the 1-bit mask rows bottom-up,
// each padded to four bytes; a set mask bit is a transparent pixel.
std::vector<std::uint8_t> bitmap_entry(const IconPixels& image) {
  const int n = image.size;
  const std::uint32_t mask_row = static_cast<std::uint32_t>((n + 31) / 32 * 4);
  const std::uint32_t colour_bytes = static_cast<std::uint32_t>(n * n * 4);
  std::vector<std::uint8_t> out;
  put32(out, 40);  // biSize
  put32(out, static_cast<std::uint32_t>(n));
  put32(out, static_cast<std::uint32_t>(2 * n));
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // BI_RGB
  put32(out, colour_bytes + mask_row * static_cast<std::uint32_t>(n));
  for (int k = 0; k < 4; ++k)
    put32(out, 0);  // resolution and palette: unused
  for (int y = n - 1; y >= 0; --y) {
    for (int x = 0; x < n; ++x) {
      Rgba p = image.pixel(x, y);
      out.insert(out.end(), {p.b, p.g, p.r, p.a});
    }
  }
  for (int y = n - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(mask_row, 0);
    for (int x = 0; x < n; ++x) {
      if (image.pixel(x, y).a == 0) row[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> make_ico(const std::vector<IconPixels>& images) {
  std::vector<std::uint8_t> out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<unsigned>(images.size()));
  std::vector<std::vector<std::uint8_t>> entries;
  // The 256 px picture as PNG, as Windows reads it from Vista on: a bitmap
  // of that size alone would be a quarter of a megabyte.
  for (const auto& image : images)
    entries.push_back(image.size >= 256 ? encode_png(image) : bitmap_entry(image));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t k = 0; k < images.size(); ++k) {
    const int n = images[k].size;
    out.push_back(static_cast<std::uint8_t>(n >= 256 ? 0 : n));  // 0 means 256
    out.push_back(static_cast<std::uint8_t>(n >= 256 ? 0 : n));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(entries[k].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(entries[k].size());
  }
  for (const auto& entry : entries)
    out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

std::vector<std::uint8_t> program_icon_file() {
  const IconCanvas canvas = draw_status_icon(IconState::Connected);
  std::vector<IconPixels> images;
  for (int size : kProgramIconSizes)
    images.push_back(resample(canvas, size));
  return make_ico(images);
}

}  // namespace kestrum::tray
