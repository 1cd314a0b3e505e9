// kestrum-icons OUTDIR: writes the four status pictures as 32 x 32 PNG files
// (connected.png, reconnecting.png, error.png, disabled.png) and preview.png,
// the four side by side, enlarged eight times, on a light background.
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tray/icon_canvas.h"

namespace {

using kestrum::tray::IconState;

bool write_png(const std::string& path, int width, int height,
               const std::vector<unsigned char>& rgba) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      png_write_row(png, rgba.data() + static_cast<std::size_t>(y * width * 4));
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kestrum-icons OUTDIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  constexpr int kScale = 8, kGap = 16, kSize = kestrum::tray::kIconSize;
  const IconState states[] = {IconState::Connected, IconState::Reconnecting, IconState::Error,
                              IconState::Disabled};
  const char* names[] = {"connected", "reconnecting", "error", "disabled"};

  const int pw = 4 * kSize * kScale + 5 * kGap, ph = kSize * kScale + 2 * kGap;
  std::vector<unsigned char> preview(static_cast<std::size_t>(pw * ph * 4));
  for (std::size_t k = 0; k < preview.size(); k += 4) {
    preview[k] = preview[k + 1] = preview[k + 2] = 0xF1;  // light grey, opaque
    preview[k + 3] = 0xFF;
  }

  for (int n = 0; n < 4; ++n) {
    auto canvas = kestrum::tray::draw_status_icon(states[n]);
    std::vector<unsigned char> pixels(canvas.bytes().begin(), canvas.bytes().end());
    std::string path = dir + "/" + names[n] + ".png";
    if (!write_png(path, kSize, kSize, pixels)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    for (int y = 0; y < kSize * kScale; ++y) {
      for (int x = 0; x < kSize * kScale; ++x) {
        auto p = canvas.pixel(x / kScale, y / kScale);
        if (p.a == 0) continue;  // transparent: keep the background
        int px = kGap + n * (kSize * kScale + kGap) + x, py = kGap + y;
        std::size_t at = static_cast<std::size_t>((py * pw + px) * 4);
        preview[at] = p.r;
        preview[at + 1] = p.g;
        preview[at + 2] = p.b;
      }
    }
  }
  if (!write_png(dir + "/preview.png", pw, ph, preview)) {
    std::fprintf(stderr, "cannot write %s/preview.png\n", dir.c_str());
    return 1;
  }
  return 0;
}
