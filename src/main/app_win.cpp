#include <windows.h>

#include "desktop/win/tray_window.h"
#include "main/app.h"

namespace kestrum {

Result<std::unique_ptr<tray::Desktop>> make_desktop(tray::ClickQueue& clicks) {
  auto window = desktop::TrayWindow::create(clicks);
  if (!window) return window.error();
  // An installer's Restart Manager may close the tray for an upgrade: it
  // starts it again afterwards. Not after a crash or a hang (a fault would
  // only repeat), nor after a reboot (the Run key starts it at logon).
  RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG | RESTART_NO_REBOOT);
  return std::unique_ptr<tray::Desktop>(std::move(*window));
}

}  // namespace kestrum
