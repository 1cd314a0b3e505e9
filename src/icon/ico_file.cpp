#include "icon/ico_file.h"

#include "icon/png_encode.h"

namespace kestrum::icon {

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

}  // namespace kestrum::icon
