// The Win32 side of the tray, run under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include "tray/menu_win.h"
#include "tray/status_image.h"

namespace kestrum::tray {
namespace {

// Reads a native icon's colour bitmap back as top-down BGRA.
std::vector<unsigned char> icon_pixels(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = kIconSize;
  bi.bmiHeader.biHeight = -kIconSize;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<unsigned char> out(kIconSize * kIconSize * 4);
  HDC dc = GetDC(nullptr);
  int rows = GetDIBits(dc, info.hbmColor, 0, kIconSize, out.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != kIconSize) out.clear();
  return out;
}

TEST(NativeIcon, HoldsTheCanvasPixelsForEveryState) {
  for (IconState state : {IconState::Connected, IconState::Reconnecting, IconState::Error,
                          IconState::Disabled}) {
    auto image = create_status_icon(state);
    ASSERT_TRUE(image) << image.error().report();
    ASSERT_TRUE(image->native);
    auto pixels = icon_pixels(static_cast<HICON>(image->native.get()));
    ASSERT_EQ(pixels.size(), 4096u);
    const IconCanvas canvas = draw_status_icon(state);
    const auto& rgba = canvas.bytes();
    int mismatches = 0;
    for (std::size_t k = 0; k < rgba.size(); k += 4) {
      bool same = pixels[k] == rgba[k + 2] && pixels[k + 1] == rgba[k + 1] &&
                  pixels[k + 2] == rgba[k] && pixels[k + 3] == rgba[k + 3];
      if (!same && mismatches < 3) {
        ADD_FAILURE() << "pixel " << k / 4 << ": BGRA " << int(pixels[k]) << "," << int(pixels[k + 1])
                      << "," << int(pixels[k + 2]) << "," << int(pixels[k + 3]) << " for RGBA "
                      << int(rgba[k]) << "," << int(rgba[k + 1]) << "," << int(rgba[k + 2]) << ","
                      << int(rgba[k + 3]);
      }
      mismatches += !same;
    }
    EXPECT_EQ(mismatches, 0) << icon_state_name(state);
  }
}

std::wstring item_text(HMENU menu, int index) {
  wchar_t buf[256] = {};
  GetMenuStringW(menu, static_cast<UINT>(index), buf, 256, MF_BYPOSITION);
  return buf;
}

TEST(NativeMenu, MirrorsTheModel) {
  menu::MenuModel model = {
      menu::MenuEntry::info("Kestrum Agent v1.4.2"),
      menu::MenuEntry::separator(),
      menu::MenuEntry::info("  Device: R&D-PC \xC3\xA9"),
      menu::MenuEntry::action(menu::kForceCheckin, "Force Check-in"),
      menu::MenuEntry::action(menu::kOpenDashboard, "Open Dashboard (not configured)", false),
      menu::MenuEntry::action(menu::kExitTray, "Exit Tray"),
  };
  NativeMenu native(model);
  HMENU h = native.handle();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GetMenuItemCount(h), 6);
  EXPECT_EQ(item_text(h, 0), L"Kestrum Agent v1.4.2");
  // "&" is doubled so that it shows as itself; the text is UTF-16.
  EXPECT_EQ(item_text(h, 2), L"  Device: R&&D-PC \u00e9");
  EXPECT_EQ(item_text(h, 3), L"Force Check-in");

  EXPECT_TRUE(GetMenuState(h, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_TRUE(GetMenuState(h, 0, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(h, 2, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_FALSE(GetMenuState(h, 3, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_TRUE(GetMenuState(h, 4, MF_BYPOSITION) & MF_GRAYED);

  // Commands lead back to the item identifiers; information lines get ids
  // that are not the action items'.
  UINT force = GetMenuItemID(h, 3), exit = GetMenuItemID(h, 5), info = GetMenuItemID(h, 0);
  EXPECT_EQ(native.item_for_command(force), "force_checkin");
  EXPECT_EQ(native.item_for_command(exit), "exit_tray");
  ASSERT_TRUE(native.item_for_command(info));
  for (auto id : {menu::kForceCheckin, menu::kViewLogs, menu::kOpenDashboard, menu::kStopAgent,
                  menu::kExitTray}) {
    EXPECT_NE(*native.item_for_command(info), id);
    EXPECT_NE(NativeMenu::command_for_action(id), info);
  }
  EXPECT_FALSE(native.item_for_command(9999));
}

}  // namespace
}  // namespace kestrum::tray
