// Test helper: sends a menu command to a running tray, as a click on the
// item would. Usage: tray_poke ITEM_ID (force_checkin, ..., exit_tray).
#include <windows.h>

#include <cstdio>
#include <string>

#include "tray/menu_win.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tray_poke ITEM_ID\n", stderr);
    return 2;
  }
  UINT command = kestrum::tray::NativeMenu::command_for_action(argv[1]);
  HWND window = FindWindowW(L"KestrumTrayWindow", nullptr);
  if (command == 0 || window == nullptr) {
    std::fputs("no such item, or no tray running\n", stderr);
    return 1;
  }
  return PostMessageW(window, WM_COMMAND, command, 0) ? 0 : 1;
}
