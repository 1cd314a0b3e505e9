// Test helper: shows the status icon the way the tray does, and prints what
// Windows reports: "dpi=D icon=S awareness=A" (the window's DPI, the size of
// the icon handed to the shell, and the thread's DPI awareness: 0 unaware, 1
// system, 2 per monitor). It carries the tray's manifest. Then it waits until
// its standard input ends; with "menu" it opens the popup menu at the top
// left first and exits once the menu closes.
#include <windows.h>

#include <cstdio>
#include <string>

#include "desktop/win/tray_window.h"
#include "icon/status_image.h"

int main(int argc, char** argv) {
  using namespace kestrum;
  tray::ClickQueue clicks;
  auto window = desktop::TrayWindow::create(clicks);
  if (!window) return 1;
  auto image = icon::create_status_icon(icon::IconState::Connected);
  if (!image) return 1;
  menu::MenuModel model = {
      menu::MenuEntry::info(menu::item::kHeader, "Kestrum Agent v1.4.2"),
      menu::MenuEntry::separator(menu::item::kAfterHeader),
      menu::MenuEntry::info(menu::item::kStatus, "\xE2\x9C\x93 Connected to mgmt.example:8443"),
      menu::MenuEntry::info(menu::item::kLastCheckin, "  Last check-in: just now"),
      menu::MenuEntry::separator(menu::item::kAfterInfo),
      menu::MenuEntry::action(menu::action_info(menu::MenuAction::Kind::ForceCheckin)),
      menu::MenuEntry::action(menu::action_info(menu::MenuAction::Kind::ViewLogs)),
      menu::MenuEntry::separator(menu::item::kBeforeExit),
      menu::MenuEntry::action(menu::action_info(menu::MenuAction::Kind::ExitTray))};
  (void)(*window)->add_icon(*image, "Kestrum - Connected to mgmt.example:8443", model);

  int icon_size = 0;
  ICONINFO info{};
  if (GetIconInfo((*window)->shown_icon(), &info)) {
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    icon_size = bm.bmWidth;
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
  int awareness =
      static_cast<int>(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()));
  std::printf("dpi=%u icon=%d awareness=%d\n", GetDpiForWindow((*window)->hwnd()), icon_size,
              awareness);
  std::fflush(stdout);

  if (argc > 1 && std::string(argv[1]) == "menu") {
    (*window)->show_menu(POINT{0, 0}, false);
    return 0;
  }
  char buffer[64];
  while (std::fgets(buffer, sizeof buffer, stdin)) {
  }
  return 0;
}
