// Test helper: sends a menu command to a running tray, as a click on the
// item would. Usage: tray_poke ITEM_ID (force_checkin, ..., exit_tray), or
// tray_poke end-session: the log-off messages Windows sends, printing what
// the tray answered to WM_QUERYENDSESSION.
#include <windows.h>

#include <cstdio>
#include <string>

#include "menu/actions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tray_poke ITEM_ID\n", stderr);
    return 2;
  }
  HWND window = FindWindowW(L"KestrumTrayWindow", nullptr);
  if (window != nullptr && std::string(argv[1]) == "end-session") {
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000,
                        &answer);
    std::printf("WM_QUERYENDSESSION answered %d\n", static_cast<int>(answer));
    std::fflush(stdout);
    // The tray ends its process while handling this one.
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000,
                        nullptr);
    return 0;
  }
  const kestrum::menu::ActionInfo* action = kestrum::menu::find_action(argv[1]);
  if (action == nullptr || window == nullptr) {
    std::fputs("no such item, or no tray running\n", stderr);
    return 1;
  }
  // The action's item number is its command id.
  return PostMessageW(window, WM_COMMAND, static_cast<UINT>(action->item), 0) ? 0 : 1;
}
