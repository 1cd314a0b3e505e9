// kestrum-icons OUTDIR: writes the four status pictures as 32 x 32 PNG files
// (connected.png, reconnecting.png, error.png, disabled.png), the same at the
// notification area's small sizes (connected-16.png, ..., disabled-24.png),
// preview.png (the four side by side, enlarged eight times, on a light
// background), sizes.png (the four at 16, 20, 24 and 32 px, enlarged four
// times) and kestrum-tray.ico, the program icon the exe embeds.
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tray/icon_canvas.h"
#include "tray/icon_resample.h"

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

  // The small sizes, each alone and all in one row per state, enlarged four
  // times so that every pixel shows.
  constexpr int kSmall[] = {16, 20, 24, 32};
  constexpr int kZoom = 4, kPad = 8;
  int rw = kPad, rh = 4 * (kSize * kZoom + kPad) + kPad;
  for (int size : kSmall)
    rw += size * kZoom + kPad;
  std::vector<unsigned char> row(static_cast<std::size_t>(rw * rh * 4));
  for (std::size_t k = 0; k < row.size(); k += 4) {
    row[k] = row[k + 1] = row[k + 2] = 0xF1;
    row[k + 3] = 0xFF;
  }
  for (int n = 0; n < 4; ++n) {
    auto canvas = kestrum::tray::draw_status_icon(states[n]);
    int left = kPad;
    for (int size : kSmall) {
      auto small = kestrum::tray::resample(canvas, size);
      if (size != kSize) {
        std::string path = dir + "/" + names[n] + "-" + std::to_string(size) + ".png";
        if (!write_png(path, size, size, small.rgba)) {
          std::fprintf(stderr, "cannot write %s\n", path.c_str());
          return 1;
        }
      }
      int top = kPad + n * (kSize * kZoom + kPad) + (kSize - size) * kZoom / 2;
      for (int y = 0; y < size * kZoom; ++y) {
        for (int x = 0; x < size * kZoom; ++x) {
          auto p = small.pixel(x / kZoom, y / kZoom);
          std::size_t at = static_cast<std::size_t>(((top + y) * rw + left + x) * 4);
          // Over the light background, as a panel would show it.
          for (int c = 0; c < 3; ++c) {
            int fg = c == 0 ? p.r : c == 1 ? p.g : p.b;
            row[at + c] = static_cast<unsigned char>((fg * p.a + 0xF1 * (255 - p.a) + 127) / 255);
          }
        }
      }
      left += size * kZoom + kPad;
    }
  }
  if (!write_png(dir + "/sizes.png", rw, rh, row)) {
    std::fprintf(stderr, "cannot write %s/sizes.png\n", dir.c_str());
    return 1;
  }

  auto ico = kestrum::tray::program_icon_file();
  std::string ico_path = dir + "/kestrum-tray.ico";
  std::FILE* file = std::fopen(ico_path.c_str(), "wb");
  if (file == nullptr || std::fwrite(ico.data(), 1, ico.size(), file) != ico.size() ||
      std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", ico_path.c_str());
    return 1;
  }
  return 0;
}
