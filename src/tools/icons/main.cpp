// kestrum-icons OUTDIR: writes the status pictures as PNG files, with the
// program's own encoder:
//   - connected.png, reconnecting.png, error.png, disabled.png: the reference
//     32 x 32 drawings;
//   - NAME-16.png, NAME-20.png, NAME-24.png: the same look (for light bars)
//     drawn on the pixel grid at the notification area's small sizes;
//   - NAME-dark-SIZE.png and NAME-any-SIZE.png (SIZE 16, 20, 24, 32): the
//     looks for dark bars and for bars of either kind;
//   - preview.png: the four 32 px drawings side by side, enlarged eight times;
//   - sizes.png: the four at 16, 20, 24 and 32 px, enlarged four times;
//   - bars.png: every look and size on a light (#F3F3F3) and a dark
//     (#202020) bar, enlarged four times;
// and kestrum-tray.ico, the program icon the exe embeds.
#include <cstdio>
#include <string>
#include <vector>

#include "icon/ico_file.h"
#include "icon/icon_canvas.h"
#include "icon/icon_looks.h"
#include "icon/icon_resample.h"
#include "icon/png_encode.h"

namespace {

using kestrum::icon::IconPixels;
using kestrum::icon::IconState;
using kestrum::icon::IconTheme;
using kestrum::icon::Rgba;

constexpr IconState kStates[] = {IconState::Connected, IconState::Reconnecting, IconState::Error,
                                 IconState::Disabled};
constexpr const char* kNames[] = {"connected", "reconnecting", "error", "disabled"};
constexpr int kSizes[] = {16, 20, 22, 24, 32};

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

bool write_png(const std::string& path, const IconPixels& image) {
  return write_file(path, kestrum::icon::encode_png(image));
}

// An opaque picture to draw on.
class Sheet {
 public:
  Sheet(int width, int height, Rgba background)
      : width_(width), height_(height), rgba_(static_cast<std::size_t>(width * height * 4)) {
    fill(0, 0, width, height, background);
  }
  void fill(int left, int top, int width, int height, Rgba colour) {
    for (int y = top; y < top + height; ++y) {
      for (int x = left; x < left + width; ++x)
        put(x, y, colour);
    }
  }
  // `image` enlarged `zoom` times with its top left at (left, top), over
  // what is there.
  void draw(const IconPixels& image, int left, int top, int zoom) {
    for (int y = 0; y < image.size * zoom; ++y) {
      for (int x = 0; x < image.size * zoom; ++x) {
        Rgba p = image.pixel(x / zoom, y / zoom);
        Rgba under = at(left + x, top + y);
        auto mix = [&](int fg, int bg) {
          return static_cast<std::uint8_t>((fg * p.a + bg * (255 - p.a) + 127) / 255);
        };
        put(left + x, top + y, {mix(p.r, under.r), mix(p.g, under.g), mix(p.b, under.b), 255});
      }
    }
  }
  bool write(const std::string& path) const {
    return write_file(path, kestrum::icon::encode_png(rgba_, width_, height_));
  }

 private:
  void put(int x, int y, Rgba c) {
    std::size_t k = static_cast<std::size_t>((y * width_ + x) * 4);
    rgba_[k] = c.r;
    rgba_[k + 1] = c.g;
    rgba_[k + 2] = c.b;
    rgba_[k + 3] = 255;
  }
  Rgba at(int x, int y) const {
    std::size_t k = static_cast<std::size_t>((y * width_ + x) * 4);
    return {rgba_[k], rgba_[k + 1], rgba_[k + 2], 255};
  }

  int width_, height_;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kestrum-icons OUTDIR\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  constexpr Rgba kPanel{0xF1, 0xF1, 0xF1, 255};
  bool ok = true;

  // Every look, every size.
  for (int n = 0; n < 4; ++n) {
    ok &= write_png(dir + "/" + kNames[n] + ".png",
                    kestrum::icon::to_pixels(kestrum::icon::draw_status_icon(kStates[n])));
    for (int size : kSizes) {
      if (size != 32) {
        ok &= write_png(dir + "/" + kNames[n] + "-" + std::to_string(size) + ".png",
                        kestrum::icon::status_picture(kStates[n], IconTheme::LightBar, size));
      }
      for (IconTheme theme : {IconTheme::DarkBar, IconTheme::AnyBar}) {
        ok &= write_png(dir + "/" + kNames[n] + "-" +
                            std::string(kestrum::icon::icon_theme_name(theme)) + "-" +
                            std::to_string(size) + ".png",
                        kestrum::icon::status_picture(kStates[n], theme, size));
      }
    }
  }

  // The four drawings side by side, enlarged eight times.
  {
    constexpr int kScale = 8, kGap = 16;
    Sheet preview(4 * 32 * kScale + 5 * kGap, 32 * kScale + 2 * kGap, kPanel);
    for (int n = 0; n < 4; ++n) {
      preview.draw(kestrum::icon::to_pixels(kestrum::icon::draw_status_icon(kStates[n])),
                   kGap + n * (32 * kScale + kGap), kGap, kScale);
    }
    ok &= preview.write(dir + "/preview.png");
  }

  // One row per state, the sizes left to right, enlarged four times.
  constexpr int kZoom = 4, kPad = 8;
  int row_width = kPad;
  for (int size : kSizes)
    row_width += size * kZoom + kPad;
  const int row_height = 32 * kZoom + kPad;
  {
    Sheet sizes(row_width, 4 * row_height + kPad, kPanel);
    for (int n = 0; n < 4; ++n) {
      int left = kPad;
      for (int size : kSizes) {
        int top = kPad + n * row_height + (32 - size) * kZoom / 2;
        sizes.draw(kestrum::icon::status_picture(kStates[n], IconTheme::LightBar, size), left, top,
                   kZoom);
        left += size * kZoom + kPad;
      }
    }
    ok &= sizes.write(dir + "/sizes.png");
  }

  // Each look on the bars it is for: the light look on a light bar, the
  // dark look on a dark bar, the look for either on both. Bands top to
  // bottom, each the four states (rows) at the four sizes.
  {
    struct Band {
      IconTheme theme;
      Rgba bar;
    };
    const Band bands[] = {{IconTheme::LightBar, {0xF3, 0xF3, 0xF3, 255}},
                          {IconTheme::DarkBar, {0x20, 0x20, 0x20, 255}},
                          {IconTheme::AnyBar, {0xF3, 0xF3, 0xF3, 255}},
                          {IconTheme::AnyBar, {0x20, 0x20, 0x20, 255}}};
    const int band_height = 4 * row_height + kPad;
    const int width = 4 * row_width;
    Sheet bars(width, band_height, kPanel);
    for (int b = 0; b < 4; ++b) {
      const int band_left = b * row_width;
      bars.fill(band_left, 0, row_width, band_height, bands[b].bar);
      for (int n = 0; n < 4; ++n) {
        int left = band_left + kPad;
        for (int size : kSizes) {
          int top = kPad + n * row_height + (32 - size) * kZoom / 2;
          bars.draw(kestrum::icon::status_picture(kStates[n], bands[b].theme, size), left, top,
                    kZoom);
          left += size * kZoom + kPad;
        }
      }
    }
    ok &= bars.write(dir + "/bars.png");
  }

  ok &= write_file(dir + "/kestrum-tray.ico", kestrum::icon::program_icon_file());
  return ok ? 0 : 1;
}
