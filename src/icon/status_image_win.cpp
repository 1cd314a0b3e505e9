#include <windows.h>

#include <cstring>
#include <vector>

#include "common/win_api.h"
#include "icon/icon_resample.h"
#include "icon/status_image.h"

namespace kestrum::icon {
namespace {

struct GdiObject {
  HGDIOBJ handle = nullptr;
  ~GdiObject() {
    if (handle) DeleteObject(handle);
  }
};

}  // namespace

Result<StatusImage> create_status_icon(IconState state) {
  // The shell shrinks a larger icon by dropping pixels, which breaks thin
  // strokes apart: hand it one of exactly the size it shows, drawn for the
  // taskbar's theme.
  const int size = status_icon_size();
  const IconTheme theme = status_icon_theme();
  IconPixels pixels = status_picture(state, theme, size);

  // A 32-bit top-down DIB section (negative height) holds the colour with
  // straight alpha: premultiplied colour would show dark fringes.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  GdiObject colour{CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0)};
  DWORD error = GetLastError();
  if (screen) ReleaseDC(nullptr, screen);
  if (!colour.handle || !bits)
    return os_error(std::error_code(static_cast<int>(error), std::system_category()))
        .context("Failed to create icon");

  // RGBA in, BGRA out.
  auto* out = static_cast<unsigned char*>(bits);
  const auto& in = pixels.rgba;
  for (std::size_t k = 0; k < in.size(); k += 4) {
    out[k] = in[k + 2];
    out[k + 1] = in[k + 1];
    out[k + 2] = in[k];
    out[k + 3] = in[k + 3];
  }
  // The 1-bit AND mask, from alpha: set (transparent) where nothing is drawn.
  // With 32-bit colour the alpha channel decides, but where alpha is not
  // used (remote sessions at reduced colour depth) the mask does, and
  // memory left as it was found would show as noise. Rows are padded to
  // 16 bits, as CreateBitmap wants.
  const int mask_row = (size + 15) / 16 * 2;
  std::vector<unsigned char> mask_bits(static_cast<std::size_t>(mask_row * size), 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (in[(static_cast<std::size_t>(y) * size + x) * 4 + 3] == 0) {
        mask_bits[static_cast<std::size_t>(y * mask_row + x / 8)] |=
            static_cast<unsigned char>(0x80 >> (x % 8));
      }
    }
  }
  GdiObject mask{CreateBitmap(size, size, 1, 1, mask_bits.data())};
  if (!mask.handle) return os_error(last_error_code()).context("Failed to create icon");

  ICONINFO icon_info{};
  icon_info.fIcon = TRUE;
  icon_info.hbmColor = static_cast<HBITMAP>(colour.handle);
  icon_info.hbmMask = static_cast<HBITMAP>(mask.handle);
  HICON icon = CreateIconIndirect(&icon_info);
  if (!icon) return os_error(last_error_code()).context("Failed to create icon");
  return StatusImage{
      state, size, std::shared_ptr<void>(icon, [](void* h) { DestroyIcon(static_cast<HICON>(h)); }),
      theme};
}

}  // namespace kestrum::icon
